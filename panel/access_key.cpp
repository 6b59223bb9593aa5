/*
 * Makes a random key as hex text, or reads one from a file and accepts it only if its length and
 * characters fit. Both functions return false with a message on failure, and rest on the
 * platform's randomBytes and openPrivate.
 */
#include "access_key.h"

#include <json_text.h>
#include <whole_file.h>

#include <array>

namespace kinovex::panel {

bool makeKey(std::string& key, std::string& error) {
    std::array<unsigned char, 24> bytes{};
    if (!randomBytes(bytes.data(), bytes.size(), error)) {
        error = "cannot make a key: " + error;
        return false;
    }
    static const char digits[] = "0123456789abcdef";
    key.clear();
    for (const unsigned char byte : bytes) {
        // High half first: byte 0x3f becomes "3f", so 24 bytes give 48 digits.
        key += digits[byte >> 4];
        key += digits[byte & 0xf];
    }
    return true;
}

bool readKeyFile(const std::string& path, std::string& key, std::string& error) {
    const std::string named = "--token-file " + motion::printable(path) + ": ";
    std::FILE* file = openPrivate(path, error);
    if (file == nullptr) {
        error = named + error;
        return false;
    }
    std::string text;
    if (motion::readOpened(file, path, text, error) != motion::ReadResult::Ok) {
        return false;
    }
    // One line, as an editor or `echo` leaves it.
    if (text.size() >= 1 && text.back() == '\n') {
        // Only one line ending goes, "\n" or "\r\n"; a second one stays in the text and fails the
        // character check below.
        text.pop_back();
        if (!text.empty() && text.back() == '\r') {
            text.pop_back();
        }
    }
    const bool fits = text.size() >= 16 && text.size() <= 256 &&
                      text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                             "0123456789-._~") == std::string::npos;
    if (!fits) {
        error = named + "the key must be one line of 16 to 256 letters, digits or - . _ ~";
        return false;
    }
    // Assigned only after every check, so a refused file leaves the caller's key as it was.
    key = text;
    return true;
}

} // namespace kinovex::panel
