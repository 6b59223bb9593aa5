#include "decimal.h"

namespace kinovex::cli {

bool parseDecimal(std::string_view text, unsigned long max, unsigned long& out) {
    if (text.empty()) {
        return false;
    }
    unsigned long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        const auto digit = static_cast<unsigned long>(c - '0');
        // Refused before it could pass the maximum, so the arithmetic never overflows.
        if (digit > max || value > (max - digit) / 10) {
            return false;
        }
        value = value * 10 + digit;
    }
    out = value;
    return true;
}

} // namespace kinovex::cli
