# The Windows zip: cpack -G ZIP gives kinovex-<version>-win64.zip with the DLL, its import library,
# its .def file (for `lib /def:` with MSVC), the public header and its version header, the same
# four for libkinovex-ext (DLL, import library, .def, kinovex_ext.h) and for libkinovex-motion
# (kinovex_motion.h), KinovexCommand.exe, kinovex-panel.exe, kinovex-motion.exe with the example
# motion file, the C example motion_play.c, and README-windows.txt, all in one folder.
install(TARGETS kinovexWin
    RUNTIME DESTINATION .
    ARCHIVE DESTINATION .
    PUBLIC_HEADER DESTINATION .)
install(TARGETS kinovex_ext
    RUNTIME DESTINATION .
    ARCHIVE DESTINATION .
    PUBLIC_HEADER DESTINATION .)
install(TARGETS kinovex_motion_c
    RUNTIME DESTINATION .
    ARCHIVE DESTINATION .
    PUBLIC_HEADER DESTINATION .)
install(TARGETS KinovexCommand kinovex-motion RUNTIME DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/examples/wave.json ${PROJECT_SOURCE_DIR}/examples/motion_play.c
    DESTINATION .)
if(TARGET kinovex-panel)
    install(TARGETS kinovex-panel RUNTIME DESTINATION .)
endif()
install(FILES ${CMAKE_BINARY_DIR}/library/kinovexWin.def ${CMAKE_BINARY_DIR}/ext/kinovex-ext.def
    ${CMAKE_BINARY_DIR}/motion/kinovex-motion.def ${PROJECT_SOURCE_DIR}/packaging/windows/README-windows.txt
    DESTINATION .)

set(CPACK_PACKAGE_NAME kinovex)
set(CPACK_PACKAGE_VENDOR "kinovex.tech")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_SYSTEM_NAME win64)
set(CPACK_PACKAGE_FILE_NAME kinovex-${PROJECT_VERSION}-win64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_GENERATOR ZIP)
include(CPack)
