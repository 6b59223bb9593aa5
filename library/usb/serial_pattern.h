#ifndef KINOVEX_USB_SERIAL_PATTERN_H
#define KINOVEX_USB_SERIAL_PATTERN_H

// KINOVEX_USB_SERIAL, the serial-number pattern that picks one of several controllers: unset or
// empty accepts any. The one statement of that rule, for the library, the programs and
// libkinovex-ext alike (header only: KinovexCommand links nothing but the library).

#include <cstdlib>

namespace kinovex::usb {

// A pattern as a search takes it: null for none (null or "").
inline const char* serialPattern(const char* value) {
    return value != nullptr && value[0] != '\0' ? value : nullptr;
}

// The environment's pattern, read on every call, so that a program may switch controllers
// between operations.
inline const char* serialPatternFromEnvironment() {
    return serialPattern(std::getenv("KINOVEX_USB_SERIAL"));
}

} // namespace kinovex::usb

#endif
