# The serial protocol on the wire: against a pseudo-terminal peer, against the simulator's
# firmware model hosted in-process, and through the scripted port layer for faults.
kinovex_add_gtest(test_uart_wire
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_uart_wire.cpp
    LIBS kinovex_core kinovex_port_posix PkgConfig::LIBUSB kinovex_test_pty)
kinovex_add_gtest(test_uart_limits
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_uart_limits.cpp
    LIBS kinovex_core kinovex_port_posix PkgConfig::LIBUSB kinovex_test_pty)
kinovex_add_gtest(test_uart_fake_port
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_uart_fake_port.cpp
    LIBS kinovex_core kinovex_fake_port PkgConfig::LIBUSB)
kinovex_add_gtest(test_uart_sim
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_uart_sim.cpp
    LIBS kinovex_core kinovex_port_posix PkgConfig::LIBUSB kinovex_sim_core)
