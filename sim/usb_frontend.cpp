// The emulated USB controller: a umockdev testbed holding one device node, whose control
// transfers are answered here from the firmware model while the child program runs with the
// umockdev preload and talks to it through the real libusb.
#include "usb_frontend.h"

#include "firmware.h"
#include "options.h"
#include "protocol.h"
#include "usb_identity.h"

#include <glib-unix.h>
#include <umockdev.h>

// <sys/ioctl.h> must come before the usbdevfs header.
#include <sys/ioctl.h>

#include <linux/usbdevice_fs.h>

#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ftw.h>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace kinovex::sim {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr const char* kSysPath = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1";
constexpr const char* kDevNode = "/dev/bus/usb/001/002";
constexpr unsigned kDevNum = 2;

// String descriptor indices of the device descriptor.
constexpr std::uint8_t kManufacturerIndex = 1;
constexpr std::uint8_t kProductIndex = 2;
constexpr std::uint8_t kSerialIndex = 3;

constexpr std::uint8_t lo(unsigned v) {
    return static_cast<std::uint8_t>(v & 0xFF);
}
constexpr std::uint8_t hi(unsigned v) {
    return static_cast<std::uint8_t>((v >> 8) & 0xFF);
}

Bytes deviceDescriptor(bool hasSerial) {
    return {18,
            1,
            lo(0x0110),
            hi(0x0110),
            0xFF,
            0,
            0,
            8,
            lo(KINOVEX_USB_VID),
            hi(KINOVEX_USB_VID),
            lo(KINOVEX_USB_PID),
            hi(KINOVEX_USB_PID),
            lo(0x0100),
            hi(0x0100),
            kManufacturerIndex,
            kProductIndex,
            static_cast<std::uint8_t>(hasSerial ? kSerialIndex : 0),
            1};
}

// One configuration with one interface and no endpoints besides the control pipe.
Bytes configurationDescriptor() {
    return {9, 2, 18, 0, 1, 1,    0, 0x80, 50, // configuration, bus powered, 100 mA
            9, 4, 0,  0, 0, 0xFF, 0, 0,    0}; // interface 0, vendor class
}

Bytes stringDescriptor(const std::string& text) {
    // bLength is one byte; libusb 0.1 also reads it as signed, so keep under 128.
    const std::size_t chars = std::min<std::size_t>(text.size(), 62);
    Bytes d{static_cast<std::uint8_t>(2 + 2 * chars), 3};
    for (std::size_t i = 0; i < chars; ++i) {
        d.push_back(static_cast<std::uint8_t>(text[i]));
        d.push_back(0);
    }
    return d;
}

std::string hex(const Bytes& bytes) {
    std::string s;
    char b[4];
    for (auto v : bytes) {
        std::snprintf(b, sizeof b, "%02x", v);
        if (!s.empty())
            s += ' ';
        s += b;
    }
    return s;
}

struct Emulation {
    Emulation(const SimOptions& o, Firmware& f) : options(o), fw(f) {}
    const SimOptions& options;
    Firmware& fw;
    std::FILE* log = nullptr;
    Bytes device;
    Bytes configuration;
    std::string manufacturer;
    std::string serial;
    unsigned vendorTransfers = 0;
    std::chrono::steady_clock::time_point lastRequest = std::chrono::steady_clock::now();
    GMainLoop* loop = nullptr;
    GPid child = 0;
    int childStatus = 0;
};

// The reply for a request, or an errno to fail the transfer with.
struct Answer {
    int error = 0;
    Bytes in; // device-to-host data
    static Answer stall() { return {EPIPE, {}}; }
};

Answer standardRequest(const Emulation& e, const usbdevfs_ctrltransfer& setup) {
    constexpr std::uint8_t kGetDescriptor = 6;
    if (setup.bRequestType != 0x80 || setup.bRequest != kGetDescriptor)
        return Answer::stall();
    const unsigned type = setup.wValue >> 8, index = setup.wValue & 0xFF;
    switch (type) {
    case 1:
        return {0, e.device};
    case 2:
        return index == 0 ? Answer{0, e.configuration} : Answer::stall();
    case 3:
        switch (index) {
        case 0:
            return {0, {4, 3, lo(0x0409), hi(0x0409)}}; // English (United States) only
        case kManufacturerIndex:
            return {0, stringDescriptor(e.manufacturer)};
        case kProductIndex:
            return {0, stringDescriptor(KINOVEX_USB_PRODUCT_STRING)};
        case kSerialIndex:
            if (!e.serial.empty())
                return {0, stringDescriptor(e.serial)};
            break;
        }
        break;
    }
    return Answer::stall();
}

// The seven vendor requests. Speeds travel raw, already inverted by the host, which is also how
// the firmware keeps them. A request the firmware refuses (a servo it does not have, a count
// above its servos, limits the wrong way round) stalls.
Answer vendorRequest(Emulation& e, const usbdevfs_ctrltransfer& setup, const Bytes& out) {
    Firmware& fw = e.fw;
    const bool in = (setup.bRequestType & 0x80) != 0;
    const unsigned length = setup.wLength;
    auto reading = [&](std::optional<Firmware::Reading> r) {
        if (!r)
            return Answer::stall();
        return Answer{0, {r->first, r->second}};
    };
    switch (setup.bRequest) {
    case protocol::kSetServo:
        if (in || length < 3 || !fw.setServo(out[0], out[1], out[2]))
            return Answer::stall();
        return {};
    case protocol::kSetConfig:
        if (in || length < 3 || !fw.setConfig(out[0], out[1], out[2]))
            return Answer::stall();
        return {};
    case protocol::kSetAll:
        if (in || length % 2 != 0 || !fw.setAll(out.data(), out.data() + length / 2, length / 2))
            return Answer::stall();
        return {};
    case protocol::kGetServo:
        return in ? reading(fw.getServo(setup.wValue)) : Answer::stall();
    case protocol::kGetConfig:
        return in ? reading(fw.getConfig(setup.wValue)) : Answer::stall();
    case protocol::kGetAll: {
        const unsigned n = length / 2;
        if (!in || length % 2 != 0 || n > fw.servoCount())
            return Answer::stall();
        Bytes angles, speeds;
        fw.getAll(angles, speeds);
        Answer a;
        a.in.assign(angles.begin(), angles.begin() + n);
        a.in.insert(a.in.end(), speeds.begin(), speeds.begin() + n);
        return a;
    }
    case protocol::kAtRest:
        return in ? Answer{0, {static_cast<std::uint8_t>(fw.atRest() ? 1 : 0)}} : Answer::stall();
    }
    return Answer::stall();
}

// Lets simulated motion follow the wall clock between requests.
void advanceFirmware(Emulation& e) {
    const auto now = std::chrono::steady_clock::now();
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now - e.lastRequest).count();
    if (ms > 0) {
        e.fw.advance(static_cast<unsigned>(ms));
        e.lastRequest += std::chrono::milliseconds(ms);
    }
}

void logTransfer(const Emulation& e, const usbdevfs_ctrltransfer& setup, const Bytes& out,
                 const Answer& answer, std::size_t sent) {
    if (!e.log)
        return;
    std::fprintf(e.log,
                 "bmRequestType=0x%02x bRequest=0x%02x wValue=0x%04x wIndex=0x%04x wLength=%u",
                 setup.bRequestType, setup.bRequest, setup.wValue, setup.wIndex, setup.wLength);
    if (!out.empty())
        std::fprintf(e.log, " out: %s", hex(out).c_str());
    if (answer.error != 0) {
        std::fprintf(e.log, " -> error %s\n", std::strerror(answer.error));
    } else {
        const Bytes shown(answer.in.begin(), answer.in.begin() + static_cast<long>(sent));
        if (!shown.empty())
            std::fprintf(e.log, " in: %s", hex(shown).c_str());
        std::fprintf(e.log, " -> %zu\n", (setup.bRequestType & 0x80) ? sent : out.size());
    }
    std::fflush(e.log);
}

gboolean controlTransfer(Emulation& e, UMockdevIoctlClient* client) {
    GError* error = nullptr;
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    UMockdevIoctlData* ctrl =
        umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_ctrltransfer), &error);
    if (!ctrl) {
        g_clear_error(&error);
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return TRUE;
    }
    usbdevfs_ctrltransfer setup;
    std::memcpy(&setup, ctrl->data, sizeof setup);

    UMockdevIoctlData* data = nullptr;
    if (setup.wLength > 0) {
        data = umockdev_ioctl_data_resolve(ctrl, offsetof(usbdevfs_ctrltransfer, data),
                                           setup.wLength, &error);
        if (!data) {
            g_clear_error(&error);
            g_object_unref(ctrl);
            umockdev_ioctl_client_complete(client, -1, EFAULT);
            return TRUE;
        }
    }
    const bool in = (setup.bRequestType & 0x80) != 0;
    Bytes out;
    if (!in && data)
        out.assign(data->data, data->data + setup.wLength);

    Answer answer;
    const bool vendor = (setup.bRequestType & 0x60) == 0x40;
    if (vendor) {
        ++e.vendorTransfers;
        advanceFirmware(e);
        if (e.options.stall || e.vendorTransfers <= e.options.failFirst ||
            (e.options.failEvery != 0 && e.vendorTransfers % e.options.failEvery == 0))
            answer = Answer::stall();
        else
            answer = vendorRequest(e, setup, out);
    } else {
        answer = standardRequest(e, setup);
    }

    std::size_t sent = 0;
    if (answer.error == 0 && in) {
        sent = std::min<std::size_t>(answer.in.size(), setup.wLength);
        if (sent > 0)
            std::memcpy(data->data, answer.in.data(), sent);
    }
    logTransfer(e, setup, out, answer, sent);
    if (answer.error != 0)
        umockdev_ioctl_client_complete(client, -1, answer.error);
    else
        umockdev_ioctl_client_complete(client, static_cast<glong>(in ? sent : out.size()), 0);
    if (data)
        g_object_unref(data);
    g_object_unref(ctrl);
    return TRUE;
}

gboolean onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
    auto& e = *static_cast<Emulation*>(self);
    switch (umockdev_ioctl_client_get_request(client)) {
    case USBDEVFS_CONTROL:
        return controlTransfer(e, client);
    case USBDEVFS_CONNECTINFO: {
        GError* error = nullptr;
        UMockdevIoctlData* info = umockdev_ioctl_data_resolve(
            umockdev_ioctl_client_get_arg(client), 0, sizeof(usbdevfs_connectinfo), &error);
        if (!info) {
            g_clear_error(&error);
            umockdev_ioctl_client_complete(client, -1, EFAULT);
            return TRUE;
        }
        usbdevfs_connectinfo ci{};
        ci.devnum = kDevNum;
        ci.slow = 0;
        std::memcpy(info->data, &ci, sizeof ci);
        umockdev_ioctl_client_complete(client, 0, 0);
        g_object_unref(info);
        return TRUE;
    }
    case USBDEVFS_IOCTL:
        // The hub-port query: this device is no hub.
        umockdev_ioctl_client_complete(client, -1, ENOSYS);
        return TRUE;
    default:
        return FALSE;
    }
}

std::string testbedDescription(const Emulation& e) {
    Bytes raw = e.device;
    raw.insert(raw.end(), e.configuration.begin(), e.configuration.end());
    std::string node;
    char b[3];
    for (auto v : raw) {
        std::snprintf(b, sizeof b, "%02X", v); // umockdev reads upper-case hex only
        node += b;
    }
    char ids[64];
    std::snprintf(ids, sizeof ids, "%x/%x/100", KINOVEX_USB_VID, KINOVEX_USB_PID);
    return std::string("P: ") + (kSysPath + 4) + "\n" + "N: " + (kDevNode + 5) + "=" + node + "\n" +
           "E: SUBSYSTEM=usb\n" + "E: DEVTYPE=usb_device\n" + "E: DEVNAME=" + kDevNode + "\n" +
           "E: BUSNUM=001\nE: DEVNUM=002\nE: PRODUCT=" + ids + "\n";
}

int removeEntry(const char* path, const struct stat*, int, FTW*) {
    return std::remove(path);
}

// A folder of our own for umockdev's testbed and the child's temporary files, gone at exit.
class TempDir {
  public:
    TempDir() {
        const char* base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/kinovex-sim.XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data()))
            path_ = buf.data();
    }
    ~TempDir() {
        if (!path_.empty())
            nftw(path_.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

std::string joined(const char* existing, const std::string& add, bool addFirst) {
    if (!existing || !*existing)
        return add;
    return addFirst ? add + ":" + existing : std::string(existing) + ":" + add;
}

void onChildExit(GPid pid, gint status, gpointer self) {
    auto& e = *static_cast<Emulation*>(self);
    e.childStatus = status;
    g_spawn_close_pid(pid);
    e.child = 0;
    g_main_loop_quit(e.loop);
}

// Passes a termination request on to the child; the emulation ends when the child does.
gboolean forwardSignal(gpointer data) {
    auto* e = static_cast<std::pair<Emulation*, int>*>(data);
    if (e->first->child > 0)
        kill(e->first->child, e->second);
    return G_SOURCE_CONTINUE;
}

int exitCodeOf(int status) {
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return 1;
}

} // namespace

int runUsb(const SimOptions& options, Firmware& fw, char** childArgv) {
    if (!childArgv || !childArgv[0]) {
        std::fputs("kinovex-sim usb: no command to run (kinovex-sim usb [options] -- COMMAND...)\n",
                   stderr);
        return 2;
    }
    Emulation e(options, fw);
    e.manufacturer = options.manufacturer.empty() ? std::string(KINOVEX_USB_VENDOR_STRING)
                                                  : options.manufacturer;
    e.serial = options.serialNumber;
    e.device = deviceDescriptor(!e.serial.empty());
    e.configuration = configurationDescriptor();
    if (!options.logPath.empty()) {
        e.log = std::fopen(options.logPath.c_str(), "a");
        if (!e.log) {
            std::fprintf(stderr, "kinovex-sim usb: cannot write %s: %s\n", options.logPath.c_str(),
                         std::strerror(errno));
            return 2;
        }
    }

    int result = 2;
    {
        TempDir tmp;
        if (tmp.path().empty()) {
            std::perror("kinovex-sim usb: cannot create a temporary folder");
            if (e.log)
                std::fclose(e.log);
            return 2;
        }
        // umockdev puts its testbed under TMPDIR; the child inherits the folder as well.
        g_setenv("TMPDIR", tmp.path().c_str(), TRUE);

        UMockdevTestbed* testbed = umockdev_testbed_new();
        UMockdevIoctlBase* handler = umockdev_ioctl_base_new();
        g_signal_connect(handler, "handle-ioctl", G_CALLBACK(onIoctl), &e);
        GError* error = nullptr;
        gchar* root = umockdev_testbed_get_root_dir(testbed);
        bool ready = true;
        if (options.absent) {
            // An empty bus folder: libusb finds the testbed's (empty) device tree, never the
            // machine's own devices.
            gchar* bus = g_build_filename(root, "dev", "bus", "usb", nullptr);
            g_mkdir_with_parents(bus, 0755);
            g_free(bus);
        } else if (!umockdev_testbed_add_from_string(testbed, testbedDescription(e).c_str(),
                                                     &error) ||
                   !umockdev_testbed_attach_ioctl(testbed, kDevNode, handler, &error)) {
            std::fprintf(stderr, "kinovex-sim usb: cannot set up the emulated device: %s\n",
                         error ? error->message : "unknown error");
            g_clear_error(&error);
            ready = false;
        }

        if (ready) {
            gchar** env = g_get_environ();
            env = g_environ_setenv(env, "UMOCKDEV_DIR", root, TRUE);
            env = g_environ_setenv(
                env, "LD_PRELOAD",
                joined(g_environ_getenv(env, "LD_PRELOAD"), "libumockdev-preload.so.0", true)
                    .c_str(),
                TRUE);
            // The preload must come first, before a sanitizer runtime the child may carry.
            env = g_environ_setenv(
                env, "ASAN_OPTIONS",
                joined(g_environ_getenv(env, "ASAN_OPTIONS"), "verify_asan_link_order=0", false)
                    .c_str(),
                TRUE);

            e.loop = g_main_loop_new(nullptr, FALSE);
            GPid pid = 0;
            if (g_spawn_async(nullptr, childArgv, env,
                              static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH |
                                                       G_SPAWN_DO_NOT_REAP_CHILD |
                                                       G_SPAWN_CHILD_INHERITS_STDIN),
                              nullptr, nullptr, &pid, &error)) {
                e.child = pid;
                g_child_watch_add(pid, onChildExit, &e);
                std::pair<Emulation*, int> term{&e, SIGTERM}, intr{&e, SIGINT}, hup{&e, SIGHUP};
                const guint sources[] = {g_unix_signal_add(SIGTERM, forwardSignal, &term),
                                         g_unix_signal_add(SIGINT, forwardSignal, &intr),
                                         g_unix_signal_add(SIGHUP, forwardSignal, &hup)};
                g_main_loop_run(e.loop);
                for (guint s : sources)
                    g_source_remove(s);
                result = exitCodeOf(e.childStatus);
            } else {
                std::fprintf(stderr, "kinovex-sim usb: cannot run %s: %s\n", childArgv[0],
                             error ? error->message : "unknown error");
                g_clear_error(&error);
                result = 127;
            }
            g_main_loop_unref(e.loop);
            g_strfreev(env);
        }
        g_free(root);
        g_object_unref(handler);
        g_object_unref(testbed);
    }
    if (e.log)
        std::fclose(e.log);
    return result;
}

} // namespace kinovex::sim
