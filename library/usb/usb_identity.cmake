# The controller's manufacturer string. Discovery matches it as a shell-style pattern, so a value
# holding a pattern character would match other devices, or never match the controller's own
# string; libusb 0.1 reads string descriptors of 63 characters or more as empty.
function(kinovex_check_usb_vendor value)
    foreach(ch "*" "?" "[" "\\")
        string(FIND "${value}" "${ch}" pos)
        if(NOT pos EQUAL -1)
            message(FATAL_ERROR
                "KINOVEX_USB_VENDOR \"${value}\" holds the pattern character '${ch}'")
        endif()
    endforeach()
    string(LENGTH "${value}" length)
    if(length EQUAL 0 OR length GREATER 62)
        message(FATAL_ERROR "KINOVEX_USB_VENDOR must have 1 to 62 characters, not ${length}")
    endif()
    if(NOT value MATCHES "^[ -~]+$")
        message(FATAL_ERROR "KINOVEX_USB_VENDOR \"${value}\" must be printable ASCII")
    endif()
endfunction()

# Run as a script (cmake -DVALUE=... -P usb_identity.cmake) it checks one value.
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    kinovex_check_usb_vendor("${VALUE}")
endif()
