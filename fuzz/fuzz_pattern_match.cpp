// The shell-style matcher, reached the way the library reaches it: usbOpenDevice comparing a
// device's manufacturer string with a pattern. Input: the pattern, a zero byte, then the text.
#include "exported.h"
#include "fake_libusb.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// 1 when the stand-in's one device is opened for this pattern.
int matches(const std::string& text, const char* pattern) {
    fakeusb::reset();
    fakeusb::setBuses({{fakeusb::makeDevice(0x16c0, 0x05dc, text, "Kavolid")}});
    usb_dev_handle* handle = nullptr;
    int rc = usbOpenDevice(&handle, 0, pattern, 0, nullptr, nullptr, nullptr, nullptr);
    if (rc == 0) {
        if (handle == nullptr) {
            std::abort();
        }
        usb_close(handle);
    } else if (rc != 3 || handle != nullptr) {
        std::abort(); // every string is readable, so a miss is "not found" and leaves no handle
    }
    if (fakeusb::openHandles() != 0 || fakeusb::badHandleUses() != 0) {
        std::abort();
    }
    return rc == 0;
}

bool isSpecial(char c) {
    return c == '*' || c == '?' || c == '[' || c == '\\';
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Device strings are at most 255 characters: the discovery reads them into 256-byte buffers.
    std::string input(reinterpret_cast<const char*>(data), size);
    std::size_t zero = input.find('\0');
    std::string pattern = input.substr(0, zero);
    std::string text = zero == std::string::npos ? "" : input.substr(zero + 1);
    text = text.substr(0, text.find('\0'));
    if (pattern.size() > 255 || text.size() > 255) {
        return -1;
    }

    int got = matches(text, pattern.c_str());

    // Oracles that need no second matcher: a pattern free of special characters matches only
    // itself, and a text with every character escaped matches itself exactly.
    bool plain = true;
    for (char c : pattern) {
        plain = plain && !isSpecial(c);
    }
    if (plain && got != (pattern == text)) {
        std::abort();
    }
    if (text.size() <= 127) {
        std::string escaped;
        for (char c : text) {
            escaped += std::string("\\") + c;
        }
        if (!matches(text, escaped.c_str())) {
            std::abort();
        }
    }
    if (!matches(text, "*")) {
        std::abort();
    }
    return 0;
}
