#include "usb_frontend.h"

#include "usb_identity.h"

// <sys/ioctl.h> must come before the usbdevfs header.
#include <sys/ioctl.h>

#include <linux/usbdevice_fs.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

extern char** environ;

namespace kinovex::sim {
namespace {

constexpr unsigned kBus = 1;
constexpr unsigned kFirstDeviceNumber = 2; // 1 is the root hub's on a real bus

std::string threeDigits(unsigned n) {
    char text[8];
    std::snprintf(text, sizeof text, "%03u", n);
    return text;
}

std::string busFolder() {
    return "/dev/bus/usb/" + threeDigits(kBus);
}

// A testbed device: a sysfs entry, and the node file whose content libusb reads as descriptors.
std::string deviceDescription(unsigned deviceNumber, unsigned port,
                              const std::vector<std::uint8_t>& descriptors) {
    std::string node;
    char b[3];
    for (auto v : descriptors) {
        std::snprintf(b, sizeof b, "%02X", v); // umockdev reads upper-case hex only
        node += b;
    }
    char product[32];
    std::snprintf(product, sizeof product, "%x/%x/100", KINOVEX_USB_VID, KINOVEX_USB_PID);
    const std::string devnode = busFolder() + "/" + threeDigits(deviceNumber);
    return "P: /devices/pci0000:00/0000:00:14.0/usb" + std::to_string(kBus) + "/" +
           std::to_string(kBus) + "-" + std::to_string(port) + "\n" + "N: " + devnode.substr(5) +
           "=" + node + "\n" + "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DEVNAME=" + devnode +
           "\nE: BUSNUM=" + threeDigits(kBus) + "\nE: DEVNUM=" + threeDigits(deviceNumber) +
           "\nE: PRODUCT=" + product + "\n";
}

// The entries of a folder in the order readdir returns them.
std::vector<std::string> listed(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
                names.emplace_back(entry->d_name);
            }
        }
        ::closedir(dir);
    }
    return names;
}

// Device numbers for count controllers that readdir will list in ascending order, so that bus
// order and device numbers agree: the smallest such numbers, found by listing a folder of empty
// files with every candidate's name on the same file system. Where no such numbers exist (a file
// system that lists the newest first), 2, 3, 4 and so on.
std::vector<unsigned> deviceNumbersFor(std::size_t count, const std::string& probe) {
    constexpr unsigned kLast = 127;
    std::vector<unsigned> fallback;
    for (std::size_t i = 0; i < count; ++i) {
        fallback.push_back(kFirstDeviceNumber + static_cast<unsigned>(i));
    }
    if (count < 2 || count > kLast - kFirstDeviceNumber + 1 || ::mkdir(probe.c_str(), 0700) != 0) {
        return fallback;
    }
    for (unsigned n = kFirstDeviceNumber; n <= kLast; ++n) {
        std::ofstream(probe + "/" + threeDigits(n));
    }
    std::vector<std::size_t> rank(kLast + 1, 0);
    std::size_t place = 0;
    for (const std::string& name : listed(probe)) {
        rank[std::strtoul(name.c_str(), nullptr, 10) % (kLast + 1)] = ++place;
    }
    removeTree(probe);
    if (place != kLast - kFirstDeviceNumber + 1) {
        return fallback;
    }
    // longest[n]: the longest run of numbers from n upward that readdir lists in ascending order.
    std::vector<std::size_t> longest(kLast + 2, 0);
    for (unsigned n = kLast; n >= kFirstDeviceNumber; --n) {
        longest[n] = 1;
        for (unsigned m = n + 1; m <= kLast; ++m) {
            if (rank[m] > rank[n]) {
                longest[n] = std::max(longest[n], longest[m] + 1);
            }
        }
    }
    std::vector<unsigned> numbers;
    unsigned previous = 0;
    for (std::size_t left = count; left > 0; --left) {
        unsigned n = previous + 1 < kFirstDeviceNumber ? kFirstDeviceNumber : previous + 1;
        while (n <= kLast && (longest[n] < left || (previous != 0 && rank[n] < rank[previous]))) {
            ++n;
        }
        if (n > kLast) {
            return fallback;
        }
        numbers.push_back(n);
        previous = n;
    }
    return numbers;
}

// umockdev answers a node's ioctls on a socket in the testbed.
std::string socketOf(const std::string& root, const std::string& devnode) {
    return root + "/ioctl" + devnode;
}

// A socket path too long leaves the device silently unreachable: refuse it. sockaddr_un holds
// 107 characters, but umockdev's preload reaches no socket whose path has more than 106
// (measured with umockdev 0.17).
constexpr std::size_t kLongestSocketPath = sizeof(sockaddr_un::sun_path) - 2;

bool socketPathFits(const std::string& socket, std::string& error) {
    if (socket.size() <= kLongestSocketPath) {
        return true;
    }
    error = "TMPDIR is too long for the emulated device: its socket " + socket + " would have " +
            std::to_string(socket.size()) + " characters, more than the " +
            std::to_string(kLongestSocketPath) + " that umockdev can reach; use a shorter TMPDIR";
    return false;
}

std::string joined(const char* existing, const std::string& add, bool addFirst) {
    if (existing == nullptr || *existing == '\0') {
        return add;
    }
    return addFirst ? add + ":" + existing : std::string(existing) + ":" + add;
}

// KINOVEX_COM followed by a number: the variables that name the library's serial ports.
bool namesSerialPort(const std::string& name) {
    const std::string prefix = "KINOVEX_COM";
    return name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
           name.find_first_not_of("0123456789", prefix.size()) == std::string::npos;
}

} // namespace

UsbFrontend::UsbFrontend(const SimOptions& options) : options_(options) {}

UsbFrontend::~UsbFrontend() = default;

bool UsbFrontend::open(std::string& error) {
    if (!options_.logPath.empty()) {
        log_.reset(std::fopen(options_.logPath.c_str(), "ae"));
        if (!log_) {
            error = "cannot open log " + options_.logPath + ": " + std::strerror(errno);
            return false;
        }
    }
    if (!folder_.create(error) || !linkSerialPorts(error)) {
        return false;
    }
    // umockdev makes its testbed "umockdev.XXXXXX" under TMPDIR; the command's temporary files
    // go there as well.
    const std::string longestNode = busFolder() + "/127";
    if (!options_.absent &&
        !socketPathFits(socketOf(folder_.path() + "/umockdev.XXXXXX", longestNode), error)) {
        return false;
    }
    g_setenv("TMPDIR", folder_.path().c_str(), TRUE);
    testbed_.reset(umockdev_testbed_new());
    handler_.reset(umockdev_ioctl_base_new());
    g_signal_connect(handler_.get(), "handle-ioctl", G_CALLBACK(onIoctl), this);
    root_ = GCharHolder(umockdev_testbed_get_root_dir(testbed_.get())).get();
    if (options_.absent) {
        // An empty bus folder: libusb finds the testbed's empty device tree, never the
        // machine's own devices.
        const std::string bus = root_ + "/dev/bus/usb";
        g_mkdir_with_parents(bus.c_str(), 0755);
        return true;
    }
    return plugIn(error);
}

// libusb 0.1 walks a bus folder in the order readdir returns its entries, which need not follow
// the names or the creation (ext4 returns them in the order of a hash of the name). So the nodes
// are made first, with numbers chosen to be listed in ascending order where the file system
// allows, and the controllers are then given to them in the order readdir lists them.
bool UsbFrontend::plugIn(std::string& error) {
    const std::size_t count = options_.serialNumbers.size();
    const std::vector<unsigned> numbers = deviceNumbersFor(count, folder_.path() + "/bus-order");
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned number = numbers[i];
        const UsbController provisional(options_, options_.serialNumbers[i], kBus, number);
        const std::string devnode = busFolder() + "/" + threeDigits(number);
        const std::string socket = socketOf(root_, devnode);
        GErrorHolder failure;
        if (!umockdev_testbed_add_from_string(
                testbed_.get(),
                deviceDescription(number, static_cast<unsigned>(i) + 1, provisional.descriptors())
                    .c_str(),
                failure.out()) ||
            !umockdev_testbed_attach_ioctl(testbed_.get(), devnode.c_str(), handler_.get(),
                                           failure.out())) {
            error = std::string("cannot set up the emulated device: ") + failure.message();
            return false;
        }
        struct stat info {};
        if (::stat(socket.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) {
            error = "cannot set up the emulated device: umockdev made no socket " + socket;
            return false;
        }
    }
    const std::vector<std::string> order = listed(root_ + busFolder());
    if (order.size() != count) {
        error = "cannot set up the emulated devices: " + std::to_string(order.size()) + " of " +
                std::to_string(count) + " in " + root_ + busFolder();
        return false;
    }
    for (std::size_t k = 0; k < count; ++k) {
        const unsigned number = static_cast<unsigned>(std::strtoul(order[k].c_str(), nullptr, 10));
        controllers_.push_back(
            std::make_unique<UsbController>(options_, options_.serialNumbers[k], kBus, number));
        nodes_.push_back(busFolder() + "/" + order[k]);
        const std::vector<std::uint8_t> bytes = controllers_.back()->descriptors();
        std::ofstream node(root_ + nodes_.back(), std::ios::binary | std::ios::trunc);
        node.write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        if (!node) {
            error = "cannot write " + root_ + nodes_.back();
            return false;
        }
    }
    return true;
}

// umockdev's preload redirects every path under /dev into the testbed, where no serial port
// exists. The command gets, for each serial port variable naming a path under /dev, a link in our
// folder instead: the link's path is outside /dev, and the kernel resolves it to the real device.
bool UsbFrontend::linkSerialPorts(std::string& error) {
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string variable = *entry;
        const std::size_t equals = variable.find('=');
        if (equals == std::string::npos || !namesSerialPort(variable.substr(0, equals)) ||
            variable.compare(equals + 1, 5, "/dev/") != 0) {
            continue;
        }
        const std::string name = variable.substr(0, equals);
        const std::string link = folder_.path() + "/" + name;
        if (::symlink(variable.c_str() + equals + 1, link.c_str()) != 0) {
            error = "cannot link " + link + " to " + variable.substr(equals + 1) + ": " +
                    std::strerror(errno);
            return false;
        }
        serialPortLinks_.emplace_back(name, link);
    }
    return true;
}

Environment UsbFrontend::environment() const {
    Environment env = {
        {"UMOCKDEV_DIR", root_},
        {"TMPDIR", folder_.path()},
        {"LD_PRELOAD", joined(std::getenv("LD_PRELOAD"), "libumockdev-preload.so.0", true)},
        // The preload comes first, before a sanitizer runtime the command may carry.
        {"ASAN_OPTIONS", joined(std::getenv("ASAN_OPTIONS"), "verify_asan_link_order=0", false)},
    };
    env.insert(env.end(), serialPortLinks_.begin(), serialPortLinks_.end());
    return env;
}

void UsbFrontend::step(int maxWaitMs) {
    GMainContext* context = g_main_context_default();
    if (!g_main_context_acquire(context)) {
        g_usleep(static_cast<gulong>(maxWaitMs) * 1000); // never spin while another thread owns it
        return;
    }
    gint priority = 0;
    g_main_context_prepare(context, &priority);
    std::vector<GPollFD> fds(8);
    gint timeout = 0;
    gint n = 0;
    while ((n = g_main_context_query(context, priority, &timeout, fds.data(),
                                     static_cast<gint>(fds.size()))) >
           static_cast<gint>(fds.size())) {
        fds.resize(static_cast<std::size_t>(n));
    }
    if (timeout < 0 || timeout > maxWaitMs) {
        timeout = maxWaitMs;
    }
    g_poll(fds.data(), static_cast<guint>(n), timeout);
    g_main_context_check(context, priority, fds.data(), n);
    g_main_context_dispatch(context);
    g_main_context_release(context);
}

// Off the bus: libusb 0.1 finds devices by their node files, and a handle opened before keeps
// reaching the handler, which answers ENODEV. (Removing the testbed's device would leave the node
// behind and cut the handles off the handler.)
void UsbFrontend::unplug(const UsbController& controller) {
    for (std::size_t k = 0; k < nodes_.size(); ++k) {
        if (controllers_[k].get() == &controller) {
            std::remove((root_ + nodes_[k]).c_str());
        }
    }
}

UsbController* UsbFrontend::controllerAt(const char* devnode) {
    for (std::size_t k = 0; k < nodes_.size(); ++k) {
        if (devnode != nullptr && nodes_[k] == devnode) {
            return controllers_[k].get();
        }
    }
    return nullptr;
}

void UsbFrontend::controlTransfer(UsbController& controller, UMockdevIoctlClient* client) {
    GErrorHolder failure;
    GObjectHolder<UMockdevIoctlData> ctrl(umockdev_ioctl_data_resolve(
        umockdev_ioctl_client_get_arg(client), 0, sizeof(usbdevfs_ctrltransfer), failure.out()));
    if (!ctrl) {
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return;
    }
    usbdevfs_ctrltransfer raw;
    std::memcpy(&raw, ctrl->data, sizeof raw);
    const Setup setup{raw.bRequestType, raw.bRequest, raw.wValue, raw.wIndex, raw.wLength};

    GObjectHolder<UMockdevIoctlData> data;
    if (setup.length > 0) {
        data.reset(umockdev_ioctl_data_resolve(ctrl.get(), offsetof(usbdevfs_ctrltransfer, data),
                                               setup.length, failure.out()));
        if (!data) {
            umockdev_ioctl_client_complete(client, -1, EFAULT);
            return;
        }
    }
    const bool in = (setup.requestType & 0x80) != 0;
    std::vector<std::uint8_t> out;
    if (!in && data) {
        out.assign(data->data, data->data + setup.length);
    }
    const bool wasPlugged = !controller.unplugged();
    const Reply reply = controller.transfer(setup, out, log_.get());
    if (wasPlugged && controller.unplugged()) {
        unplug(controller);
    }
    if (reply.error != 0) {
        umockdev_ioctl_client_complete(client, -1, reply.error);
        return;
    }
    if (!reply.in.empty()) {
        std::memcpy(data->data, reply.in.data(), reply.in.size());
    }
    umockdev_ioctl_client_complete(client, static_cast<glong>(in ? reply.in.size() : out.size()),
                                   0);
}

gboolean UsbFrontend::onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
    auto& frontend = *static_cast<UsbFrontend*>(self);
    UsbController* controller = frontend.controllerAt(umockdev_ioctl_client_get_devnode(client));
    if (controller == nullptr) {
        return FALSE;
    }
    switch (umockdev_ioctl_client_get_request(client)) {
    case USBDEVFS_CONTROL:
        frontend.controlTransfer(*controller, client);
        return TRUE;
    case USBDEVFS_CONNECTINFO: {
        GErrorHolder failure;
        GObjectHolder<UMockdevIoctlData> info(umockdev_ioctl_data_resolve(
            umockdev_ioctl_client_get_arg(client), 0, sizeof(usbdevfs_connectinfo), failure.out()));
        if (!info) {
            umockdev_ioctl_client_complete(client, -1, EFAULT);
            return TRUE;
        }
        usbdevfs_connectinfo connection{};
        connection.devnum = controller->deviceNumber();
        connection.slow = 0;
        std::memcpy(info->data, &connection, sizeof connection);
        umockdev_ioctl_client_complete(client, 0, 0);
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

} // namespace kinovex::sim
