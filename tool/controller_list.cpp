#include "controller_list.h"

#include "exported.h"
#include "usb_identity.h"

#include <cstring>
#include <string>
#include <vector>

namespace kinovex::tool {
namespace {

constexpr int kStringBufferSize = 256;
constexpr char kVendor[] = KINOVEX_USB_VENDOR_STRING;
constexpr char kProduct[] = KINOVEX_USB_PRODUCT_STRING;

// What a stream received, read back from its temporary file.
class Capture {
  public:
    Capture() : file_(std::tmpfile()) {}
    ~Capture() {
        if (file_ != nullptr) {
            std::fclose(file_);
        }
    }
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    std::FILE* stream() const { return file_; }
    std::string text() const {
        std::string all;
        if (file_ == nullptr) {
            return all;
        }
        std::rewind(file_);
        char chunk[512];
        std::size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, file_)) > 0) {
            all.append(chunk, n);
        }
        return all;
    }

  private:
    std::FILE* file_;
};

// One controller as discovery listed it: its line (without the newline) and its serial number.
struct Listed {
    std::string line;
    std::string serial;
    bool parsed = true;
};

// Discovery's listing lines of the controller all begin with the same text, and a line carries
// the serial field only when the serial number is not empty. A serial number may hold quotes, so a
// line ends at the quote and newline that come before the next line's beginning or the end.
std::vector<Listed> parseListing(const std::string& text) {
    char prefixBuffer[2 * kStringBufferSize];
    std::snprintf(prefixBuffer, sizeof prefixBuffer,
                  "VID=0x%04x PID=0x%04x vendor=\"%s\" product=\"%s\"", KINOVEX_USB_VID,
                  KINOVEX_USB_PID, kVendor, kProduct);
    const std::string prefix = prefixBuffer;
    const std::string serialField = " serial=\"";
    const auto startsAt = [&text](std::size_t pos, const std::string& part) {
        return text.compare(pos, part.size(), part) == 0;
    };

    std::vector<Listed> listed;
    std::size_t pos = 0;
    while (pos < text.size() && startsAt(pos, prefix)) {
        const std::size_t afterPrefix = pos + prefix.size();
        if (startsAt(afterPrefix, "\n")) {
            listed.push_back({prefix, ""});
            pos = afterPrefix + 1;
            continue;
        }
        if (!startsAt(afterPrefix, serialField)) {
            break;
        }
        const std::size_t serialStart = afterPrefix + serialField.size();
        std::size_t end = text.find("\"\n", serialStart);
        while (end != std::string::npos && end + 2 < text.size() && !startsAt(end + 2, prefix)) {
            end = text.find("\"\n", end + 1);
        }
        if (end == std::string::npos) {
            break;
        }
        listed.push_back(
            {text.substr(pos, end + 1 - pos), text.substr(serialStart, end - serialStart)});
        pos = end + 2;
    }
    // Anything discovery wrote that does not read as above still reaches the user unchanged.
    if (pos < text.size()) {
        std::string rest = text.substr(pos);
        if (rest.back() == '\n') {
            rest.pop_back();
        }
        listed.push_back({rest, "", false});
    }
    return listed;
}

// A controller's place on the bus, from the bus list discovery has just walked.
struct Place {
    std::string bus;
    std::string device;
    std::string serial;
    bool taken = false;
};

bool readString(usb_dev_handle* handle, int index, char* buf) {
    buf[0] = '\0';
    return index == 0 || usbGetStringAscii(handle, index, buf, kStringBufferSize) >= 0;
}

// The listing lines do not say where a controller sits. usb_get_busses still holds the list that
// discovery walked, in the same order, so the controllers read here in turn are the ones it
// listed: the k-th listed line with serial number S belongs to the k-th controller with S (whether
// a controller is listed depends only on its serial number).
std::vector<Place> controllerPlaces() {
    std::vector<Place> places;
    for (struct usb_bus* bus = usb_get_busses(); bus != nullptr; bus = bus->next) {
        for (struct usb_device* dev = bus->devices; dev != nullptr; dev = dev->next) {
            if (dev->descriptor.idVendor != KINOVEX_USB_VID ||
                dev->descriptor.idProduct != KINOVEX_USB_PID) {
                continue;
            }
            usb_dev_handle* handle = usb_open(dev);
            if (handle == nullptr) {
                continue;
            }
            char vendor[kStringBufferSize];
            char product[kStringBufferSize];
            char serial[kStringBufferSize];
            const bool isController = readString(handle, dev->descriptor.iManufacturer, vendor) &&
                                      std::strcmp(vendor, kVendor) == 0 &&
                                      readString(handle, dev->descriptor.iProduct, product) &&
                                      std::strcmp(product, kProduct) == 0;
            if (isController && !readString(handle, dev->descriptor.iSerialNumber, serial)) {
                serial[0] = '\0';
            }
            usb_close(handle);
            if (isController) {
                places.push_back({bus->dirname, dev->filename, serial});
            }
        }
    }
    return places;
}

std::string placeOf(const Listed& controller, std::vector<Place>& places) {
    for (Place& place : places) {
        if (controller.parsed && !place.taken && place.serial == controller.serial) {
            place.taken = true;
            return "Bus " + place.bus + " Device " + place.device;
        }
    }
    return "Bus ??? Device ???";
}

} // namespace

int listControllers(const char* serialPattern, std::FILE* out, std::FILE* err) {
    Capture listing;
    Capture warnings;
    if (listing.stream() == nullptr || warnings.stream() == nullptr) {
        std::fprintf(err, "kinovex-list: cannot create a temporary file\n");
        return 1;
    }
    usb_init();
    usbOpenDevice(nullptr, KINOVEX_USB_VID, kVendor, KINOVEX_USB_PID, kProduct, serialPattern,
                  listing.stream(), warnings.stream());
    std::fflush(listing.stream());
    std::fflush(warnings.stream());

    const std::string warningText = warnings.text();
    std::fputs(warningText.c_str(), err);
    if (warningText.find("Warning: cannot open ") != std::string::npos) {
        std::fprintf(err, "kinovex-list: a device that cannot be opened is mostly a permission "
                          "problem: install the udev rule 70-kinovex.rules and replug the "
                          "controller (see man kinovex-list)\n");
    }

    const std::vector<Listed> listed = parseListing(listing.text());
    std::vector<Place> places = controllerPlaces();
    for (const Listed& controller : listed) {
        std::fprintf(out, "%s: %s\n", placeOf(controller, places).c_str(), controller.line.c_str());
    }
    if (listed.empty()) {
        if (serialPattern != nullptr) {
            std::fprintf(err,
                         "kinovex-list: no controller found with a serial number matching "
                         "\"%s\" (KINOVEX_USB_SERIAL)\n",
                         serialPattern);
        } else {
            std::fprintf(err, "kinovex-list: no controller found\n");
        }
        return 1;
    }
    return 0;
}

} // namespace kinovex::tool
