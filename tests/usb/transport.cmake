# The USB transport's unit tests, against the scripted libusb 0.1 stand-in.
kinovex_add_gtest(test_usb_transport
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_usb_transport.cpp
    LIBS kinovex_core kinovex_port_posix kinovex_fake_libusb)

# Replaces the array forms of operator new to make the staging buffer unobtainable.
kinovex_add_gtest(test_usb_transport_alloc
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_usb_transport_alloc.cpp
    LIBS kinovex_core kinovex_port_posix kinovex_fake_libusb)
