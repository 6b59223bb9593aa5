# The Windows build (MinGW-w64, see cmake/mingw-w64-x86_64.cmake).
#
# Self-contained binaries: the C and C++ runtimes and winpthread are linked in, so the DLL imports
# only KERNEL32.dll and msvcrt.dll and nothing from MinGW must ship beside it. (-static applies to
# the runtime libraries only; the project's own DLL is still linked through its import library.)
target_link_options(kinovex_build_flags INTERFACE -static -static-libgcc -static-libstdc++)

# The DLL beside the programs that load it, as Windows looks for a DLL there first (the tests
# have a folder of their own, tests/windows/CMakeLists.txt).
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
