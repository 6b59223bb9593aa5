# Installation and packaging: what `cmake --install` puts in place and what `cpack -G DEB` packs.
# Everything installed is relocatable, so one build serves a temporary prefix, DESTDIR staging and
# the Debian package alike: the imported targets locate themselves, the programs find the library
# through $ORIGIN, and kinovex.pc is written with the prefix of the install that runs.
include(CMakePackageConfigHelpers)

set(KINOVEX_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
# udev reads <prefix>/lib/udev/rules.d only, never a multiarch library folder.
set(KINOVEX_UDEV_RULES_DIR lib/udev/rules.d)

# --- the library, its header and the programs ---------------------------------------------------
install(TARGETS kinovexWin
    EXPORT KinovexTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kinovex)
# libkinovex-ext, beside it (the Python package loads it from there), with a package of its own.
install(TARGETS kinovex_ext
    EXPORT KinovexExtTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kinovex)

# libkinovex-motion, the motion core for C and other languages, with a package of its own. Its run
# path and libkinovex-ext's ($ORIGIN, to find libkinovexWin beside them) go under /usr, where the
# loader finds them all.
install(TARGETS kinovex_motion_c
    EXPORT KinovexMotionTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kinovex)
install(CODE "
    if(CMAKE_INSTALL_PREFIX MATCHES \"^/usr/?$\")
        file(RPATH_REMOVE FILE
            \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/libkinovex-motion.so.${KINOVEX_MOTION_VERSION}\")
        file(RPATH_REMOVE FILE
            \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/libkinovex-ext.so.${KINOVEX_EXT_VERSION}\")
    endif()")

set(KINOVEX_INSTALLED_PROGRAMS KinovexCommand)
if(TARGET kinovex-list)
    list(APPEND KINOVEX_INSTALLED_PROGRAMS kinovex-list)
endif()
if(TARGET kinovex-sim)
    list(APPEND KINOVEX_INSTALLED_PROGRAMS kinovex-sim)
endif()
if(TARGET kinovex-panel)
    list(APPEND KINOVEX_INSTALLED_PROGRAMS kinovex-panel)
endif()
if(TARGET kinovex-motion)
    list(APPEND KINOVEX_INSTALLED_PROGRAMS kinovex-motion)
endif()
file(RELATIVE_PATH KINOVEX_BIN_TO_LIB
    ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR})
# Run paths hold only $ORIGIN-relative folders, in the build tree too. CMake's own scheme would
# give a build-tree program an absolute run path padded with ':' for the later rewrite, and an
# empty entry means the current folder: a library planted there would be loaded. So each program
# is linked with its final run path plus the way to the library in the build tree, and the
# install cuts that second entry off (the run path may shrink in place, never grow).
get_target_property(KINOVEX_LIBRARY_BUILD_DIR kinovexWin BINARY_DIR)
set(KINOVEX_PROGRAM_RPATH "$ORIGIN/${KINOVEX_BIN_TO_LIB}")
foreach(program ${KINOVEX_INSTALLED_PROGRAMS})
    get_target_property(dir ${program} BINARY_DIR)
    file(RELATIVE_PATH to_library ${dir} ${KINOVEX_LIBRARY_BUILD_DIR})
    set(build_rpath "${KINOVEX_PROGRAM_RPATH}:$ORIGIN/${to_library}")
    set_target_properties(${program} PROPERTIES
        BUILD_WITH_INSTALL_RPATH ON
        INSTALL_RPATH "${build_rpath}")
    set(KINOVEX_BUILD_RPATH_${program} "${build_rpath}")
endforeach()
install(TARGETS ${KINOVEX_INSTALLED_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Under /usr, as in the Debian package, the loader finds the library by itself, and Debian wants
# no run path into the system's library folders; the prefix is known only when installing.
foreach(program ${KINOVEX_INSTALLED_PROGRAMS})
    install(CODE "
        set(file \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${program}\")
        if(CMAKE_INSTALL_PREFIX MATCHES \"^/usr/?$\")
            file(RPATH_REMOVE FILE \"\${file}\")
        else()
            file(RPATH_CHANGE FILE \"\${file}\"
                OLD_RPATH \"${KINOVEX_BUILD_RPATH_${program}}\"
                NEW_RPATH \"${KINOVEX_PROGRAM_RPATH}\")
        endif()")
endforeach()

# --- CMake packages ------------------------------------------------------------------------------
# find_package(Kinovex) gives Kinovex::kinovexWin, find_package(KinovexExt) Kinovex::kinovex-ext,
# find_package(KinovexMotion) Kinovex::kinovex-motion (the last two have versions of their own). A package NAME installs the export set NAMETargets
# and the template packaging/cmake/NAMEConfig.cmake.in.
function(kinovex_install_cmake_package name version)
    set(dir ${CMAKE_INSTALL_LIBDIR}/cmake/${name})
    install(EXPORT ${name}Targets
        NAMESPACE Kinovex::
        FILE ${name}Targets.cmake
        DESTINATION ${dir})
    configure_package_config_file(${KINOVEX_PACKAGING_DIR}/cmake/${name}Config.cmake.in
        ${CMAKE_CURRENT_BINARY_DIR}/${name}Config.cmake
        INSTALL_DESTINATION ${dir})
    write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/${name}ConfigVersion.cmake
        VERSION ${version}
        COMPATIBILITY SameMajorVersion)
    install(FILES
        ${CMAKE_CURRENT_BINARY_DIR}/${name}Config.cmake
        ${CMAKE_CURRENT_BINARY_DIR}/${name}ConfigVersion.cmake
        DESTINATION ${dir})
endfunction()
kinovex_install_cmake_package(Kinovex ${PROJECT_VERSION})
kinovex_install_cmake_package(KinovexExt ${KINOVEX_EXT_VERSION})
kinovex_install_cmake_package(KinovexMotion ${KINOVEX_MOTION_VERSION})

# --- pkg-config ----------------------------------------------------------------------------------
# Configured twice: now for the version and folders, and again when installing, for the prefix,
# which `cmake --install --prefix` and CPack choose only then. The placeholder survives the first
# pass because configure_file does not substitute the values it inserts.
set(KINOVEX_PC_PREFIX "@KINOVEX_PC_PREFIX@")
foreach(dir LIBDIR INCLUDEDIR)
    if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
        set(KINOVEX_PC_${dir} "${CMAKE_INSTALL_${dir}}")
    else()
        set(KINOVEX_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
    endif()
endforeach()
foreach(pc kinovex kinovex-ext kinovex-motion)
    configure_file(${KINOVEX_PACKAGING_DIR}/pkgconfig/${pc}.pc.in
        ${CMAKE_CURRENT_BINARY_DIR}/${pc}.pc.in @ONLY)
    install(CODE "
        set(KINOVEX_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
        configure_file(\"${CMAKE_CURRENT_BINARY_DIR}/${pc}.pc.in\"
            \"${CMAKE_CURRENT_BINARY_DIR}/${pc}.pc\" @ONLY)")
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${pc}.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()

# --- udev rule ------------------------------------------------------------------------------------
# The manufacturer string is a build setting. In a udev value a double quote ends the value and
# '|' separates alternatives, so each becomes '?', which still matches the controller's string.
string(REGEX REPLACE "[\"|]" "?" KINOVEX_UDEV_VENDOR "${KINOVEX_USB_VENDOR}")
string(REGEX REPLACE "[\"|]" "?" KINOVEX_UDEV_PRODUCT "${KINOVEX_USB_PRODUCT}")
# udev's ATTR{idVendor} and ATTR{idProduct} are four lower-case hexadecimal digits.
foreach(id VID PID)
    string(REGEX REPLACE "^0[xX]" "" hex "${KINOVEX_USB_${id}}")
    string(TOLOWER "${hex}" KINOVEX_UDEV_${id})
endforeach()
configure_file(${KINOVEX_PACKAGING_DIR}/udev/70-kinovex.rules.in
    ${CMAKE_CURRENT_BINARY_DIR}/70-kinovex.rules @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/70-kinovex.rules DESTINATION ${KINOVEX_UDEV_RULES_DIR})

# --- man pages -------------------------------------------------------------------------------------
if(TARGET kinovex-panel)
    install(FILES ${KINOVEX_PACKAGING_DIR}/man/kinovex-panel.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
install(FILES ${KINOVEX_PACKAGING_DIR}/man/KinovexCommand.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
if(TARGET kinovex-motion)
    install(FILES ${KINOVEX_PACKAGING_DIR}/man/kinovex-motion.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    install(FILES ${PROJECT_SOURCE_DIR}/examples/wave.json ${PROJECT_SOURCE_DIR}/examples/arm.json
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/kinovex/examples)
endif()
if(TARGET kinovex-list)
    install(FILES ${KINOVEX_PACKAGING_DIR}/man/kinovex-list.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
if(TARGET kinovex-sim)
    install(FILES ${KINOVEX_PACKAGING_DIR}/man/kinovex-sim.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# --- Python package: import kinovex ---------------------------------------------------------------
# <prefix>/lib/python3/dist-packages is on the system Python's path when the prefix is /usr (the
# Debian package); any other prefix needs PYTHONPATH=<prefix>/lib/python3/dist-packages. The
# installed _config.py carries this build's version and the way from the package to the library,
# so that the package loads the library installed with it; the installed _facts.py this build's
# manufacturer string.
set(KINOVEX_PYTHON_INSTALL_DIR lib/python3/dist-packages)
file(READ ${PROJECT_SOURCE_DIR}/python/kinovex/_config.py KINOVEX_PYTHON_CONFIG)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/python/kinovex/_config.py)
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    set(KINOVEX_PYTHON_TO_LIB None)
else()
    file(RELATIVE_PATH KINOVEX_PYTHON_TO_LIB /p/${KINOVEX_PYTHON_INSTALL_DIR}/kinovex
        /p/${CMAKE_INSTALL_LIBDIR})
    set(KINOVEX_PYTHON_TO_LIB "\"${KINOVEX_PYTHON_TO_LIB}\"")
endif()
foreach(setting
        "VERSION = \"${PROJECT_VERSION}\""
        "LIBRARY_DIR = ${KINOVEX_PYTHON_TO_LIB}")
    string(REGEX MATCH "^[A-Z_]+ = " name "${setting}")
    string(REGEX MATCH "\n${name}[^\n]*" line "${KINOVEX_PYTHON_CONFIG}")
    string(REPLACE "${line}" "\n${setting}" KINOVEX_PYTHON_CONFIG "${KINOVEX_PYTHON_CONFIG}")
endforeach()
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/python/kinovex/_config.py "${KINOVEX_PYTHON_CONFIG}")
# The facts with this build's manufacturer string.
kinovex_write_python_facts(${CMAKE_CURRENT_BINARY_DIR}/python/kinovex/_facts.py "${KINOVEX_USB_VENDOR}")
install(DIRECTORY ${PROJECT_SOURCE_DIR}/python/kinovex DESTINATION ${KINOVEX_PYTHON_INSTALL_DIR}
    PATTERN __pycache__ EXCLUDE
    PATTERN _config.py EXCLUDE
    PATTERN _facts.py EXCLUDE)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/python/kinovex/_config.py
    ${CMAKE_CURRENT_BINARY_DIR}/python/kinovex/_facts.py
    DESTINATION ${KINOVEX_PYTHON_INSTALL_DIR}/kinovex)
install(PROGRAMS ${PROJECT_SOURCE_DIR}/examples/sweep.py DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/kinovex/examples)
install(FILES ${PROJECT_SOURCE_DIR}/examples/motion_play.c
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/kinovex/examples)

# --- Debian package: cpack -G DEB ------------------------------------------------------------------
set(CPACK_PACKAGE_NAME kinovex)
set(CPACK_PACKAGE_VENDOR "kinovex.tech")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Kinovex developers <dev@kinovex.tech>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Host library and command-line tool for the Kinovex servo controller")
set(CPACK_PACKAGE_DESCRIPTION
    "libkinovexWin drives the Kinovex servo controller over USB or a 9600-baud serial line \
through a small C interface: set and read one servo or all servos, their angle limits, and \
whether they are at rest. KinovexCommand runs one operation from the command line, \
kinovex-list lists the controllers plugged in (libkinovex-ext gives programs the same list as \
data), kinovex-panel serves a local web page to move, \
read and limit every servo, kinovex-motion plays timed moves, poses and sequences of a motion \
file (libkinovex-motion gives programs in any language the same motion core), and kinovex-sim emulates the controller on both transports. Includes the Python package kinovex, the C header, CMake and \
pkg-config files and a udev rule giving the person at the seat access to the controller.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://kinovex.tech")
# dpkg-shlibdeps finds the libraries the programs link (libusb, the C and C++ runtimes, umockdev's
# library for the simulator) with their versions; without it they are named here. The simulator
# also needs umockdev's preload library, which nothing links.
find_program(KINOVEX_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(KINOVEX_DPKG_SHLIBDEPS)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    set(KINOVEX_DEB_DEPENDS "")
else()
    set(KINOVEX_DEB_DEPENDS "libusb-0.1-4 (>= 2:0.1.12)")
    if(TARGET kinovex-sim)
        list(APPEND KINOVEX_DEB_DEPENDS libumockdev0)
    endif()
endif()
if(TARGET kinovex-sim)
    list(APPEND KINOVEX_DEB_DEPENDS umockdev)
endif()
list(JOIN KINOVEX_DEB_DEPENDS ", " KINOVEX_DEB_DEPENDS)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${KINOVEX_DEB_DEPENDS}")
# The Python package needs only the interpreter; its byte code, written where it is installed
# when root runs it, goes with the package.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS python3)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${KINOVEX_PACKAGING_DIR}/debian/prerm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_GENERATOR DEB)
include(CPack)
