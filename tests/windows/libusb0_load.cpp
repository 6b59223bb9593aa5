// Prints why libusb0.dll was not loaded, as the trace and usb_strerror say it: the Windows tests
// run this program from a folder with a junk libusb0.dll beside it and from one without any.
#include "usb/libusb0.h"

#include <cstdio>
#include <cstdlib>

int main() {
    _putenv("KINOVEX_DEBUG=1");
    usb_init(); // the trace line, on standard error
    std::printf("usb_find_busses: %d\nusb_strerror: %s\n", usb_find_busses(), usb_strerror());
    return 0;
}
