# The USB operations end to end: the real libusb 0.1 and the shared library, run as the child of
# kinovex-sim usb. Each entry starts its own simulator with the options its suite needs.
add_executable(test_sim_usb ${CMAKE_CURRENT_LIST_DIR}/test_sim_usb.cpp)
target_link_libraries(test_sim_usb PRIVATE
    kinovexWin kinovex_usb_identity PkgConfig::LIBUSB GTest::gtest_main kinovex_build_flags)

set(sim_usb_logs ${CMAKE_CURRENT_BINARY_DIR}/usb-logs)
file(MAKE_DIRECTORY ${sim_usb_logs})
function(kinovex_sim_usb_test name filter)
    set(log ${sim_usb_logs}/${name}.log)
    add_test(NAME sim.usb.${name}
        COMMAND kinovex-sim usb --log ${log} ${ARGN} -- $<TARGET_FILE:test_sim_usb>
                --gtest_filter=${filter})
    # A filter that selects nothing must not pass as success.
    set_tests_properties(sim.usb.${name} PROPERTIES
        ENVIRONMENT KINOVEX_TEST_USB_LOG=${log}
        FAIL_REGULAR_EXPRESSION "Running 0 tests")
endfunction()

kinovex_sim_usb_test(round_trip "UsbRoundTrip.*" --servos 127)
kinovex_sim_usb_test(motion "UsbMotion.*" --motion)
kinovex_sim_usb_test(stall "UsbStalled.*" --stall)
kinovex_sim_usb_test(fail_first "UsbFailFirst.*" --fail-first 2)
kinovex_sim_usb_test(absent "UsbAbsent.*" --absent)
# One character off: the manufacturer is matched exactly, so the controller is not found.
kinovex_sim_usb_test(wrong_manufacturer "UsbAbsent.*" --manufacturer kinovex.tecH)
kinovex_sim_usb_test(identity "UsbIdentity.*" --serial-number SIM-42)

# The simulator exits with its child's status and leaves nothing in TMPDIR.
add_test(NAME sim.usb.child_status_and_cleanup
    COMMAND sh -c "d=$(mktemp -d) && TMPDIR=$d \"$1\" usb -- sh -c 'exit 3'; s=$?; rmdir \"$d\" && test $s -eq 3"
            sh $<TARGET_FILE:kinovex-sim>)
