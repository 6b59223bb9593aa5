/*
 * Pairs a printable name with a closure that makes the call and drops its result, so a test can
 * loop over the table without knowing the signatures. The rows share the scratch variables in
 * detail, so what one call writes a later one may send. Return codes matter only in the rows that
 * open a USB device, where they decide whether a handle has to be closed again.
 */
#ifndef KINOVEX_TESTS_EXPORTED_CALLS_H
#define KINOVEX_TESTS_EXPORTED_CALLS_H

// One call of every exported function that touches shared state, as table rows, for the tests of
// the library lock. The seven value and codec functions touch nothing shared and are not here.

#include "KinovexLib.h"
#include "exported.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <ostream>

namespace kinovex::test {

struct ExportedCall {
    const char* name;
    std::function<void()> call;
};

// googletest finds this by argument-dependent lookup and prints a row by its name; without it, a
// failing parameterised test would show the raw bytes of the struct.
inline void PrintTo(const ExportedCall& x, std::ostream* os) {
    *os << x.name;
}

namespace detail {
// Four elements each, to match the count of 4 that the array calls pass.
inline std::uint8_t a[4] = {1, 2, 3, 4}, b[4] = {1, 2, 3, 4}, one = 0, two = 0;
// The sending rows pass the first two bytes; the reading rows ask for at most 4, well inside the
// 16.
inline unsigned char bytes[16] = {'m', '\n'};
inline char text[16];
inline usb_dev_handle* handle = nullptr;
// Closes the handle discovery handed out, if it did.
inline void closeFound(int result) {
    // Any other result may leave the pointer an earlier row has already closed in handle, and
    // closing that again would be a double close.
    if (result == DEVICE_OK) {
        usb_close(handle);
    }
}
// Where the listing goes.
inline std::FILE* sink() {
    // Opened on the first call and kept open for the rest of the process, so the row can run many
    // times without using up file descriptors.
    static std::FILE* const file = std::fopen("/dev/null", "w");
    return file;
}
} // namespace detail

inline const ExportedCall kExportedCalls[] = {
    // clang-format off
    {"setUSB", [] { setUSB(); }},
    {"setUART", [] { setUART(0); }},
    {"setServo", [] { setServo(0, 1, 2); }},
    {"getServo", [] { getServo(0, &detail::one, &detail::two); }},
    {"setServos", [] { setServos(detail::a, detail::b, 4); }},
    {"getServos", [] { getServos(detail::a, detail::b, 4); }},
    {"setConfigServo", [] { setConfigServo(0, 1, 2); }},
    {"getConfigServo", [] { getConfigServo(0, &detail::one, &detail::two); }},
    {"isNotInMotion", [] { isNotInMotion(&detail::one); }},
    {"setComport", [] { setComport(0); }},
    {"setServo_uart", [] { setServo_uart(0, 1, 2); }},
    {"getServo_uart", [] { getServo_uart(0, &detail::one, &detail::two); }},
    {"setServos_uart", [] { setServos_uart(detail::a, detail::b, 4); }},
    {"getServos_uart", [] { getServos_uart(detail::a, detail::b, 4); }},
    {"setConfigServo_uart", [] { setConfigServo_uart(0, 1, 2); }},
    {"getConfigServo_uart", [] { getConfigServo_uart(0, &detail::one, &detail::two); }},
    {"isNotInMotion_uart", [] { isNotInMotion_uart(&detail::one); }},
    {"openDevice_uart", [] { openDevice_uart(); }},
    {"closeDevice_uart", [] { closeDevice_uart(); }},
    {"writeToController_uart", [] { writeToController_uart(detail::bytes, 2, 1); }},
    {"readFromController_uart", [] { readFromController_uart(detail::bytes, 2); }},
    {"OpenComport", [] { OpenComport(0, 9600); }},
    {"CloseComport", [] { CloseComport(0); }},
    {"PollComport", [] { PollComport(0, detail::bytes, 4); }},
    {"PollComportMs", [] { PollComportMs(0, detail::bytes, 4, 10); }},
    {"SendByte", [] { SendByte(0, 'x'); }},
    {"SendBuf", [] { SendBuf(0, detail::bytes, 2); }},
    {"IsCTSEnabled", [] { IsCTSEnabled(0); }},
    {"cprintf", [] { cprintf(0, "m\n"); }},
    {"setServo_usb", [] { setServo_usb(0, 1, 2); }},
    {"getServo_usb", [] { getServo_usb(0, &detail::one, &detail::two); }},
    {"setServos_usb", [] { setServos_usb(detail::a, detail::b, 4); }},
    {"getServos_usb", [] { getServos_usb(detail::a, detail::b, 4); }},
    {"setConfigServo_usb", [] { setConfigServo_usb(0, 1, 2); }},
    {"getConfigServo_usb", [] { getConfigServo_usb(0, &detail::one, &detail::two); }},
    {"isNotInMotion_usb", [] { isNotInMotion_usb(&detail::one); }},
    {"openDevice_usb", [] { detail::closeFound(openDevice_usb(&detail::handle)); }},
    {"writeToController_usb", [] { writeToController_usb(detail::bytes, 2, 'q', 0, 0); }},
    {"readFromController_usb", [] { readFromController_usb(detail::bytes, 2, 'h', 0, 0); }},
    {"usbOpenDevice", [] {
         detail::closeFound(usbOpenDevice(&detail::handle, 0x16c0, nullptr, 0x05dc, nullptr,
                                           nullptr, nullptr, nullptr)); }},
    {"usbOpenDevice_listing", [] {
         // The second row for this function: with a null handle pointer nothing is handed out, so
         // closeFound is not needed.
         usbOpenDevice(nullptr, 0x16c0, nullptr, 0x05dc, nullptr, nullptr, detail::sink(),
                       detail::sink()); }},
    {"usbGetStringAscii", [] { usbGetStringAscii(nullptr, 1, detail::text, sizeof detail::text); }},
    // clang-format on
};

} // namespace kinovex::test

#endif
