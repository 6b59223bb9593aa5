// libusb 0.1 on Windows: libusb0.dll, loaded on first use, so that the library loads and the serial
// side works on machines without it. Each function below calls the DLL's export of the same name.
// Without the DLL, libusb finds no bus: discovery then reports no device, exactly as when the
// controller is not plugged in, and the trace (KINOVEX_DEBUG) says why once per operation, at
// usb_init. The DLL stays loaded for the life of the process.
#include "usb/libusb0.h"

#include "trace.h"

#include <windows.h>

#include <cerrno>
#include <cstddef>
#include <string>

static_assert(offsetof(struct usb_device, descriptor) == 536, "libusb0.dll's layout");
static_assert(offsetof(struct usb_bus, devices) == 528, "libusb0.dll's layout");
static_assert(sizeof(struct usb_bus) == 548, "libusb0.dll's layout");
static_assert(sizeof(struct usb_device_descriptor) == 18, "a device descriptor is 18 bytes");

namespace {

struct Entries {
    void (*init)(void) = nullptr;
    int (*findBusses)(void) = nullptr;
    int (*findDevices)(void) = nullptr;
    struct usb_bus* (*getBusses)(void) = nullptr;
    usb_dev_handle* (*open)(struct usb_device*) = nullptr;
    int (*close)(usb_dev_handle*) = nullptr;
    int (*controlMsg)(usb_dev_handle*, int, int, int, int, char*, int, int) = nullptr;
    int (*getStringSimple)(usb_dev_handle*, int, char*, size_t) = nullptr;
    char* (*strError)(void) = nullptr;
    bool loaded = false;
    std::string why; // why not, when not loaded
};

template <typename F> bool resolve(HMODULE dll, const char* name, F& entry) {
    // GetProcAddress hands back a generic function pointer; the cast restores the export's type.
    entry = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(dll, name)));
    return entry != nullptr;
}

// The system's text for a Windows error code, on one line without its closing full stop, "%1"
// standing for the DLL.
std::string systemText(DWORD code) {
    char* text = nullptr;
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string result =
        n > 0 && text != nullptr ? std::string(text, n) : "error " + std::to_string(code);
    LocalFree(text);
    for (std::size_t at; (at = result.find("%1")) != std::string::npos;) {
        result.replace(at, 2, "libusb0.dll");
    }
    for (char& c : result) {
        if (c == '\r' || c == '\n') {
            c = ' ';
        }
    }
    while (!result.empty() && (result.back() == ' ' || result.back() == '.')) {
        result.pop_back();
    }
    return result;
}

bool fileExists(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Whether a libusb0.dll is there to load, in the program's folder or the system folder: Windows
// says "module not found" also for a DLL that is there but lacks one of its own DLLs.
bool dllIsThere() {
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    if (n > 0 && n < sizeof path) {
        std::string folder(path, n);
        folder.erase(folder.find_last_of("\\/") + 1);
        if (fileExists(folder + "libusb0.dll")) {
            return true;
        }
    }
    n = GetSystemDirectoryA(path, sizeof path);
    return n > 0 && n < sizeof path && fileExists(std::string(path, n) + "\\libusb0.dll");
}

Entries load() {
    Entries e;
    // The application's folder and the system folders only: never the current folder, where a
    // planted DLL could sit. Windows without that search option falls back to the classic order.
    HMODULE dll = LoadLibraryExA("libusb0.dll", nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (dll == nullptr && GetLastError() == ERROR_INVALID_PARAMETER) {
        dll = LoadLibraryA("libusb0.dll");
    }
    if (dll == nullptr) {
        // A file that is there but is no DLL for this program (truncated, another architecture)
        // is not a missing one: say what the system says about it.
        const DWORD error = GetLastError();
        e.why = error == ERROR_MOD_NOT_FOUND && !dllIsThere()
                    ? "libusb0.dll was not found"
                    : "libusb0.dll cannot be loaded: " + systemText(error);
        return e;
    }
    bool all = resolve(dll, "usb_init", e.init) && resolve(dll, "usb_find_busses", e.findBusses) &&
               resolve(dll, "usb_find_devices", e.findDevices) &&
               resolve(dll, "usb_get_busses", e.getBusses) && resolve(dll, "usb_open", e.open) &&
               resolve(dll, "usb_close", e.close) &&
               resolve(dll, "usb_control_msg", e.controlMsg) &&
               resolve(dll, "usb_get_string_simple", e.getStringSimple) &&
               resolve(dll, "usb_strerror", e.strError);
    if (!all) {
        FreeLibrary(dll);
        Entries none;
        none.why = "libusb0.dll lacks a libusb 0.1 function";
        return none;
    }
    e.loaded = true;
    return e;
}

// Loaded once; a function-local static is initialised exactly once even with several threads.
Entries& dll() {
    static Entries entries = load();
    return entries;
}

} // namespace

extern "C" {

void usb_init(void) {
    if (dll().loaded) {
        dll().init();
    } else {
        kinovex::trace::line("usb: %s; no controller can be found", dll().why.c_str());
    }
}

int usb_find_busses(void) {
    return dll().loaded ? dll().findBusses() : -ENODEV;
}

int usb_find_devices(void) {
    return dll().loaded ? dll().findDevices() : -ENODEV;
}

struct usb_bus* usb_get_busses(void) {
    return dll().loaded ? dll().getBusses() : nullptr;
}

usb_dev_handle* usb_open(struct usb_device* dev) {
    return dll().loaded ? dll().open(dev) : nullptr;
}

int usb_close(usb_dev_handle* dev) {
    return dll().loaded ? dll().close(dev) : -ENODEV;
}

int usb_control_msg(usb_dev_handle* dev, int requesttype, int request, int value, int index,
                    char* bytes, int size, int timeout) {
    return dll().loaded
               ? dll().controlMsg(dev, requesttype, request, value, index, bytes, size, timeout)
               : -ENODEV;
}

int usb_get_string_simple(usb_dev_handle* dev, int index, char* buf, size_t buflen) {
    return dll().loaded ? dll().getStringSimple(dev, index, buf, buflen) : -ENODEV;
}

char* usb_strerror(void) {
    return dll().loaded ? dll().strError() : dll().why.data();
}

} // extern "C"
