// usbGetStringAscii's own conversion of a raw string descriptor, taken when usb_get_string_simple
// fails. Input: two bytes giving buflen (1..300), then the descriptor bytes the device returns.
#include "exported.h"
#include "fake_libusb.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2 || size > 2 + 256) { // a device sends at most the 256 bytes asked for
        return -1;
    }
    int buflen = 1 + (data[0] | data[1] << 8) % 300;
    std::vector<std::uint8_t> descriptor(data + 2, data + size);

    fakeusb::reset();
    fakeusb::Device dev = fakeusb::makeDevice(0x16c0, 0x05dc, "", "");
    dev.iManufacturer = 1;
    dev.stringErrors[1] = -EPIPE; // force the fallback request
    dev.rawStrings[1] = descriptor;
    fakeusb::setBuses({{dev}});
    usb_find_busses();
    usb_find_devices();
    usb_dev_handle* handle = usb_open(usb_get_busses()->devices);

    // Exactly buflen bytes on the heap, so one byte too far is an AddressSanitizer report.
    std::unique_ptr<char[]> buf(new char[static_cast<std::size_t>(buflen)]);
    int n = usbGetStringAscii(handle, 1, buf.get(), buflen);
    usb_close(handle);

    // Characters are the 16-bit units after the 2-byte header, within bLength and what arrived.
    std::size_t available =
        descriptor.size() >= 2 ? std::min<std::size_t>(descriptor[0], descriptor.size()) : 0;
    std::size_t units = available >= 2 ? available / 2 - 1 : 0;
    if (n < 0 || n >= buflen || static_cast<std::size_t>(n) > units || buf[n] != '\0') {
        std::abort();
    }
    if (descriptor.size() < 2 || descriptor[1] != 3) {
        if (n != 0) {
            std::abort();
        }
    } else if (static_cast<std::size_t>(n) != std::min<std::size_t>(units, buflen - 1)) {
        std::abort();
    }
    return 0;
}
