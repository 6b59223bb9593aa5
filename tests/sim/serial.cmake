# The simulator's firmware model and serial side, hosted in-process.
kinovex_add_gtest(test_sim_firmware
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_firmware.cpp
    LIBS kinovex_sim_core)
kinovex_add_gtest(test_sim_serial_frontend
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_serial_frontend.cpp
    LIBS kinovex_sim_core)
