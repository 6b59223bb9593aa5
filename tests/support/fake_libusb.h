#ifndef KINOVEX_TESTS_FAKE_LIBUSB_H
#define KINOVEX_TESTS_FAKE_LIBUSB_H

// A scripted stand-in for the libusb 0.1 functions the library calls (usb_init, usb_find_busses,
// usb_find_devices, usb_get_busses, usb_open, usb_close, usb_control_msg, usb_get_string_simple,
// usb_strerror, plus usb_device). Link kinovex_fake_libusb instead of the real libusb to reach
// the failures real hardware rarely shows: a device that cannot be opened, a string that cannot be
// read, a transfer that fails a given number of times.
//
// The model is a list of buses, each a list of devices in walk order. Like the real library, the
// bus list that usb_get_busses returns is rebuilt only by a rescan (usb_find_busses followed by
// usb_find_devices); a change to the model shows after the next rescan. Every usb_control_msg call
// is recorded, and its result comes from, in this order: the queue of scripted results, the
// responder, the default behaviour (see ControlResult).
//
// Not thread-safe; every test starts with fakeusb::reset().

#include "usb/libusb0.h"

// libusb 0.1's handle-to-device lookup, which the library never calls; the double provides it for
// the tests. (<usb.h> declares it on Linux, the library's own declarations on Windows do not.)
extern "C" struct usb_device* usb_device(usb_dev_handle* dev);

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace fakeusb {

struct Device {
    std::uint16_t idVendor = 0;
    std::uint16_t idProduct = 0;
    std::uint8_t iManufacturer = 0;
    std::uint8_t iProduct = 0;
    std::uint8_t iSerialNumber = 0;

    // usb_open returns null for this device.
    bool openable = true;

    // What usb_get_string_simple reports for an index: the ASCII text (cut to the caller's
    // buffer, zero-terminated) unless the index has an error in stringErrors. An index in
    // neither map fails with -EPIPE, as a device without that string would.
    std::map<int, std::string> strings;
    std::map<int, int> stringErrors;

    // Raw reply bytes of the standard GET_DESCRIPTOR(string) request for an index, used by the
    // default control behaviour. An index without an entry fails that request with -EPIPE.
    std::map<int, std::vector<std::uint8_t>> rawStrings;

    // usb_strerror's text after a failing call on this device.
    std::string errorText = "scripted failure";
};

// A device with the three strings at indices 1, 2 and 3; an empty text leaves its index 0.
Device makeDevice(std::uint16_t vid, std::uint16_t pid, const std::string& manufacturer,
                  const std::string& product, const std::string& serial = "");

// The controller the library looks for (the build's IDs, manufacturer and product strings).
Device controller(const std::string& serial = "K1");

// The raw string descriptor of an ASCII text: bLength, 3, then UTF-16LE code units.
std::vector<std::uint8_t> stringDescriptor(const std::string& text);

using Bus = std::vector<Device>;

// One usb_control_msg call as the library made it.
struct ControlCall {
    usb_dev_handle* handle = nullptr;
    int bus = -1;    // position of the handle's device in the model, -1 for an unknown handle
    int device = -1; // position on its bus
    int requesttype = 0;
    int request = 0;
    int value = 0;
    int index = 0;
    std::vector<std::uint8_t> out; // the data stage of a host-to-device request (size bytes)
    int size = 0;
    int timeout = 0;
    std::int64_t timeUs = 0; // os::monotonicUs (the fake clock), microseconds
};

// A control result: rc is returned to the caller; for a device-to-host request with rc >= 0,
// the first min(in.size(), size) bytes of in are copied into the caller's buffer.
// Default behaviour without queue or responder: a GET_DESCRIPTOR(string) request is answered from
// the device's rawStrings; any other request succeeds with rc = size (IN data zero-filled).
struct ControlResult {
    int rc = 0;
    std::vector<std::uint8_t> in;

    static ControlResult fail(int error) { return {error, {}}; }
    static ControlResult ok(int transferred) { return {transferred, {}}; }
    static ControlResult reply(std::vector<std::uint8_t> bytes) {
        int n = static_cast<int>(bytes.size());
        return {n, std::move(bytes)};
    }
};

using Responder = std::function<ControlResult(const ControlCall&)>;

// One usb_get_string_simple call.
struct StringCall {
    usb_dev_handle* handle = nullptr;
    int index = 0;
    std::size_t buflen = 0;
};

// Clears the model, the records, the counters, the queue, the responder and the rescan hook.
void reset();

// Replaces the model; shows after the next rescan.
void setBuses(std::vector<Bus> buses);
// reset(), then the controller as the only device, on the only bus.
void plugInController(const std::string& serial = "K1");
// The model itself, for changes between calls (shows after the next rescan).
std::vector<Bus>& buses();

// Called at the start of every usb_find_devices with the rescan's number (1 for the first), before
// the bus list is rebuilt: a test can change the model there, e.g. plug a device in at scan 3.
void setRescanHook(std::function<void(int scan)> hook);

// Results handed out, in order, to the next usb_control_msg calls before the responder is asked.
void queueControlResults(std::vector<ControlResult> results);
void setControlResponder(Responder responder);

const std::vector<ControlCall>& controlCalls();
const std::vector<StringCall>& stringCalls();

int initCount();       // usb_init calls
int findBussesCount(); // usb_find_busses calls
int rescanCount();     // usb_find_devices calls
int openCount();       // successful usb_open calls
int failedOpenCount(); // usb_open calls that returned null
int openHandles();     // handles opened and not yet closed
int badHandleUses();   // calls with a handle that is null, unknown or already closed

} // namespace fakeusb

#endif
