#ifndef KINOVEX_DEVICE_TEXT_H
#define KINOVEX_DEVICE_TEXT_H

// A device's strings are chosen by whoever built the device, so they are shown escaped wherever a
// person reads them: nothing reaches a terminal raw, and one device always stays on one line.
//
// Printable ASCII (0x20 to 0x7e) stays as it is, except the double quote and the backslash, which
// become \" and \\ so that a quoted field cannot end early. A newline, a carriage return and a tab
// become \n, \r and \t; every other byte, the other controls (0x00 to 0x1f, 0x7f) and all bytes
// from 0x80 (the C1 controls that 8-bit terminals obey, and the Latin-1 half of the device's code
// units), becomes \x and two lower-case hexadecimal digits. The result is printable ASCII only.
// The same table holds for the Python package (kinovex._text), tested against one data file.

#include <cstdio>
#include <string>
#include <string_view>

namespace kinovex {

// The longest escape of one byte ("\x1b").
inline constexpr int kMaxEscapedByte = 4;

// Writes the shown form of one byte into out (not terminated); returns its length, 1 to 4.
int escapeByte(unsigned char c, char (&out)[kMaxEscapedByte]);

// The shown form of text.
std::string escapeDeviceText(std::string_view text);

// Writes the shown form of text to stream; false when the stream fails.
bool writeDeviceText(std::FILE* stream, std::string_view text);

} // namespace kinovex

#endif
