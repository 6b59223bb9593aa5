#ifndef KINOVEX_OPENDEVICE_H
#define KINOVEX_OPENDEVICE_H

/* USB discovery: open the first device matching IDs and shell-style string patterns, or list them. */

#include "kinovex_export.h"

#include <stdio.h>
#include <usb.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DEVICE_OK 0
#define DEVICE_ERR_ACCESS 1
#define DEVICE_ERR_NOT_FOUND 3

KINOVEX_API int usbOpenDevice(usb_dev_handle** device, int vendorID, const char* vendorNamePattern,
                              int productID, const char* productNamePattern,
                              const char* serialNamePattern, FILE* printMatchingDevicesFp,
                              FILE* warningsFp);
KINOVEX_API int usbGetStringAscii(usb_dev_handle* dev, int index, char* buf, int buflen);

#ifdef __cplusplus
}
#endif

#endif
