# The USB transport's unit tests, against the scripted libusb 0.1 stand-in.
kinovex_add_gtest(test_usb_transport
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_usb_transport.cpp
    LIBS kinovex_core kinovex_port_posix kinovex_fake_libusb)

# Replaces the array forms of operator new to make the staging buffer unobtainable.
kinovex_add_gtest(test_usb_transport_alloc
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_usb_transport_alloc.cpp
    LIBS kinovex_core kinovex_port_posix kinovex_fake_libusb)

# The build refuses a manufacturer string that discovery would read as a pattern, or that libusb
# could not read back.
set(identity_check ${PROJECT_SOURCE_DIR}/library/usb/usb_identity.cmake)
add_test(NAME usb_identity.accepts_default
    COMMAND ${CMAKE_COMMAND} -DVALUE=kinovex.tech -P ${identity_check})
function(kinovex_identity_refused name value)
    add_test(NAME usb_identity.refuses_${name}
        COMMAND ${CMAKE_COMMAND} "-DVALUE=${value}" -P ${identity_check})
    set_tests_properties(usb_identity.refuses_${name} PROPERTIES WILL_FAIL TRUE)
endfunction()
kinovex_identity_refused(star "kinovex.*")
kinovex_identity_refused(question "kinovex.te?h")
kinovex_identity_refused(bracket "kinovex.[t]ech")
kinovex_identity_refused(backslash "kinovex\\.tech")
kinovex_identity_refused(empty "")
kinovex_identity_refused(too_long_to_read_back
    "kinovex.tech.kinovex.tech.kinovex.tech.kinovex.tech.kinovex.tech")
