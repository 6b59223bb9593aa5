#ifndef KINOVEX_USB_CONTROLLER_SEARCH_H
#define KINOVEX_USB_CONTROLLER_SEARCH_H

// Discovery's criteria for this project's controller: its IDs and strings (usb_identity.h) and a
// serial-number pattern, for the programs and libraries that walk the buses with discovery's
// records (kinovex-list, libkinovex-ext).

#include "usb/discovery.h"
#include "usb/serial_pattern.h"
#include "usb_identity.h"

namespace kinovex::discovery {

// serialPattern: null or "" accepts any controller.
inline Criteria controllerCriteria(const char* serialPattern) {
    Criteria criteria;
    criteria.vendorID = KINOVEX_USB_VID;
    criteria.vendorNamePattern = KINOVEX_USB_VENDOR_STRING;
    criteria.productID = KINOVEX_USB_PID;
    criteria.productNamePattern = KINOVEX_USB_PRODUCT_STRING;
    criteria.serialNamePattern = usb::serialPattern(serialPattern);
    return criteria;
}

} // namespace kinovex::discovery

#endif
