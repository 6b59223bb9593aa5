#ifndef KINOVEX_OPENDEVICE_H
#define KINOVEX_OPENDEVICE_H

// USB discovery: open the first device matching IDs and shell-style string patterns, or list.
// The exported functions of the same names (exported.h) describe the contracts; they take the
// library lock and call these, which never lock.

#include "usb/discovery_codes.h"
#include "usb/libusb0.h"

#include <cstdio>

namespace kinovex::discovery {

int usbOpenDevice(usb_dev_handle** device, int vendorID, const char* vendorNamePattern,
                  int productID, const char* productNamePattern, const char* serialNamePattern,
                  std::FILE* printMatchingDevicesFp, std::FILE* warningsFp);
int usbGetStringAscii(usb_dev_handle* dev, int index, char* buf, int buflen);

} // namespace kinovex::discovery

#endif
