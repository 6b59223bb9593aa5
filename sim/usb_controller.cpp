#include "usb_controller.h"

#include "device_text.h"
#include "log_time.h"
#include "protocol.h"
#include "usb_identity.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

namespace kinovex::sim {
namespace {

using Bytes = std::vector<std::uint8_t>;

// String descriptor indices of the device descriptor; 0 means "no such string".
constexpr std::uint8_t kManufacturerIndex = 1;
constexpr std::uint8_t kProductIndex = 2;
constexpr std::uint8_t kSerialIndex = 3;

// USB sends 16-bit fields low byte first, so 0x0110 goes out as lo 0x10, then hi 0x01.
constexpr std::uint8_t lo(unsigned v) {
    return static_cast<std::uint8_t>(v & 0xFF);
}
constexpr std::uint8_t hi(unsigned v) {
    return static_cast<std::uint8_t>((v >> 8) & 0xFF);
}

// EPIPE is the errno Linux gives a host when a control request stalls.
Reply stall() {
    return {EPIPE, {}};
}

// Descriptor type 3 carries UTF-16LE. Each input byte becomes one unit with a zero high byte, so
// only single-byte characters come through unchanged. "AB" gives 6, 3, 'A', 0, 'B', 0; the
// 62-character limit gives a bLength of 126.
Bytes stringDescriptor(const std::string& text) {
    // bLength is one byte; libusb 0.1 also reads it as signed, so keep under 128.
    const std::size_t chars = std::min<std::size_t>(text.size(), 62);
    Bytes d{static_cast<std::uint8_t>(2 + 2 * chars), 3};
    for (std::size_t i = 0; i < chars; ++i) {
        d.push_back(static_cast<std::uint8_t>(text[i]));
        d.push_back(0);
    }
    return d;
}

std::string hex(const Bytes& bytes) {
    std::string s;
    char b[4];
    for (auto v : bytes) {
        std::snprintf(b, sizeof b, "%02x", v);
        if (!s.empty()) {
            s += ' ';
        }
        s += b;
    }
    return s;
}

bool isIn(const Setup& setup) {
    return (setup.requestType & 0x80) != 0;
}

} // namespace

UsbController::UsbController(const SimOptions& options, std::string serialNumber,
                             unsigned busNumber, unsigned deviceNumber)
    : options_(options), serial_(std::move(serialNumber)), busNumber_(busNumber),
      deviceNumber_(deviceNumber), firmware_(options.servos, options.motion) {}

// Both descriptors are 18 bytes long, and standardRequest() splits the result at that offset.
// Adding or removing a byte here means changing the split too, and wTotalLength (the 18, 0 pair)
// if the configuration part changes. The 50 is in units of 2 mA.
std::vector<std::uint8_t> UsbController::descriptors() const {
    // An absent string is announced as index 0, matching the checks in standardRequest() that
    // stall a request for it.
    const std::uint8_t manufacturer = options_.manufacturer.empty() ? 0 : kManufacturerIndex;
    const std::uint8_t serial = serial_.empty() ? 0 : kSerialIndex;
    // clang-format off
    return {18, 1, lo(0x0110), hi(0x0110), 0xFF, 0, 0, 8,
            lo(KINOVEX_USB_VID), hi(KINOVEX_USB_VID), lo(KINOVEX_USB_PID), hi(KINOVEX_USB_PID),
            lo(0x0100), hi(0x0100), manufacturer, kProductIndex, serial, 1,
            // One configuration, bus powered at 100 mA, with one vendor-class interface and no
            // endpoints besides the control pipe.
            9, 2, 18, 0, 1, 1, 0, 0x80, 50,
            9, 4, 0, 0, 0, 0xFF, 0, 0, 0};
    // clang-format on
}

Reply UsbController::standardRequest(const Setup& setup) const {
    constexpr std::uint8_t kGetDescriptor = 6;
    if (setup.requestType != 0x80 || setup.request != kGetDescriptor) {
        return stall();
    }
    // wValue holds the descriptor type above the index: 0x0302 is type 3, index 2, the product
    // string.
    const unsigned type = setup.value >> 8;
    const unsigned index = setup.value & 0xFF;
    const Bytes all = descriptors();
    switch (type) {
    case 1:
        return {0, Bytes(all.begin(), all.begin() + 18)};
    case 2:
        return index == 0 ? Reply{0, Bytes(all.begin() + 18, all.end())} : stall();
    case 3:
        if (index == 0) {
            return {0, {4, 3, lo(0x0409), hi(0x0409)}}; // English (United States) only
        }
        if (index == kManufacturerIndex && !options_.manufacturer.empty()) {
            return {0, stringDescriptor(options_.manufacturer)};
        }
        if (index == kProductIndex) {
            return {0, stringDescriptor(KINOVEX_USB_PRODUCT_STRING)};
        }
        if (index == kSerialIndex && !serial_.empty()) {
            return {0, stringDescriptor(serial_)};
        }
        break;
    default:
        break;
    }
    return stall();
}

// The seven vendor requests. Speeds travel raw, already inverted by the host, which is also how
// the firmware keeps them. A request the firmware refuses (a servo it does not have, a count
// above its servos, limits the wrong way round) stalls.
Reply UsbController::vendorRequest(const Setup& setup, const Bytes& out) {
    Firmware& fw = firmware_;
    const bool in = isIn(setup);
    const unsigned length = setup.length;
    // An empty optional means the firmware refused the servo, and becomes a stall.
    auto reading = [&](std::optional<Firmware::Reading> r) {
        return r ? Reply{0, {r->first, r->second}} : stall();
    };
    switch (setup.request) {
    case protocol::kSetServo:
        // The length test must come before the indexing: out holds wLength bytes, so a shorter
        // transfer would be read past its end.
        return !in && length >= protocol::kUsbSettingSize && fw.setServo(out[0], out[1], out[2])
                   ? Reply{}
                   : stall();
    case protocol::kSetConfig:
        return !in && length >= protocol::kUsbSettingSize && fw.setConfig(out[0], out[1], out[2])
                   ? Reply{}
                   : stall();
    case protocol::kSetAll:
        // The data is all angles, then all speeds. A wLength of 10 means five servos, with speeds
        // starting at byte 5; an odd length cannot be split and stalls.
        return !in && length % 2 == 0 && fw.setAll(out.data(), out.data() + length / 2, length / 2)
                   ? Reply{}
                   : stall();
    case protocol::kGetServo:
        return in ? reading(fw.getServo(setup.value)) : stall();
    case protocol::kGetConfig:
        return in ? reading(fw.getConfig(setup.value)) : stall();
    case protocol::kGetAll: {
        const unsigned n = length / 2;
        // The count is checked before the copies below, which take the first n entries of each
        // vector. A wLength of 6 returns three angles followed by three speeds.
        if (!in || length % 2 != 0 || n > fw.servoCount()) {
            return stall();
        }
        Bytes angles, speeds;
        fw.getAll(angles, speeds);
        Reply reply;
        reply.in.assign(angles.begin(), angles.begin() + n);
        reply.in.insert(reply.in.end(), speeds.begin(), speeds.begin() + n);
        return reply;
    }
    case protocol::kAtRest:
        return in ? Reply{0, {static_cast<std::uint8_t>(fw.atRest() ? 1 : 0)}} : stall();
    default:
        return stall();
    }
}

// Lets simulated motion follow the wall clock between requests.
void UsbController::advanceFirmware() {
    const auto now = std::chrono::steady_clock::now();
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now - lastRequest_).count();
    if (ms > 0) {
        firmware_.advance(static_cast<unsigned>(ms));
        // Moves on by the whole milliseconds used, not to now, so fractions are not lost under
        // frequent requests. After 2.7 ms the firmware advances 2 and the other 0.7 counts next
        // time.
        lastRequest_ += std::chrono::milliseconds(ms);
    }
}

Reply UsbController::transfer(const Setup& setup, const Bytes& out, std::FILE* log) {
    Reply reply;
    const bool vendor = (setup.requestType & 0x60) == 0x40;
    if (vendor && vendorTransfers_ >= options_.unplugAfter) {
        unplugged_ = true;
    }
    if (unplugged_) {
        // What the kernel answers on a handle of a device that was pulled out.
        reply.error = ENODEV;
    } else if (vendor) {
        // Each controller counts its own transfers for the fault options.
        ++vendorTransfers_;
        advanceFirmware();
        if (options_.stall || vendorTransfers_ <= options_.failFirst ||
            vendorTransfers_ > options_.silentAfter ||
            (options_.failEvery != 0 && vendorTransfers_ % options_.failEvery == 0)) {
            reply = stall();
        } else {
            reply = vendorRequest(setup, out);
        }
    } else {
        reply = standardRequest(setup);
    }
    if (reply.error == 0 && reply.in.size() > setup.length) {
        reply.in.resize(setup.length);
    }
    if (!isIn(setup)) {
        reply.in.clear();
    }
    logTransfer(log, setup, out, reply);
    return reply;
}

void UsbController::logTransfer(std::FILE* log, const Setup& setup, const Bytes& out,
                                const Reply& reply) const {
    if (log == nullptr) {
        return;
    }
    if (options_.logTimes) {
        std::fprintf(log, "%.6f ", monotonicSeconds());
    }
    // Which controller answered: its place on the bus and its serial number, escaped as the
    // listings show it, so that one transfer stays one line whatever the number holds.
    std::fprintf(log,
                 "%03u/%03u serial=\"%s\" bmRequestType=0x%02x bRequest=0x%02x wValue=0x%04x "
                 "wIndex=0x%04x wLength=%u",
                 busNumber_, deviceNumber_, escapeDeviceText(serial_).c_str(), setup.requestType,
                 setup.request, setup.value, setup.index, setup.length);
    if (!out.empty()) {
        std::fprintf(log, " out: %s", hex(out).c_str());
    }
    if (reply.error != 0) {
        std::fprintf(log, " -> error %s\n", std::strerror(reply.error));
    } else {
        if (!reply.in.empty()) {
            std::fprintf(log, " in: %s", hex(reply.in).c_str());
        }
        // The final number is the count of data bytes moved: those returned for IN, those received
        // for OUT.
        std::fprintf(log, " -> %zu\n", isIn(setup) ? reply.in.size() : out.size());
    }
    // Flushed per transfer, so the log can be followed while the command runs.
    std::fflush(log);
}

} // namespace kinovex::sim
