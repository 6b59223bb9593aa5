// Windows' wide characters and the UTF-8 the programs work in. A narrow main() gets its arguments
// through the ANSI code page, whose "best fit" turns characters it lacks into look-alikes (a
// full-width digit U+FF10 arrives as "0"), and the A file functions cannot name a file outside
// that code page. So the programs take wmain's arguments as UTF-8, and open files by their UTF-8
// name converted back to wide.
#ifndef KINOVEX_CLI_UTF8_WIDE_H
#define KINOVEX_CLI_UTF8_WIDE_H

#ifdef _WIN32

#include <string>

namespace kinovex::cli {

// An unpaired surrogate becomes U+FFFD.
std::string utf8FromWide(const wchar_t* wide);

// False for a text that is not UTF-8 (no such file can be named).
bool wideFromUtf8(const std::string& text, std::wstring& wide);

// Runs run(argc, argv) with wmain's arguments in UTF-8. (The program links with -municode.)
int runWithUtf8Arguments(int argc, wchar_t** wideArgv, int (*run)(int, char**));

} // namespace kinovex::cli

#endif

#endif
