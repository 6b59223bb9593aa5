// KinovexCommand's command-line handling with any argument vector: the tool's own program,
// over the scripted port layer and the libusb stand-in, both answering at once. Input: the
// arguments after the program name, separated by zero bytes.
#include "command_line.h"
#include "fake_libusb.h"
#include "fake_port.h"
#include "usb_identity.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // The tool prints every outcome; keep the fuzzer's own output readable.
    int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) {
        ::dup2(null, STDOUT_FILENO);
    }
    // It also writes a line to stderr for every malformed number and failed operation. libFuzzer
    // reads its flags after this call: close_fd_mask=2 silences the target's stderr while the
    // fuzzer's and the sanitizers' reports still reach the log.
    static std::vector<char*> args(*argv, *argv + *argc);
    static char closeStderr[] = "-close_fd_mask=2";
    args.push_back(closeStderr);
    args.push_back(nullptr);
    *argc = static_cast<int>(args.size()) - 1;
    *argv = args.data();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> args{"KinovexCommand"};
    std::string current;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            args.push_back(current);
            current.clear();
        } else {
            current += static_cast<char>(data[i]);
        }
    }
    args.push_back(current);
    if (args.size() > 20) {
        return -1;
    }
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    // A controller on either transport that answers every request at once; one acknowledgement
    // line serves the readers too, which decode it as a short reply.
    fakeport::reset();
    fakeport::queueInput(std::string("k\n"));
    fakeusb::reset();
    fakeusb::setBuses({{fakeusb::makeDevice(
        KINOVEX_USB_VID, KINOVEX_USB_PID, KINOVEX_USB_VENDOR_STRING, KINOVEX_USB_PRODUCT_STRING)}});

    int status = kinovex::tool::runCommandLine(static_cast<int>(args.size()), argv.data());
    std::fflush(stdout);
    // 0 carried out, 1 malformed, 2 the library failed.
    if (status < 0 || status > 2) {
        std::abort();
    }
    if (fakeport::openHandles() != 0 || fakeport::badHandleUses() != 0 ||
        fakeusb::openHandles() != 0 || fakeusb::badHandleUses() != 0) {
        std::abort();
    }
    return 0;
}
