#ifndef KINOVEX_USB_DISCOVERY_H
#define KINOVEX_USB_DISCOVERY_H

// Discovery's one walk of the buses, as data: a record for every candidate device it looked at,
// handed to the caller's sink as soon as the device is done with. The exported usbOpenDevice,
// kinovex-list and the second library (libkinovex-ext) are formatters of these records. Holds no
// lock; its callers serialise it with every other libusb user of the library.

#include "usb/libusb0.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace kinovex::discovery {

// The size of each string buffer, terminator included, as libusb 0.1's simple read fills it.
inline constexpr int kStringBufferSize = 256;
// libusb 0.1 keeps its last error text in a buffer of this size.
inline constexpr std::size_t kErrorTextSize = 1024;

enum class StringState : std::uint8_t {
    NotRead,    // discovery dropped the device before this string (or could not open it)
    Read,       // bytes hold it; a device without the string (index 0) reads as ""
    Unreadable, // both ways of reading failed; bytes are ""
};

enum Which : std::size_t { kManufacturer = 0, kProduct = 1, kSerial = 2, kStrings = 3 };

struct DeviceString {
    StringState state = StringState::NotRead;
    std::size_t length = 0;             // bytes before the terminator
    char bytes[kStringBufferSize] = {}; // zero-terminated; what the patterns were matched with
};

enum class Failure : std::uint8_t { None, Open, Manufacturer, Product, Serial };

struct DeviceRecord {
    unsigned bus = 0;    // libusb's bus folder name as a number, else the bus's place from 1
    unsigned device = 0; // libusb's device file name as a number, else its device number
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    DeviceString strings[kStrings];
    Failure failure = Failure::None;     // what the warning says failed
    char errorText[kErrorTextSize] = {}; // usb_strerror() right after the failure
    bool matched = false;
};

struct Criteria {
    int vendorID = 0; // 0: any
    const char* vendorNamePattern = nullptr;
    int productID = 0; // 0: any
    const char* productNamePattern = nullptr;
    const char* serialNamePattern = nullptr;
};

// Receives each record in walk order; the record is valid during the call only.
using RecordSink = void (*)(const DeviceRecord& record, void* context);

enum class Walk { ToFirstMatch, Whole };

// Rescans and walks the buses once. ToFirstMatch stops at the first match and stores its open
// handle through handle (null: it is closed); Whole closes every handle and visits every
// candidate. Returns the search's result (DEVICE_OK only when a handle was handed out).
int discover(const Criteria& criteria, Walk walk, usb_dev_handle** handle, RecordSink sink,
             void* context);

// The longest warning line: its words, the IDs and libusb's error text.
inline constexpr std::size_t kWarningLineSize = kErrorTextSize + 96;

// The warning line of a record with a failure, without a newline; false, with "", when nothing
// failed.
bool warningLine(const DeviceRecord& record, char (&line)[kWarningLineSize]);
// Discovery's listing line of a matched record, with its newline: the strings escaped.
void formatListing(const DeviceRecord& record, std::FILE* stream);

} // namespace kinovex::discovery

#endif
