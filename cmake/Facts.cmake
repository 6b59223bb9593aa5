# The one home of the facts that several parts of the project state: the controller's USB
# identity, the limits of the two transports and the advice that tells a person what to check.
# Everything else gets them from here, generated at configure time:
#   usb_identity.h    the library, the programs, libkinovex-ext and the simulator (IDs, strings)
#   kinovex_facts.h   the programs and the panel (limits, advice)
#   70-kinovex.rules  the udev rule (IDs, strings)
#   _facts.py         the Python package; python/kinovex/_facts.py is this file's output for the
#                     default manufacturer string, checked in so that the package runs from the
#                     source tree (the test facts.python_module_is_current keeps it so).
# Run as a script (cmake -DOUTPUT=... -P Facts.cmake) it writes _facts.py with the defaults.

set(KINOVEX_USB_VID 0x16C0)
set(KINOVEX_USB_PID 0x05DC)
set(KINOVEX_USB_PRODUCT "Kavolid")
# The manufacturer string is a build setting (KINOVEX_USB_VENDOR): the maker's domain.
set(KINOVEX_USB_VENDOR_DEFAULT "kinovex.tech")

# Servos one all-servo exchange carries: the serial request's length is one byte (31 servos),
# as is the USB transfer's (127); the serial port driver's table has 16 ports.
set(KINOVEX_MAX_SERVOS_UART 31)
set(KINOVEX_MAX_SERVOS_USB 127)
set(KINOVEX_SERIAL_PORTS 16)

# What to check, each for one situation; a program puts its own subject before it.
# No USB controller was found, or it could not be opened.
set(KINOVEX_ADVICE_USB_UNREACHABLE
    "check that it is plugged in and that the udev rule 70-kinovex.rules gives you access (install it, then replug the controller)")
# A device with the controller's IDs was seen but could not be opened.
set(KINOVEX_ADVICE_USB_PERMISSION
    "a device that cannot be opened is mostly a permission problem: install the udev rule 70-kinovex.rules and replug the controller")
# A serial port did not open.
set(KINOVEX_ADVICE_SERIAL_UNREACHABLE
    "check that the adapter is plugged in, that the port's path is right, that you are in the group dialout, and that no other program holds the port")
# The controller was reached but did not answer or did not take the command.
set(KINOVEX_ADVICE_USB_LINK "check the cable and that the controller is powered")
set(KINOVEX_ADVICE_SERIAL_LINK
    "check the cable, that the controller is powered, the port mapping and the line (9600 baud)")

set(KINOVEX_FACTS_DIR ${CMAKE_CURRENT_LIST_DIR})

# Text as a C string literal or a Python one (double-quoted): quote and backslash escaped.
function(kinovex_quoted out text)
    string(REPLACE "\\" "\\\\" text "${text}")
    string(REPLACE "\"" "\\\"" text "${text}")
    set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()

# Writes the Python module of the facts, for manufacturer string vendor.
function(kinovex_write_python_facts output vendor)
    kinovex_quoted(KINOVEX_PY_VENDOR "${vendor}")
    kinovex_quoted(KINOVEX_PY_PRODUCT "${KINOVEX_USB_PRODUCT}")
    foreach(name USB_UNREACHABLE USB_PERMISSION SERIAL_UNREACHABLE USB_LINK SERIAL_LINK)
        kinovex_quoted(KINOVEX_PY_ADVICE_${name} "${KINOVEX_ADVICE_${name}}")
    endforeach()
    configure_file(${KINOVEX_FACTS_DIR}/facts.py.in ${output} @ONLY)
endfunction()

# Writes the C header of the limits and advice.
function(kinovex_write_c_facts output)
    foreach(name USB_UNREACHABLE USB_PERMISSION SERIAL_UNREACHABLE USB_LINK SERIAL_LINK)
        kinovex_quoted(KINOVEX_C_ADVICE_${name} "${KINOVEX_ADVICE_${name}}")
    endforeach()
    configure_file(${PROJECT_SOURCE_DIR}/library/kinovex_facts.h.in ${output} @ONLY)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    kinovex_write_python_facts("${OUTPUT}" "${KINOVEX_USB_VENDOR_DEFAULT}")
endif()
