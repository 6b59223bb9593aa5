#ifndef KINOVEX_TESTS_OPERATIONS_H
#define KINOVEX_TESTS_OPERATIONS_H

// The seven operations as table rows, for tests that run one check over every operation of a
// transport: operationsOver(kUsb), operationsOver(kUart), or operationsOver(kPublic) for the
// public dispatching functions. Every row calls with the same fixed arguments and writes only
// into the Outputs it is handed. Header only: a binary that links kinovex_core has what it needs.

#include "KinovexLib.h"
#include "exported.h"
#include "protocol.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <vector>

namespace kinovex::test {

// The functions of one transport; the three sets share their signatures.
struct Transport {
    std::uint8_t (*setServo)(std::uint8_t, std::uint8_t, std::uint8_t);
    std::uint8_t (*getServo)(std::uint8_t, std::uint8_t*, std::uint8_t*);
    std::uint8_t (*setServos)(std::uint8_t*, std::uint8_t*, std::uint8_t);
    std::uint8_t (*getServos)(std::uint8_t*, std::uint8_t*, std::uint8_t);
    std::uint8_t (*setConfigServo)(std::uint8_t, std::uint8_t, std::uint8_t);
    std::uint8_t (*getConfigServo)(std::uint8_t, std::uint8_t*, std::uint8_t*);
    std::uint8_t (*isNotInMotion)(std::uint8_t*);
};

inline constexpr Transport kUsb = {setServo_usb,     getServo_usb,       setServos_usb,
                                   getServos_usb,    setConfigServo_usb, getConfigServo_usb,
                                   isNotInMotion_usb};
inline constexpr Transport kUart = {setServo_uart,     getServo_uart,       setServos_uart,
                                    getServos_uart,    setConfigServo_uart, getConfigServo_uart,
                                    isNotInMotion_uart};
inline constexpr Transport kPublic = {setServo,       getServo,       setServos,    getServos,
                                      setConfigServo, getConfigServo, isNotInMotion};

inline constexpr std::uint8_t kUntouched = 0xAA;
// The servo count of the all-servo calls.
inline constexpr std::uint8_t kAllCount = 4;

// The caller's areas of one call, preset to kUntouched.
struct Outputs {
    std::uint8_t a = kUntouched;
    std::uint8_t b = kUntouched;
    std::uint8_t flag = kUntouched;
    std::array<std::uint8_t, kAllCount> angles = filled();
    std::array<std::uint8_t, kAllCount> speeds = filled();

    static std::array<std::uint8_t, kAllCount> filled() {
        std::array<std::uint8_t, kAllCount> area{};
        area.fill(kUntouched);
        return area;
    }
};

struct Operation {
    const char* name;
    std::uint8_t request; // the command letter, which is also the USB vendor request
    bool setter;          // a setting, acknowledged, rather than a reading
    std::uint8_t failure; // the code when the transport fails: write error or read error
    int usbAttempts;      // transfers USB makes before it gives up
    std::function<std::uint8_t(Outputs&)> call;
};

inline std::vector<Operation> operationsOver(const Transport& t) {
    namespace p = kinovex::protocol;
    // clang-format off
    return {
        // name             letter         setter failure          USB attempts
        {"setServo",        p::kSetServo,  true,  SERVO_ERR_WRITE, 30,
         [t](Outputs&) { return t.setServo(2, 120, 10); }},
        {"setConfigServo",  p::kSetConfig, true,  SERVO_ERR_WRITE, 30,
         [t](Outputs&) { return t.setConfigServo(1, 20, 200); }},
        {"setServos",       p::kSetAll,    true,  SERVO_ERR_WRITE, 30,
         [t](Outputs&) {
             std::uint8_t angles[kAllCount] = {1, 2, 3, 4}, speeds[kAllCount] = {5, 6, 7, 8};
             return t.setServos(angles, speeds, kAllCount);
         }},
        {"getServo",        p::kGetServo,  false, SERVO_ERR_READ,  30,
         [t](Outputs& o) { return t.getServo(3, &o.a, &o.b); }},
        {"getConfigServo",  p::kGetConfig, false, SERVO_ERR_READ,  30,
         [t](Outputs& o) { return t.getConfigServo(3, &o.a, &o.b); }},
        {"getServos",       p::kGetAll,    false, SERVO_ERR_READ,  30,
         [t](Outputs& o) { return t.getServos(o.angles.data(), o.speeds.data(), kAllCount); }},
        // The at-rest query makes one attempt only.
        {"isNotInMotion",   p::kAtRest,    false, SERVO_ERR_READ,  1,
         [t](Outputs& o) { return t.isNotInMotion(&o.flag); }},
    };
    // clang-format on
}

// Test names and failure messages show the row's name.
inline void PrintTo(const Operation& op, std::ostream* os) {
    *os << op.name;
}

} // namespace kinovex::test

#endif
