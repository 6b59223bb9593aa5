#ifndef KINOVEX_EXT_H
#define KINOVEX_EXT_H

/* libkinovex-ext: the Kinovex project's own C interface, beside libkinovexWin.
 *
 * libkinovexWin's 53 names are a fixed interface; what they cannot carry lives here, as data
 * rather than printed text. Today that is the list of the controllers plugged in over USB: one
 * walk of the buses, a record for every device with the controller's IDs, each string as the
 * exact bytes the device reported. The version below is this library's own and follows its own
 * rules: the major number (the soname, libkinovex-ext.so.1 / libkinovex-ext.dll) changes only when
 * a name is removed or changes meaning; additions raise the minor number.
 *
 * Thread safety: calls into this library run one at a time (one lock). Walking the buses (listing,
 * and opening a controller with kinovex_usb_open, but not kinovex_usb_open_selected) shares libusb
 * 0.1's process-wide device list with libkinovexWin's USB operations, which keep a lock of their
 * own: a program must not list or open here while another thread calls libkinovexWin (the Python
 * package serialises them under its one lock). The requests on an open controller touch nothing but
 * its handle: they may run beside libkinovexWin's calls, and take this library's lock once per
 * request, so that threads sharing an open controller take turns request by request.
 *
 * Errors: no function prints anything, and none keeps an error state. */

#include <stddef.h>

#define KINOVEX_EXT_VERSION_MAJOR 1
#define KINOVEX_EXT_VERSION_MINOR 1
#define KINOVEX_EXT_VERSION_PATCH 0

/* On Windows the DLL's .def file names the exports (functions only, so no import marks). */
#if defined(_WIN32)
#define KINOVEX_EXT_API
#elif defined(__GNUC__)
#define KINOVEX_EXT_API __attribute__((visibility("default")))
#else
#define KINOVEX_EXT_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The library's version as "MAJOR.MINOR.PATCH", for a program that loaded it at run time. */
KINOVEX_EXT_API const char* kinovex_ext_version(void);

/* --- USB controller records ------------------------------------------------------------------ */

/* An opaque list of records, owned by the caller until kinovex_records_free. */
typedef struct kinovex_records kinovex_records;

/* Which string of a record. */
#define KINOVEX_MANUFACTURER 0
#define KINOVEX_PRODUCT 1
#define KINOVEX_SERIAL 2

/* What became of one string. */
#define KINOVEX_STRING_NOT_READ 0   /* the device was dropped before it (or could not be opened) */
#define KINOVEX_STRING_READ 1       /* read; a device without the string reads as "" */
#define KINOVEX_STRING_UNREADABLE 2 /* the device did not deliver it; its bytes are "" */

/* Walks the USB buses once and records every device with the controller's vendor and product
 * IDs, in bus order, whether or not it is a controller. A record matches when its manufacturer
 * and product strings are the controller's and its serial number matches serial_pattern, a
 * shell-style pattern as in KINOVEX_USB_SERIAL ("*", "?", "[...]", "[^...]", "\c"); null or ""
 * accepts every serial number. A device is opened once, its strings read, and closed again; an
 * unreadable serial number counts as "" for the pattern. Initialises libusb itself.
 *
 * Returns 0 and stores the list through records (an empty list when nothing is plugged in), or
 * -1 when memory ran out, with *records set to null. records must not be null. */
KINOVEX_EXT_API int kinovex_list_controllers(const char* serial_pattern, kinovex_records** records);

/* Frees a list; null is allowed. Pointers into the list die with it. */
KINOVEX_EXT_API void kinovex_records_free(kinovex_records* records);

/* The number of records; 0 for null. */
KINOVEX_EXT_API size_t kinovex_records_count(const kinovex_records* records);

/* Record i's place: the USB bus and device numbers, as in /dev/bus/usb/BBB/DDD (where libusb
 * names them otherwise, the bus's place from 1 and the device's address). 0 for an index out of
 * range. */
KINOVEX_EXT_API unsigned kinovex_record_bus(const kinovex_records* records, size_t i);
KINOVEX_EXT_API unsigned kinovex_record_device(const kinovex_records* records, size_t i);

/* Record i's idVendor and idProduct; 0 for an index out of range. */
KINOVEX_EXT_API unsigned kinovex_record_vendor_id(const kinovex_records* records, size_t i);
KINOVEX_EXT_API unsigned kinovex_record_product_id(const kinovex_records* records, size_t i);

/* One string of record i (which: KINOVEX_MANUFACTURER, _PRODUCT or _SERIAL): stores a pointer to
 * its bytes (zero-terminated, valid while the list lives) through bytes and their number through
 * length, and returns its KINOVEX_STRING_ state. The bytes are exactly the device's (each UTF-16
 * code unit up to 0xFF as one byte, a larger one as "?", up to the first zero unit), controls,
 * quotes and bytes from 0x80 included: escape them before showing them to a person. Out of range:
 * returns -1 and stores "" and 0. bytes and length may be null. */
KINOVEX_EXT_API int kinovex_record_string(const kinovex_records* records, size_t i, int which,
                                          const char** bytes, size_t* length);

/* The warning for record i, as discovery words it ("Warning: cannot open VID=0x16c0 PID=0x05dc:
 * ..."), without a newline; "" when nothing failed or the index is out of range. A device that
 * could not be opened, or whose manufacturer or product string could not be read, is not a match;
 * one whose serial number could not be read may still be. */
KINOVEX_EXT_API const char* kinovex_record_warning(const kinovex_records* records, size_t i);

/* 1 when record i is a controller whose serial number matched the pattern, else 0. */
KINOVEX_EXT_API int kinovex_record_matched(const kinovex_records* records, size_t i);

/* --- A USB controller kept open ----------------------------------------------------------- */

/* libkinovexWin finds and opens the controller anew for every operation (about 2 ms of a bus walk
 * and three string reads before the one transfer that matters). A program that sends many
 * requests, such as a player sending frames at 50 a second, opens it once here instead, and sends
 * the same vendor requests on the open handle: the same bytes, the same range tests, the same 30
 * attempts 20 ms apart, the same one-byte result codes (0 SERVO_OK, 1 SERVO_ERR_OPEN, 2
 * SERVO_ERR_READ, 3 SERVO_ERR_WRITE, 4 SERVO_ERR_RANGE, as in kinovex_types.h). */
typedef struct kinovex_usb kinovex_usb;

/* Finds the first controller whose serial number matches serial_pattern (as for
 * kinovex_list_controllers; null or "" accepts any, and KINOVEX_USB_SERIAL is not read), with as
 * many walks of the buses as libkinovexWin makes (30, 20 ms apart), and keeps it open until
 * kinovex_usb_close. Returns 0 and stores the open controller through controller, or 1
 * (SERVO_ERR_OPEN) with *controller null when none could be opened or memory ran out. controller
 * must not be null. With KINOVEX_DEBUG set, traces on standard error as libkinovexWin does. */
KINOVEX_EXT_API unsigned char kinovex_usb_open(const char* serial_pattern,
                                               kinovex_usb** controller);

/* Opens the controller that libkinovexWin's USB operations reach now: found by libkinovexWin
 * itself (its openDevice_usb, with KINOVEX_USB_SERIAL's pattern and its 30 walks), under its own
 * lock, so this is the way to open one in a program whose other threads call libkinovexWin
 * meanwhile. Returns as kinovex_usb_open. */
KINOVEX_EXT_API unsigned char kinovex_usb_open_selected(kinovex_usb** controller);

/* Closes the handle and frees the controller; null is allowed. */
KINOVEX_EXT_API void kinovex_usb_close(kinovex_usb* controller);

/* The operations of libkinovexWin's USB transport, on the open controller, with the arguments,
 * outputs and codes of setServo, getServo, setServos, getServos, setConfigServo, getConfigServo
 * and isNotInMotion. Outputs are written only on success (isNotInMotion's flag is cleared first,
 * so a failure reads "in motion"). One difference: a controller that answers a request with "no
 * such device" has been unplugged, and a handle never sees it again (plugged in again it is a new
 * device): that request and every later one return 1 (SERVO_ERR_OPEN) at once, without the 30
 * attempts, and kinovex_usb_present turns 0. Close it and open again, or use libkinovexWin, which
 * looks for the controller anew. A null controller returns 1. */
KINOVEX_EXT_API unsigned char kinovex_usb_set_servo(kinovex_usb* controller, unsigned char servo,
                                                    unsigned char angle, unsigned char speed);
KINOVEX_EXT_API unsigned char kinovex_usb_get_servo(kinovex_usb* controller, unsigned char servo,
                                                    unsigned char* angle, unsigned char* speed);
KINOVEX_EXT_API unsigned char kinovex_usb_set_servos(kinovex_usb* controller,
                                                     const unsigned char* angles,
                                                     const unsigned char* speeds,
                                                     unsigned char count);
KINOVEX_EXT_API unsigned char kinovex_usb_get_servos(kinovex_usb* controller, unsigned char* angles,
                                                     unsigned char* speeds, unsigned char count);
KINOVEX_EXT_API unsigned char kinovex_usb_set_config_servo(kinovex_usb* controller,
                                                           unsigned char servo, unsigned char min,
                                                           unsigned char max);
KINOVEX_EXT_API unsigned char kinovex_usb_get_config_servo(kinovex_usb* controller,
                                                           unsigned char servo, unsigned char* min,
                                                           unsigned char* max);
KINOVEX_EXT_API unsigned char kinovex_usb_is_not_in_motion(kinovex_usb* controller,
                                                           unsigned char* at_rest);

/* 1 while the open controller has not been found unplugged, else 0 (also for null). */
KINOVEX_EXT_API int kinovex_usb_present(const kinovex_usb* controller);

#ifdef __cplusplus
}
#endif

#endif
