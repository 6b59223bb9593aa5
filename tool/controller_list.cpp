#include "controller_list.h"

#include "device_text.h"
#include "kinovex_facts.h"
#include "usb/controller_search.h"
#include "usb/discovery.h"
#include "usb/libusb0.h"
#include "usb_identity.h"

namespace kinovex::tool {
namespace {

struct Listing {
    std::FILE* out;
    std::FILE* err;
    int listed = 0;
    bool unopenable = false;
};

// Each device discovery looked at, as it finishes with it: its warning, and its line when it is
// a controller whose serial number matches.
void print(const discovery::DeviceRecord& record, void* context) {
    auto* listing = static_cast<Listing*>(context);
    char warning[discovery::kWarningLineSize];
    if (discovery::warningLine(record, warning)) {
        std::fprintf(listing->err, "%s\n", warning);
        // Once set, the flag stays set: a later record that failed in another way does not clear
        // it.
        listing->unopenable = listing->unopenable || record.failure == discovery::Failure::Open;
    }
    if (record.matched) {
        std::fprintf(listing->out, "Bus %03u Device %03u: ", record.bus, record.device);
        discovery::formatListing(record, listing->out);
        ++listing->listed;
    }
}

} // namespace

int listControllers(const char* serialPattern, std::FILE* out, std::FILE* err) {
    const discovery::Criteria criteria = discovery::controllerCriteria(serialPattern);
    Listing listing{out, err};
    usb_init();
    discovery::discover(criteria, discovery::Walk::Whole, nullptr, print, &listing);

    if (listing.unopenable) {
        std::fprintf(err,
                     "kinovex-list: " KINOVEX_ADVICE_USB_PERMISSION " (see man kinovex-list)\n");
    }
    if (listing.listed == 0) {
        if (serialPattern != nullptr) {
            std::fputs("kinovex-list: no controller found with a serial number matching \"", err);
            writeDeviceText(err, serialPattern);
            std::fputs("\" (KINOVEX_USB_SERIAL)\n", err);
        } else {
            std::fprintf(err, "kinovex-list: no controller found\n");
        }
        return 1;
    }
    return 0;
}

} // namespace kinovex::tool
