# The project's own C libraries beside libkinovexWin (libkinovex-ext, libkinovex-motion), built
# one way: a shared library versioned on its own, the version read from its header (the one place
# a consumer and this build both read it), its exported names in a linker map (the Windows .def
# made from it), its header installed under kinovex/, found beside libkinovexWin in the build tree
# (where the Python package looks) and wherever the two are installed (run path $ORIGIN, which
# Install.cmake drops under /usr).
#
#   kinovex_project_library(TARGET NAME HEADER MAP PREFIX SOURCE...)
#
# defines TARGET (output and export name NAME, alias Kinovex::NAME) from the sources, and the
# cache variable <PREFIX>_VERSION ("MAJOR.MINOR.PATCH" of the header's <PREFIX>_VERSION_* macros).
# What it links is the caller's to add.
function(kinovex_project_library target name header map prefix)
    file(STRINGS ${header} lines REGEX "^#define ${prefix}_VERSION_(MAJOR|MINOR|PATCH) [0-9]+$")
    foreach(line IN LISTS lines)
        string(REGEX REPLACE "^#define ${prefix}_VERSION_([A-Z]+) ([0-9]+)$" "\\1;\\2" pair
            "${line}")
        list(GET pair 0 part)
        list(GET pair 1 number)
        set(${part} ${number})
    endforeach()
    set(${prefix}_VERSION "${MAJOR}.${MINOR}.${PATCH}" CACHE INTERNAL "lib${name}'s version")
    if(WIN32)
        set(def ${CMAKE_CURRENT_BINARY_DIR}/${name}.def)
        kinovex_def_from_map(${map} ${def} lib${name}.dll)
        add_library(${target} SHARED ${ARGN} ${def})
    else()
        add_library(${target} SHARED ${ARGN})
        target_link_options(${target} PRIVATE "LINKER:--version-script=${map}")
        if(NOT KINOVEX_SANITIZE)
            target_link_options(${target} PRIVATE "LINKER:--no-undefined")
        endif()
        get_target_property(beside kinovexWin BINARY_DIR)
        set_target_properties(${target} PROPERTIES
            VERSION "${MAJOR}.${MINOR}.${PATCH}"
            SOVERSION ${MAJOR}
            BUILD_WITH_INSTALL_RPATH ON
            INSTALL_RPATH "$ORIGIN"
            LIBRARY_OUTPUT_DIRECTORY ${beside})
    endif()
    target_include_directories(${target} PUBLIC
        $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}>
        $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/kinovex>)
    set_target_properties(${target} PROPERTIES
        OUTPUT_NAME ${name}
        EXPORT_NAME ${name}
        LINK_DEPENDS ${map}
        PUBLIC_HEADER ${header})
    add_library(Kinovex::${name} ALIAS ${target})
endfunction()
