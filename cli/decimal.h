// A number on a command line, read by the one rule every program keeps: decimal digits only (no
// sign, no blank, no point, no exponent), leading zeros allowed, a value from 0 to a maximum.
// The same on every platform, whatever the width of long, and for any length of digits.
#ifndef KINOVEX_CLI_DECIMAL_H
#define KINOVEX_CLI_DECIMAL_H

#include <string_view>

namespace kinovex::cli {

// On success stores the value and returns true; otherwise leaves out alone.
bool parseDecimal(std::string_view text, unsigned long max, unsigned long& out);

// The same into a narrower unsigned type; `max` must fit in it.
template <class Number> bool parseDecimal(std::string_view text, unsigned long max, Number& out) {
    unsigned long value = 0;
    if (!parseDecimal(text, max, value)) {
        return false;
    }
    out = static_cast<Number>(value);
    return true;
}

} // namespace kinovex::cli

#endif
