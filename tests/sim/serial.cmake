# The simulator's firmware model and serial side, hosted in-process.
kinovex_add_gtest(test_sim_firmware
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_firmware.cpp
    LIBS kinovex_sim_core)
kinovex_add_gtest(test_sim_serial_frontend
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_serial_frontend.cpp
    LIBS kinovex_sim_core)

# End to end: kinovex-sim serial runs a program that calls the _uart operations of the library.
add_executable(kinovex_uart_client ${CMAKE_CURRENT_LIST_DIR}/uart_client.cpp)
target_link_libraries(kinovex_uart_client PRIVATE kinovexWin kinovex_build_flags)
target_include_directories(kinovex_uart_client PRIVATE ${PROJECT_SOURCE_DIR}/library)
add_test(NAME sim.serial.runs_a_program_against_the_firmware
    COMMAND kinovex-sim serial -- $<TARGET_FILE:kinovex_uart_client>)
set_tests_properties(sim.serial.runs_a_program_against_the_firmware PROPERTIES
    PASS_REGULAR_EXPRESSION
    "^setServo 0\ngetServo 0 120 10\nsetConfigServo 0\ngetConfigServo 0 20 100\nsetServos 0\ngetServos 0 10/0 20/127 30/254 127/127 127/127\nisNotInMotion 0 1\n$")
add_test(NAME sim.serial.passes_on_the_exit_status
    COMMAND sh -c "\"$0\" serial -- sh -c 'test -c \"$KINOVEX_COM1\" && exit 7'; test $? -eq 7"
            $<TARGET_FILE:kinovex-sim>)
add_test(NAME sim.serial.misbehaving_controller_fails_the_program
    COMMAND kinovex-sim serial --wrong-ack -- $<TARGET_FILE:kinovex_uart_client>)
set_tests_properties(sim.serial.misbehaving_controller_fails_the_program PROPERTIES WILL_FAIL TRUE)
add_test(NAME sim.serial.serves_until_terminated
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/serve_until_signal.sh $<TARGET_FILE:kinovex-sim>)
add_test(NAME sim.help_explains_every_option COMMAND kinovex-sim --help)
set_tests_properties(sim.help_explains_every_option PROPERTIES PASS_REGULAR_EXPRESSION
    "--servos.*--motion.*--no-motion.*--log.*--silent.*--delay.*--wrong-ack.*--garbage.*--pace.*--fail-first.*--stall.*--manufacturer.*--serial-number.*--absent")
add_test(NAME sim.refuses_more_servos_than_the_line_carries COMMAND kinovex-sim serial --servos 32)
set_tests_properties(sim.refuses_more_servos_than_the_line_carries PROPERTIES WILL_FAIL TRUE)
