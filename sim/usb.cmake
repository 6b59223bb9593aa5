# The simulator's USB side: an emulated controller in a umockdev testbed.
pkg_check_modules(UMOCKDEV REQUIRED IMPORTED_TARGET umockdev-1.0)
target_link_libraries(kinovex-sim PRIVATE PkgConfig::UMOCKDEV kinovex_usb_identity)
