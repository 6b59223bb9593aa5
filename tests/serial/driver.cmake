# The serial port driver's tests and the two helpers other serial tests reuse:
#   kinovex_test_pty   the master side of a pseudo-terminal (pty_peer.h)
#   kinovex_fake_port  a scripted stand-in for the port layer (fake_port.h); a binary that links it
#                      links kinovex_core and PkgConfig::LIBUSB, not kinovex_port_posix.
add_library(kinovex_test_pty STATIC ${CMAKE_CURRENT_LIST_DIR}/pty_peer.cpp)
target_include_directories(kinovex_test_pty PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(kinovex_test_pty PRIVATE kinovex_build_flags)

add_library(kinovex_fake_port STATIC ${CMAKE_CURRENT_LIST_DIR}/fake_port.cpp)
target_include_directories(kinovex_fake_port PUBLIC
    ${CMAKE_CURRENT_LIST_DIR} ${PROJECT_SOURCE_DIR}/library)
target_link_libraries(kinovex_fake_port PRIVATE kinovex_build_flags)

kinovex_add_gtest(test_rs232_pty
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_rs232_pty.cpp
    LIBS kinovex_core kinovex_port_posix PkgConfig::LIBUSB kinovex_test_pty)
kinovex_add_gtest(test_rs232_fake
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_rs232_fake.cpp
    LIBS kinovex_core kinovex_fake_port PkgConfig::LIBUSB)
