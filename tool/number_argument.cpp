#include "number_argument.h"

#include <cstdio>

namespace kinovex::tool {

bool parseNumberArgument(const char* text, uint8_t& out) {
    if (text == nullptr || *text == '\0') {
        return false;
    }
    unsigned value = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') {
            return false;
        }
        value = value * 10 + static_cast<unsigned>(*p - '0');
        // Stopping here keeps the arithmetic far from overflow for any length of digits.
        if (value > 255) {
            return false;
        }
    }
    out = static_cast<uint8_t>(value);
    return true;
}

std::string quotedArgument(const char* text) {
    std::string quoted;
    for (const char* p = text; *p != '\0'; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c == '\\' || c == '"') {
            quoted += '\\';
            quoted += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            quoted += hex;
        } else {
            quoted += static_cast<char>(c);
        }
    }
    return quoted;
}

} // namespace kinovex::tool
