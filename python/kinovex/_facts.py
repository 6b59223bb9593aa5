"""The project's facts, generated from cmake/Facts.cmake: edit that, not this file.

`cmake --install` writes this build's copy (its manufacturer string); the copy in the source tree
holds the defaults.
"""

#: The controller's USB identity.
USB_VENDOR_ID = 0x16C0
USB_PRODUCT_ID = 0x05DC
USB_MANUFACTURER = "kinovex.tech"
USB_PRODUCT = "Kavolid"

#: Servos one all-servo call carries, and the serial ports the library maps (index 0 to 15).
MAX_SERVOS_UART = 31
MAX_SERVOS_USB = 127
SERIAL_PORTS = 16

#: What to check, each for one situation.
ADVICE_USB_UNREACHABLE = "check that it is plugged in and that the udev rule 70-kinovex.rules gives you access (install it, then replug the controller)"
ADVICE_USB_PERMISSION = "a device that cannot be opened is mostly a permission problem: install the udev rule 70-kinovex.rules and replug the controller"
ADVICE_SERIAL_UNREACHABLE = "check that the adapter is plugged in, that the port's path is right, that you are in the group dialout, and that no other program holds the port"
ADVICE_USB_LINK = "check the cable and that the controller is powered"
ADVICE_SERIAL_LINK = "check the cable, that the controller is powered, the port mapping and the line (9600 baud)"
