#include "number_argument.h"

#include "device_text.h"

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
    return escapeDeviceText(text);
}

} // namespace kinovex::tool
