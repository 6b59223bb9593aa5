# Warnings and sanitizers for every target of the project, applied through one interface target.
add_library(kinovex_build_flags INTERFACE)
target_compile_options(kinovex_build_flags INTERFACE -Wall -Wextra -Wpedantic)
# clang checks the locking that thread_annotations.h describes (the fuzz build is clang's).
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(kinovex_build_flags INTERFACE -Wthread-safety)
endif()
if(KINOVEX_WERROR)
    target_compile_options(kinovex_build_flags INTERFACE -Werror)
endif()
if(KINOVEX_SANITIZE)
    target_compile_options(kinovex_build_flags INTERFACE
        -fsanitize=${KINOVEX_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
    target_link_options(kinovex_build_flags INTERFACE -fsanitize=${KINOVEX_SANITIZE})
endif()
