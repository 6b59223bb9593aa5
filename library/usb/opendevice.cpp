#include "usb/opendevice.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace kinovex::discovery {

namespace {

constexpr int kStringBufferSize = 256;
constexpr int kLangIdEnglishUs = 0x0409;
constexpr int kDescriptorTimeoutMs = 5000;

// Decides whether c belongs to the class that starts at *p ('['). On return *p points at the
// class's closing ']', or at the pattern's terminating zero when there is none.
bool classHolds(const char*& p, char c, bool& negated) {
    ++p;
    negated = *p == '^';
    if (negated) {
        ++p;
    }
    bool member = false;
    // Bounds compare as signed bytes, so 0x80..0xFF sort below 0x00.
    const auto inRange = [c](char lo, char hi) {
        const auto s = [](char ch) { return static_cast<signed char>(ch); };
        return s(lo) <= s(c) && s(c) <= s(hi);
    };
    // Bounds of a range: a character that ends neither the class nor the pattern.
    const auto isBound = [](char ch) { return ch != ']' && ch != '\0'; };
    // In first place a ']' is a member, not the end, and a '-' is a member, not a range.
    const char* const first = p;
    char previous = 0;
    while (*p != '\0' && (*p != ']' || p == first)) {
        if (*p == '-' && p != first && isBound(p[1])) {
            // A range right after a range starts at its upper bound: "[a-c-e]" is a..c, c..e.
            member = member || inRange(previous, p[1]);
            previous = p[1];
            p += 2;
        } else if (p[1] == '-' && isBound(p[2])) {
            member = member || inRange(p[0], p[2]);
            previous = p[2];
            p += 3;
        } else {
            member = member || c == *p;
            previous = *p;
            ++p;
        }
    }
    return member;
}

// 1 match, 0 no match, -1 the text ran out while the pattern still wanted characters: then no
// later start of an enclosing star can succeed, so the star loops give up at once.
int _shellStyleMatch(const char* text, const char* p) {
    for (; *p != '\0'; ++text, ++p) {
        if (*text == '\0' && *p != '*') {
            return -1;
        }
        switch (*p) {
        case '\\':
            // A lone '\' at the end compares the terminator with a text character: no match,
            // and the pattern is not read beyond its zero.
            ++p;
            if (*text != *p) {
                return 0;
            }
            break;
        case '?':
            break;
        case '*': {
            while (*p == '*') {
                ++p;
            }
            if (*p == '\0') {
                return 1;
            }
            for (; *text != '\0'; ++text) {
                const int r = _shellStyleMatch(text, p);
                if (r != 0) {
                    return r;
                }
            }
            return -1;
        }
        case '[': {
            bool negated = false;
            const bool member = classHolds(p, *text, negated);
            // A class without its ']' matches nothing.
            if (*p == '\0') {
                return 0;
            }
            if (member == negated) {
                return 0;
            }
            break;
        }
        default:
            if (*text != *p) {
                return 0;
            }
            break;
        }
    }
    return *text == '\0' ? 1 : 0;
}

int shellStyleMatch(const char* text, const char* pattern) {
    if (pattern == nullptr) {
        return 1;
    }
    return _shellStyleMatch(text, pattern) == 1;
}

const char* lastUsbError() {
    const char* e = usb_strerror();
    return e ? e : "";
}

unsigned vidOf(const struct usb_device* dev) {
    return dev->descriptor.idVendor;
}
unsigned pidOf(const struct usb_device* dev) {
    return dev->descriptor.idProduct;
}

struct Criteria {
    int vendorID;
    const char* vendorNamePattern;
    int productID;
    const char* productNamePattern;
    const char* serialNamePattern;
    FILE* listFp;
    FILE* warningsFp;
};

// Reads one string of the device; index 0 means the device has none and reads as "".
bool readString(usb_dev_handle* handle, int index, char* buf) {
    buf[0] = '\0';
    return index == 0 || usbGetStringAscii(handle, index, buf, kStringBufferSize) >= 0;
}

// The three strings a candidate must match, in the order they are read. An unreadable
// manufacturer or product drops the device; an unreadable serial number counts as "".
struct StringCheck {
    const char* name; // as the warning names it
    std::uint8_t usb_device_descriptor::*index;
    const char* Criteria::*pattern;
    bool dropsWhenUnreadable;
};
// clang-format off
constexpr StringCheck kStringChecks[] = {
    // name           descriptor's index                       pattern                         drops
    {"manufacturer",  &usb_device_descriptor::iManufacturer,   &Criteria::vendorNamePattern,   true},
    {"product",       &usb_device_descriptor::iProduct,        &Criteria::productNamePattern,  true},
    {"serial",        &usb_device_descriptor::iSerialNumber,   &Criteria::serialNamePattern,   false},
};
// clang-format on
constexpr std::size_t kStrings = sizeof kStringChecks / sizeof kStringChecks[0];

// Tests one candidate. Returns its open handle when it matches, otherwise closes everything it
// opened and returns null; result follows the last candidate: 1 for a failed open or string read,
// 3 for a device read that did not match.
usb_dev_handle* tryCandidate(struct usb_device* dev, const Criteria& c, int& result) {
    usb_dev_handle* handle = usb_open(dev);
    if (handle == nullptr) {
        result = DEVICE_ERR_ACCESS;
        if (c.warningsFp) {
            fprintf(c.warningsFp, "Warning: cannot open VID=0x%04x PID=0x%04x: %s\n", vidOf(dev),
                    pidOf(dev), lastUsbError());
        }
        return nullptr;
    }
    char texts[kStrings][kStringBufferSize];
    for (std::size_t i = 0; i < kStrings; ++i) {
        const StringCheck& check = kStringChecks[i];
        char* text = texts[i];
        if (readString(handle, dev->descriptor.*check.index, text)) {
            result = DEVICE_ERR_NOT_FOUND;
        } else {
            result = DEVICE_ERR_ACCESS;
            if (c.warningsFp) {
                fprintf(c.warningsFp, "Warning: cannot query %s for VID=0x%04x PID=0x%04x: %s\n",
                        check.name, vidOf(dev), pidOf(dev), lastUsbError());
            }
            if (check.dropsWhenUnreadable) {
                usb_close(handle);
                return nullptr;
            }
            text[0] = '\0'; // whatever libusb left in the buffer is discarded
        }
        if (!shellStyleMatch(text, c.*check.pattern)) {
            usb_close(handle);
            return nullptr;
        }
    }

    if (c.listFp == nullptr) {
        return handle;
    }
    const char* vendor = texts[0];
    const char* product = texts[1];
    const char* serial = texts[2];
    if (serial[0] == '\0') {
        fprintf(c.listFp, "VID=0x%04x PID=0x%04x vendor=\"%s\" product=\"%s\"\n", vidOf(dev),
                pidOf(dev), vendor, product);
    } else {
        fprintf(c.listFp, "VID=0x%04x PID=0x%04x vendor=\"%s\" product=\"%s\" serial=\"%s\"\n",
                vidOf(dev), pidOf(dev), vendor, product, serial);
    }
    usb_close(handle);
    return nullptr;
}

bool isCandidate(const struct usb_device* dev, int vendorID, int productID) {
    return (vendorID == 0 || static_cast<int>(vidOf(dev)) == vendorID) &&
           (productID == 0 || static_cast<int>(pidOf(dev)) == productID);
}

} // namespace

int usbOpenDevice(usb_dev_handle** device, int vendorID, const char* vendorNamePattern,
                  int productID, const char* productNamePattern, const char* serialNamePattern,
                  FILE* printMatchingDevicesFp, FILE* warningsFp) {
    const Criteria criteria{vendorID,           vendorNamePattern, productID,
                            productNamePattern, serialNamePattern, printMatchingDevicesFp,
                            warningsFp};
    int result = DEVICE_ERR_NOT_FOUND;
    usb_dev_handle* handle = nullptr;

    usb_find_busses();
    usb_find_devices();
    for (struct usb_bus* bus = usb_get_busses(); bus != nullptr && handle == nullptr;
         bus = bus->next) {
        for (struct usb_device* dev = bus->devices; dev != nullptr && handle == nullptr;
             dev = dev->next) {
            if (isCandidate(dev, vendorID, productID)) {
                handle = tryCandidate(dev, criteria, result);
            }
        }
    }

    if (handle != nullptr) {
        result = DEVICE_OK;
        // With nowhere to hand the handle to, keep nothing open behind the caller's back.
        if (device != nullptr) {
            *device = handle;
        } else {
            usb_close(handle);
        }
    }
    if (printMatchingDevicesFp != nullptr) {
        result = DEVICE_OK;
    }
    return result;
}

int usbGetStringAscii(usb_dev_handle* dev, int index, char* buf, int buflen) {
    if (buf == nullptr || buflen < 1) {
        return -EINVAL;
    }
    int rval = usb_get_string_simple(dev, index, buf, static_cast<size_t>(buflen));
    if (rval >= 0) {
        return rval;
    }

    // Some devices refuse the language-ID request that usb_get_string_simple makes first; ask
    // for the string directly in US English.
    char raw[256];
    rval =
        usb_control_msg(dev, USB_ENDPOINT_IN, USB_REQ_GET_DESCRIPTOR, (USB_DT_STRING << 8) + index,
                        kLangIdEnglishUs, raw, sizeof raw, kDescriptorTimeoutMs);
    if (rval < 0) {
        return rval;
    }
    if (rval < 2 || raw[1] != USB_DT_STRING) {
        buf[0] = '\0';
        return 0;
    }
    // bLength may claim more than arrived; an odd last byte is half a code unit and is dropped.
    const int n = std::min(static_cast<int>(static_cast<unsigned char>(raw[0])), rval);
    const int units = std::max(n / 2 - 1, 0);
    int stored = 0;
    for (int k = 1; k <= units && stored < buflen - 1; ++k) {
        const char low = raw[2 * k];
        const char high = raw[2 * k + 1];
        buf[stored++] = high == 0 ? low : '?';
    }
    buf[stored] = '\0';
    return stored;
}

} // namespace kinovex::discovery
