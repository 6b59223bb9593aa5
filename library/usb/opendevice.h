#ifndef KINOVEX_OPENDEVICE_H
#define KINOVEX_OPENDEVICE_H

/* USB discovery: open the first device matching IDs and shell-style string patterns, or list. */

#include "kinovex_export.h"

#include "usb/libusb0.h"
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DEVICE_OK 0
#define DEVICE_ERR_ACCESS 1
#define DEVICE_ERR_NOT_FOUND 3

/* Rescans every bus (usb_find_busses, usb_find_devices) and walks the buses and their devices in
 * libusb's order. A device is a candidate when vendorID and productID are 0 or equal its idVendor
 * and idProduct; each candidate is opened and its manufacturer, product and serial-number strings
 * are compared with the three shell-style patterns ("*", "?", "[...]", "[^...]", "\c"; a null
 * pattern matches anything, "" only the empty string; a device without a string has ""). A class
 * without its closing "]" matches nothing.
 *
 * Search mode (printMatchingDevicesFp null): stops at the first match and stores its open handle
 * through device, which then belongs to the caller (usb_close). Returns DEVICE_OK, or, decided by
 * the last candidate, DEVICE_ERR_ACCESS (it could not be opened, or its manufacturer or product
 * string, or the serial number it then failed on, could not be read) or DEVICE_ERR_NOT_FOUND
 * (it was read and did not match, or there was no candidate). device is written only on
 * DEVICE_OK; with device null the handle found is closed.
 *
 * Listing mode (printMatchingDevicesFp given): writes one line per matching device, closes every
 * handle, leaves device unwritten and returns DEVICE_OK whatever happened.
 *
 * warningsFp, when given, receives one line per failed open or string read. An unreadable serial
 * number counts as "" and does not drop the device. libusb must be initialised (usb_init) first.
 * Every handle but the one handed out is closed before the call returns. It rebuilds
 * libusb's process-wide device list, under the library's process-wide lock; other libusb users in
 * the process must not rescan at the same time. */
KINOVEX_API int usbOpenDevice(usb_dev_handle** device, int vendorID, const char* vendorNamePattern,
                              int productID, const char* productNamePattern,
                              const char* serialNamePattern, FILE* printMatchingDevicesFp,
                              FILE* warningsFp);
/* Reads string descriptor index of the open device dev into buf (buflen bytes, at least 1) as
 * a zero-terminated byte string, a UTF-16 code unit above 0xFF as "?". Tries usb_get_string_simple
 * first, then a direct GET_DESCRIPTOR request in US English. Returns the number of characters
 * stored before the terminator, or a negative libusb error when neither way works (-EINVAL for a
 * null buf or buflen below 1, with nothing written). */
KINOVEX_API int usbGetStringAscii(usb_dev_handle* dev, int index, char* buf, int buflen);

#ifdef __cplusplus
}
#endif

#endif
