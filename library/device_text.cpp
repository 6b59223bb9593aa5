/*
 * Turns device bytes into printable ASCII one at a time: escapeByte decides the form of each byte,
 * and the string and stream writers both loop over it, so their output cannot differ.
 */
#include "device_text.h"

namespace kinovex {

int escapeByte(unsigned char c, char (&out)[kMaxEscapedByte]) {
    static constexpr char kHex[] = "0123456789abcdef";
    const auto pair = [&out](char second) {
        out[0] = '\\';
        out[1] = second;
        return 2;
    };
    switch (c) {
    case '\n':
        return pair('n');
    case '\r':
        return pair('r');
    case '\t':
        return pair('t');
    case '"':
    case '\\':
        return pair(static_cast<char>(c));
    default:
        break;
    }
    if (c >= 0x20 && c < 0x7f) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    out[0] = '\\';
    out[1] = 'x';
    // c is unsigned, so both indexes stay within 0 to 15: 0x9b gives 9 and b, shown as \x9b.
    out[2] = kHex[c >> 4];
    out[3] = kHex[c & 0xf];
    return 4;
}

std::string escapeDeviceText(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    char piece[kMaxEscapedByte];
    for (const char c : text) {
        shown.append(piece,
                     static_cast<std::size_t>(escapeByte(static_cast<unsigned char>(c), piece)));
    }
    return shown;
}

bool writeDeviceText(std::FILE* stream, std::string_view text) {
    char piece[kMaxEscapedByte];
    for (const char c : text) {
        const auto n = static_cast<std::size_t>(escapeByte(static_cast<unsigned char>(c), piece));
        // A short write ends the loop at once; pieces already handed to the stream are not taken
        // back.
        if (std::fwrite(piece, 1, n, stream) != n) {
            return false;
        }
    }
    return true;
}

} // namespace kinovex
