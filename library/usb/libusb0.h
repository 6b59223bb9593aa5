#ifndef KINOVEX_USB_LIBUSB0_H
#define KINOVEX_USB_LIBUSB0_H

/* libusb 0.1 as discovery and the USB transport use it.
 *
 * Linux: the system's <usb.h> (libusb-dev).
 *
 * Windows: the port of libusb 0.1 is libusb0.dll, which installs with its driver. Its structs
 * differ from Linux's: every one is packed to single bytes, the path arrays hold 512 characters
 * with no room added, and a bus's location is 32 bits. So they are declared here, with the few
 * constants and the nine functions the library calls. libusb0_win32.cpp defines those functions:
 * each loads libusb0.dll on first use and calls its export of the same name; without the DLL they
 * act as a libusb that finds no bus. (MinGW's own <usb.h> is an unrelated Windows header, so this
 * file must never include it there.) */

#ifndef _WIN32

#include <usb.h>

#else

#include <stddef.h>
#include <stdint.h>

#define USB_DT_DEVICE 0x01
#define USB_DT_STRING 0x03
#define USB_DT_DEVICE_SIZE 18
#define USB_REQ_GET_DESCRIPTOR 0x06
#define USB_ENDPOINT_IN 0x80

/* libusb0.dll's LIBUSB_PATH_MAX. */
#define KINOVEX_LIBUSB0_PATH_MAX 512

#pragma pack(push, 1)

struct usb_device_descriptor {
    uint8_t bLength;
    uint8_t bDescriptorType;
    uint16_t bcdUSB;
    uint8_t bDeviceClass;
    uint8_t bDeviceSubClass;
    uint8_t bDeviceProtocol;
    uint8_t bMaxPacketSize0;
    uint16_t idVendor;
    uint16_t idProduct;
    uint16_t bcdDevice;
    uint8_t iManufacturer;
    uint8_t iProduct;
    uint8_t iSerialNumber;
    uint8_t bNumConfigurations;
};

struct usb_config_descriptor; /* never looked into */
struct usb_bus;

struct usb_device {
    struct usb_device *next, *prev;
    char filename[KINOVEX_LIBUSB0_PATH_MAX];
    struct usb_bus* bus;
    struct usb_device_descriptor descriptor;
    struct usb_config_descriptor* config;
    void* dev;
    unsigned char devnum;
    unsigned char num_children;
    struct usb_device** children;
};

struct usb_bus {
    struct usb_bus *next, *prev;
    char dirname[KINOVEX_LIBUSB0_PATH_MAX];
    struct usb_device* devices;
    unsigned long location; /* 32 bits on Windows */
    struct usb_device* root_dev;
};

#pragma pack(pop)

struct usb_dev_handle;
typedef struct usb_dev_handle usb_dev_handle;

#ifdef __cplusplus
extern "C" {
#endif

void usb_init(void);
int usb_find_busses(void);
int usb_find_devices(void);
struct usb_bus* usb_get_busses(void);
usb_dev_handle* usb_open(struct usb_device* dev);
int usb_close(usb_dev_handle* dev);
int usb_control_msg(usb_dev_handle* dev, int requesttype, int request, int value, int index,
                    char* bytes, int size, int timeout);
int usb_get_string_simple(usb_dev_handle* dev, int index, char* buf, size_t buflen);
char* usb_strerror(void);

#ifdef __cplusplus
}
#endif

#endif /* _WIN32 */

#endif
