/*
 * Converts text between UTF-16 and UTF-8, calling each Windows conversion twice: once for the
 * size, once to fill a buffer of that size. The entry-point wrapper uses the first direction to
 * build a narrow argv that lives until run returns.
 */
#include "utf8_wide.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <vector>

namespace kinovex::cli {

std::string utf8FromWide(const wchar_t* wide) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    // With length -1 the size counts the terminating NUL: "ab" gives 3 and is cut to 2 below, an
    // empty text gives 1, a failure 0.
    if (size <= 1) {
        return std::string();
    }
    std::string text(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), size, nullptr, nullptr);
    text.resize(static_cast<std::size_t>(size) - 1); // the terminating NUL
    return text;
}

bool wideFromUtf8(const std::string& text, std::wstring& wide) {
    wide.clear();
    // Answered here because MultiByteToWideChar fails on a length of zero.
    if (text.empty()) {
        return true;
    }
    // Not through the ANSI functions: an embedded NUL would cut the name short.
    if (text.find('\0') != std::string::npos) {
        return false;
    }
    const int length = static_cast<int>(text.size());
    const int size =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
    if (size <= 0) {
        return false;
    }
    wide.assign(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, wide.data(), size);
    return true;
}

int runWithUtf8Arguments(int argc, wchar_t** wideArgv, int (*run)(int, char**)) {
    std::vector<std::string> texts;
    for (int i = 0; i < argc; ++i) {
        texts.push_back(utf8FromWide(wideArgv[i]));
    }
    // Pointers are taken only once texts has stopped growing, since a reallocation could move the
    // characters of short strings.
    std::vector<char*> argv;
    for (std::string& text : texts) {
        argv.push_back(text.data());
    }
    argv.push_back(nullptr);
    return run(argc, argv.data());
}

} // namespace kinovex::cli
