# The libFuzzer build: coverage feedback and the sanitizers for everything a fuzzer links, the
# library's objects included. The fuzzers themselves are listed in fuzz/CMakeLists.txt.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "KINOVEX_BUILD_FUZZ needs clang: configure with CC=clang CXX=clang++")
endif()
target_compile_options(kinovex_build_flags INTERFACE
    -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
target_link_options(kinovex_build_flags INTERFACE -fsanitize=address,undefined)
