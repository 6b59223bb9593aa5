# The scripted libusb 0.1 stand-in and discovery's tests. A test binary links kinovex_core,
# kinovex_port_posix and kinovex_fake_libusb in place of the real libusb.
add_library(kinovex_fake_libusb STATIC ${CMAKE_CURRENT_LIST_DIR}/fake_libusb.cpp)
target_include_directories(kinovex_fake_libusb PUBLIC ${CMAKE_CURRENT_LIST_DIR} ${LIBUSB_INCLUDE_DIRS})
target_link_libraries(kinovex_fake_libusb PRIVATE kinovex_build_flags)

kinovex_add_gtest(test_opendevice
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_opendevice.cpp
    LIBS kinovex_core kinovex_port_posix kinovex_fake_libusb)
