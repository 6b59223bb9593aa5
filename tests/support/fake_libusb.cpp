/*
 * Answers the libusb 0.1 calls from one State object. usb_find_devices turns the model into linked
 * bus and device structures, usb_open accepts only devices of the newest scan and hands out a
 * handle with its own copy of the device, and the string and control calls check that handle
 * before they answer. The functions in fakeusb set up the model and the scripted results and read
 * back what was recorded. A test therefore sets the model, lets the library rescan and open, and
 * then looks at the records.
 */
#include "fake_libusb.h"

#include "fake_clock.h"
#include "os_clock.h"
#include "usb_identity.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>

// Complete only here: the library sees an opaque pointer, as with the real libusb.
struct usb_dev_handle {
    fakeusb::Device device; // copied at open, so a later model change does not touch it
    struct usb_device* libDevice = nullptr;
    int bus = -1;
    int position = -1;
    bool open = false;
};

// libusb 0.1 also exposes the list head as this global, so it has to change together with
// State::head.
struct usb_bus* usb_busses = nullptr;

namespace {

struct Place {
    int bus;
    int position;
};

// Everything the double remembers sits in this one object, so reset() can clear it by assigning a
// fresh one.
struct State {
    std::vector<fakeusb::Bus> model;
    std::function<void(int)> rescanHook;
    std::deque<fakeusb::ControlResult> queued;
    fakeusb::Responder responder;

    // Every generation of the bus list stays allocated until reset(), so a pointer the library
    // kept from an older scan never dangles; only the newest generation is reachable.
    std::vector<std::unique_ptr<usb_bus>> libBuses;
    // The struct keyword is needed here because the function usb_device hides the plain type name.
    std::vector<std::unique_ptr<struct usb_device>> libDevices;
    // Holds only the devices of the newest scan, with their zero-based place in the model;
    // usb_open refuses a pointer that is not in here.
    std::map<const struct usb_device*, Place> current;
    usb_bus* head = nullptr;

    std::vector<std::unique_ptr<usb_dev_handle>> handles; // freed only by reset(), see above
    std::vector<fakeusb::ControlCall> controlCalls;
    std::vector<fakeusb::StringCall> stringCalls;
    std::string lastError = "no error";

    int inits = 0;
    int findBusses = 0;
    int rescans = 0;
    int opens = 0;
    int failedOpens = 0;
    int badUses = 0;
};

// Built on first use, so it is ready even when called during the static initialisation of another
// file.
State& state() {
    static State s;
    return s;
}

usb_dev_handle* liveHandle(usb_dev_handle* h) {
    auto& s = state();
    // Compares addresses without following h, so a null or unknown pointer is counted as a bad use
    // instead of crashing the test.
    auto it = std::find_if(s.handles.begin(), s.handles.end(),
                           [h](const auto& p) { return p.get() == h; });
    if (it == s.handles.end() || !(*it)->open) {
        ++s.badUses;
        s.lastError = "bad device handle";
        return nullptr;
    }
    return h;
}

void rebuildBusList() {
    auto& s = state();
    s.current.clear();
    usb_bus* previousBus = nullptr;
    s.head = nullptr;
    for (std::size_t b = 0; b < s.model.size(); ++b) {
        // make_unique zero-initialises the structure, so next and devices stay null unless linked
        // below, which is what ends the lists.
        s.libBuses.push_back(std::make_unique<usb_bus>());
        usb_bus* bus = s.libBuses.back().get();
        std::snprintf(bus->dirname, sizeof bus->dirname, "%03zu", b + 1);
        bus->location = static_cast<std::uint32_t>(b + 1);
        bus->prev = previousBus;
        if (previousBus) {
            previousBus->next = bus;
        } else {
            s.head = bus;
        }
        previousBus = bus;

        struct usb_device* previousDevice = nullptr;
        for (std::size_t d = 0; d < s.model[b].size(); ++d) {
            const fakeusb::Device& m = s.model[b][d];
            s.libDevices.push_back(std::make_unique<struct usb_device>());
            struct usb_device* dev = s.libDevices.back().get();
            // Names and numbers count from 1, places from 0: the second device on the first bus
            // gets filename "002", devnum 2 and Place{0, 1}.
            std::snprintf(dev->filename, sizeof dev->filename, "%03zu", d + 1);
            dev->bus = bus;
            dev->devnum = static_cast<std::uint8_t>(d + 1);
            dev->descriptor.bLength = USB_DT_DEVICE_SIZE;
            dev->descriptor.bDescriptorType = USB_DT_DEVICE;
            dev->descriptor.bcdUSB = 0x0110;
            dev->descriptor.bMaxPacketSize0 = 8;
            dev->descriptor.idVendor = m.idVendor;
            dev->descriptor.idProduct = m.idProduct;
            dev->descriptor.iManufacturer = m.iManufacturer;
            dev->descriptor.iProduct = m.iProduct;
            dev->descriptor.iSerialNumber = m.iSerialNumber;
            dev->descriptor.bNumConfigurations = 1;
            dev->prev = previousDevice;
            if (previousDevice) {
                previousDevice->next = dev;
            } else {
                bus->devices = dev;
            }
            previousDevice = dev;
            s.current[dev] = Place{static_cast<int>(b), static_cast<int>(d)};
        }
    }
    usb_busses = s.head;
}

fakeusb::ControlResult defaultControl(const usb_dev_handle& h, const fakeusb::ControlCall& c) {
    const bool stringDescriptorRequest = c.requesttype == 0x80 &&
                                         c.request == USB_REQ_GET_DESCRIPTOR &&
                                         (c.value >> 8) == USB_DT_STRING;
    if (stringDescriptorRequest) {
        // The low byte of the value is the string index, the high byte the descriptor type: 0x0303
        // asks for string 3. Index 0 fails as well unless a test adds an entry for it.
        auto it = h.device.rawStrings.find(c.value & 0xff);
        if (it == h.device.rawStrings.end()) {
            return fakeusb::ControlResult::fail(-EPIPE);
        }
        return fakeusb::ControlResult::reply(it->second);
    }
    if (c.requesttype & USB_ENDPOINT_IN) {
        // Without the max, a negative size would become a huge vector length.
        return fakeusb::ControlResult::reply(std::vector<std::uint8_t>(std::max(c.size, 0), 0));
    }
    return fakeusb::ControlResult::ok(c.size);
}

} // namespace

namespace fakeusb {

Device makeDevice(std::uint16_t vid, std::uint16_t pid, const std::string& manufacturer,
                  const std::string& product, const std::string& serial) {
    Device d;
    d.idVendor = vid;
    d.idProduct = pid;
    const std::string* texts[] = {&manufacturer, &product, &serial};
    std::uint8_t* indices[] = {&d.iManufacturer, &d.iProduct, &d.iSerialNumber};
    for (int i = 0; i < 3; ++i) {
        // An empty text does not shift the ones after it: with only a serial number the indices
        // are 0, 0 and 3.
        if (texts[i]->empty()) {
            continue;
        }
        *indices[i] = static_cast<std::uint8_t>(i + 1);
        d.strings[i + 1] = *texts[i];
        d.rawStrings[i + 1] = stringDescriptor(*texts[i]);
    }
    return d;
}

Device controller(const std::string& serial) {
    return makeDevice(KINOVEX_USB_VID, KINOVEX_USB_PID, KINOVEX_USB_VENDOR_STRING,
                      KINOVEX_USB_PRODUCT_STRING, serial);
}

std::vector<std::uint8_t> stringDescriptor(const std::string& text) {
    // The length counts these two header bytes, so "A1" gives 6, 3, 'A', 0, '1', 0. It is a single
    // byte, so the text can have at most 126 characters (254 bytes).
    std::vector<std::uint8_t> raw{static_cast<std::uint8_t>(2 + 2 * text.size()), USB_DT_STRING};
    for (char ch : text) {
        raw.push_back(static_cast<std::uint8_t>(ch));
        raw.push_back(0);
    }
    return raw;
}

void reset() {
    // This frees every handle and device structure, so pointers obtained earlier must not be used
    // after it.
    state() = State{};
    usb_busses = nullptr;
    fakeclock::reset();
}

void setBuses(std::vector<Bus> buses) {
    state().model = std::move(buses);
}
void plugInController(const std::string& serial) {
    reset();
    setBuses({{controller(serial)}});
}
std::vector<Bus>& buses() {
    return state().model;
}
void setRescanHook(std::function<void(int)> hook) {
    state().rescanHook = std::move(hook);
}

void queueControlResults(std::vector<ControlResult> results) {
    // Appends, so results from several calls are handed out in the order they were queued.
    for (auto& r : results) {
        state().queued.push_back(std::move(r));
    }
}
void setControlResponder(Responder responder) {
    state().responder = std::move(responder);
}

const std::vector<ControlCall>& controlCalls() {
    return state().controlCalls;
}
const std::vector<StringCall>& stringCalls() {
    return state().stringCalls;
}

int initCount() {
    return state().inits;
}
int findBussesCount() {
    return state().findBusses;
}
int rescanCount() {
    return state().rescans;
}
int openCount() {
    return state().opens;
}
int failedOpenCount() {
    return state().failedOpens;
}
int badHandleUses() {
    return state().badUses;
}
int openHandles() {
    const auto& h = state().handles;
    // Closed handles stay in the list, so its size would count them too.
    return static_cast<int>(
        std::count_if(h.begin(), h.end(), [](const auto& p) { return p->open; }));
}

} // namespace fakeusb

extern "C" {

void usb_init(void) {
    ++state().inits;
}

// Only counts the call; the list is rebuilt in usb_find_devices. Both return 0 whatever changed,
// so the result tells a caller nothing about new devices.
int usb_find_busses(void) {
    ++state().findBusses;
    return 0;
}

int usb_find_devices(void) {
    auto& s = state();
    ++s.rescans;
    if (s.rescanHook) {
        s.rescanHook(s.rescans);
    }
    rebuildBusList();
    return 0;
}

struct usb_bus* usb_get_busses(void) {
    return state().head;
}

usb_dev_handle* usb_open(struct usb_device* dev) {
    auto& s = state();
    auto it = s.current.find(dev);
    if (it == s.current.end()) {
        ++s.failedOpens;
        s.lastError = "no such device";
        return nullptr;
    }
    // Settings are read from the model as it stands now, at the place noted by the last scan, so a
    // change to openable takes effect without a rescan.
    const fakeusb::Device& m = s.model[static_cast<std::size_t>(it->second.bus)]
                                      [static_cast<std::size_t>(it->second.position)];
    if (!m.openable) {
        ++s.failedOpens;
        s.lastError = m.errorText;
        return nullptr;
    }
    auto h = std::make_unique<usb_dev_handle>();
    h->device = m;
    h->libDevice = dev;
    h->bus = it->second.bus;
    h->position = it->second.position;
    h->open = true;
    ++s.opens;
    s.handles.push_back(std::move(h));
    return s.handles.back().get();
}

int usb_close(usb_dev_handle* dev) {
    if (!liveHandle(dev)) {
        return -EBADF;
    }
    // The object stays allocated, so a later use of the handle is recognised as a bad use instead
    // of reading freed memory.
    dev->open = false;
    return 0;
}

struct usb_device* usb_device(usb_dev_handle* dev) {
    return liveHandle(dev) ? dev->libDevice : nullptr;
}

int usb_get_string_simple(usb_dev_handle* dev, int index, char* buf, size_t buflen) {
    auto& s = state();
    // Recorded before the checks, so calls that are refused show up in stringCalls() too.
    s.stringCalls.push_back(fakeusb::StringCall{dev, index, buflen});
    if (!liveHandle(dev)) {
        return -EBADF;
    }
    // Also keeps buflen - 1 below from wrapping around.
    if (buflen == 0 || !buf) {
        return -EINVAL;
    }
    const fakeusb::Device& m = dev->device;
    auto text = m.strings.find(index);
    auto error = m.stringErrors.find(index);
    // A scripted error wins over a text at the same index.
    if (error == m.stringErrors.end() && text != m.strings.end()) {
        // One byte is kept for the terminator, which the result does not count: a 4-byte buffer
        // gets "kin" from "kinovex.tech", and the call returns 3.
        std::size_t n = std::min(text->second.size(), buflen - 1);
        std::memcpy(buf, text->second.data(), n);
        buf[n] = '\0';
        return static_cast<int>(n);
    }
    // A failed read leaves rubbish behind, so a caller relying on the buffer's content shows.
    std::snprintf(buf, buflen, "%s", "stale");
    s.lastError = m.errorText;
    return error != m.stringErrors.end() ? error->second : -EPIPE;
}

int usb_control_msg(usb_dev_handle* dev, int requesttype, int request, int value, int index,
                    char* bytes, int size, int timeout) {
    auto& s = state();
    fakeusb::ControlCall call;
    call.handle = dev;
    call.requesttype = requesttype;
    call.request = request;
    call.value = value;
    call.index = index;
    call.size = size;
    call.timeout = timeout;
    call.timeUs = kinovex::os::monotonicUs();
    const bool in = (requesttype & USB_ENDPOINT_IN) != 0;
    if (!in && bytes && size > 0) {
        call.out.assign(reinterpret_cast<const std::uint8_t*>(bytes),
                        reinterpret_cast<const std::uint8_t*>(bytes) + size);
    }
    // Asked once and remembered, because each failing liveHandle call raises the bad-use counter.
    const bool live = liveHandle(dev) != nullptr;
    if (live) {
        call.bus = dev->bus;
        call.device = dev->position;
    }
    s.controlCalls.push_back(call);
    // A call on a bad handle is on record, with bus and device left at -1, but uses up no queued
    // result and does not reach the responder.
    if (!live) {
        return -EBADF;
    }

    fakeusb::ControlResult result;
    if (!s.queued.empty()) {
        result = std::move(s.queued.front());
        s.queued.pop_front();
    } else if (s.responder) {
        // The responder sees the local copy, not the recorded one, so the reference stays valid
        // even if it makes calls that grow the record.
        result = s.responder(call);
    } else {
        result = defaultControl(*dev, call);
    }
    if (result.rc < 0) {
        s.lastError = dev->device.errorText;
        return result.rc;
    }
    if (in && bytes && size > 0) {
        // Limits the copy, not the result: a reply of 8 bytes to a request of size 2 copies 2
        // bytes and still returns 8.
        std::size_t n = std::min(result.in.size(), static_cast<std::size_t>(size));
        if (n > 0) {
            std::memcpy(bytes, result.in.data(), n);
        }
    }
    return result.rc;
}

char* usb_strerror(void) {
    // Successful calls leave the text as it is. The pointer leads into lastError, so it is good
    // only until the next failure or reset() replaces that string.
    return state().lastError.data();
}

} // extern "C"
