#include "usb/opendevice.h"

#include "device_text.h"
#include "usb/discovery.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace kinovex::discovery {
namespace {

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

void copyErrorText(DeviceRecord& record) {
    const char* e = usb_strerror();
    std::snprintf(record.errorText, sizeof record.errorText, "%s", e ? e : "");
}

// Parses libusb's folder or file name as a decimal number; fallback when it is not one.
unsigned numberOr(const char* name, unsigned fallback) {
    if (name == nullptr || *name < '0' || *name > '9') {
        return fallback;
    }
    char* end = nullptr;
    const unsigned long n = std::strtoul(name, &end, 10);
    return *end == '\0' && n <= 0xffff ? static_cast<unsigned>(n) : fallback;
}

// Reads one string of the device; index 0 means the device has none and reads as "".
void readString(usb_dev_handle* handle, int index, DeviceString& s) {
    s.bytes[0] = '\0';
    if (index != 0 && usbGetStringAscii(handle, index, s.bytes, kStringBufferSize) < 0) {
        s.bytes[0] = '\0'; // whatever libusb left in the buffer is discarded
        s.state = StringState::Unreadable;
    } else {
        s.state = StringState::Read;
    }
    // What the patterns see: the bytes before the first zero.
    s.length = std::strlen(s.bytes);
}

// The three strings a candidate must match, in the order they are read. An unreadable
// manufacturer or product drops the device; an unreadable serial number counts as "".
struct StringCheck {
    std::uint8_t usb_device_descriptor::*index;
    const char* Criteria::*pattern;
    Failure failure;
    bool dropsWhenUnreadable;
};
// clang-format off
constexpr StringCheck kStringChecks[kStrings] = {
    // descriptor's index                       pattern                         warning                 drops
    {&usb_device_descriptor::iManufacturer,   &Criteria::vendorNamePattern,   Failure::Manufacturer,  true},
    {&usb_device_descriptor::iProduct,        &Criteria::productNamePattern,  Failure::Product,       true},
    {&usb_device_descriptor::iSerialNumber,   &Criteria::serialNamePattern,   Failure::Serial,        false},
};
// clang-format on

// Tests one candidate into record. Returns its open handle when it matches, otherwise closes
// everything it opened and returns null; result follows the last candidate: 1 for a failed open
// or string read, 3 for a device read that did not match.
usb_dev_handle* tryCandidate(struct usb_device* dev, const Criteria& c, DeviceRecord& record,
                             int& result) {
    usb_dev_handle* handle = usb_open(dev);
    if (handle == nullptr) {
        result = DEVICE_ERR_ACCESS;
        record.failure = Failure::Open;
        copyErrorText(record);
        return nullptr;
    }
    for (std::size_t i = 0; i < kStrings; ++i) {
        const StringCheck& check = kStringChecks[i];
        DeviceString& text = record.strings[i];
        readString(handle, dev->descriptor.*check.index, text);
        if (text.state == StringState::Read) {
            result = DEVICE_ERR_NOT_FOUND;
        } else {
            result = DEVICE_ERR_ACCESS;
            record.failure = check.failure;
            copyErrorText(record);
            if (check.dropsWhenUnreadable) {
                usb_close(handle);
                return nullptr;
            }
        }
        if (!shellStyleMatch(text.bytes, c.*check.pattern)) {
            usb_close(handle);
            return nullptr;
        }
    }
    record.matched = true;
    return handle;
}

bool isCandidate(const struct usb_device* dev, int vendorID, int productID) {
    return (vendorID == 0 || dev->descriptor.idVendor == vendorID) &&
           (productID == 0 || dev->descriptor.idProduct == productID);
}

// What usbOpenDevice does with each record: its warning and, in the listing mode, its line.
struct Streams {
    FILE* listFp;
    FILE* warningsFp;
};

void printRecord(const DeviceRecord& record, void* context) {
    const auto* streams = static_cast<const Streams*>(context);
    char warning[kWarningLineSize];
    if (streams->warningsFp != nullptr && warningLine(record, warning)) {
        std::fprintf(streams->warningsFp, "%s\n", warning);
    }
    if (streams->listFp != nullptr && record.matched) {
        formatListing(record, streams->listFp);
    }
}

} // namespace

int discover(const Criteria& criteria, Walk walk, usb_dev_handle** handleOut, RecordSink sink,
             void* context) {
    int result = DEVICE_ERR_NOT_FOUND;
    usb_dev_handle* found = nullptr;

    usb_find_busses();
    usb_find_devices();
    unsigned busPlace = 0;
    for (struct usb_bus* bus = usb_get_busses(); bus != nullptr && found == nullptr;
         bus = bus->next) {
        ++busPlace;
        for (struct usb_device* dev = bus->devices; dev != nullptr && found == nullptr;
             dev = dev->next) {
            if (!isCandidate(dev, criteria.vendorID, criteria.productID)) {
                continue;
            }
            DeviceRecord record;
            record.bus = numberOr(bus->dirname, busPlace);
            record.device = numberOr(dev->filename, dev->devnum);
            record.vendorId = dev->descriptor.idVendor;
            record.productId = dev->descriptor.idProduct;
            usb_dev_handle* handle = tryCandidate(dev, criteria, record, result);
            if (sink != nullptr) {
                sink(record, context);
            }
            if (handle != nullptr && walk == Walk::Whole) {
                usb_close(handle);
            } else {
                found = handle;
            }
        }
    }

    if (found != nullptr) {
        result = DEVICE_OK;
        // With nowhere to hand the handle to, keep nothing open behind the caller's back.
        if (handleOut != nullptr) {
            *handleOut = found;
        } else {
            usb_close(found);
        }
    }
    return result;
}

bool warningLine(const DeviceRecord& record, char (&line)[kWarningLineSize]) {
    static constexpr const char* kQueried[] = {nullptr, nullptr, "manufacturer", "product",
                                               "serial"};
    line[0] = '\0';
    if (record.failure == Failure::None) {
        return false;
    }
    if (record.failure == Failure::Open) {
        std::snprintf(line, sizeof line, "Warning: cannot open VID=0x%04x PID=0x%04x: %s",
                      unsigned{record.vendorId}, unsigned{record.productId}, record.errorText);
    } else {
        std::snprintf(line, sizeof line, "Warning: cannot query %s for VID=0x%04x PID=0x%04x: %s",
                      kQueried[static_cast<int>(record.failure)], unsigned{record.vendorId},
                      unsigned{record.productId}, record.errorText);
    }
    return true;
}

void formatListing(const DeviceRecord& record, std::FILE* stream) {
    const auto field = [&record, stream](const char* name, std::size_t which) {
        const DeviceString& s = record.strings[which];
        std::fprintf(stream, " %s=\"", name);
        writeDeviceText(stream, std::string_view(s.bytes, s.length));
        std::fputc('"', stream);
    };
    std::fprintf(stream, "VID=0x%04x PID=0x%04x", unsigned{record.vendorId},
                 unsigned{record.productId});
    field("vendor", kManufacturer);
    field("product", kProduct);
    if (record.strings[kSerial].length != 0) {
        field("serial", kSerial);
    }
    std::fputc('\n', stream);
}

int usbOpenDevice(usb_dev_handle** device, int vendorID, const char* vendorNamePattern,
                  int productID, const char* productNamePattern, const char* serialNamePattern,
                  FILE* printMatchingDevicesFp, FILE* warningsFp) {
    Criteria criteria;
    criteria.vendorID = vendorID;
    criteria.vendorNamePattern = vendorNamePattern;
    criteria.productID = productID;
    criteria.productNamePattern = productNamePattern;
    criteria.serialNamePattern = serialNamePattern;
    Streams streams{printMatchingDevicesFp, warningsFp};
    const bool listing = printMatchingDevicesFp != nullptr;
    const bool printing = listing || warningsFp != nullptr;
    const int result = discover(criteria, listing ? Walk::Whole : Walk::ToFirstMatch, device,
                                printing ? printRecord : nullptr, &streams);
    return listing ? DEVICE_OK : result;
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
