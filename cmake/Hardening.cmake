# Hardening of every ELF file the project builds, as Debian builds its own packages: a stack
# protector, fortified libc calls, full RELRO (read-only relocations, resolved at load), control-
# flow protection (CET), and position-independent programs. Applied through kinovex_build_flags,
# Linux only: the Windows cross build has neither ELF nor glibc. tests/elf checks the result.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    include(CheckCXXCompilerFlag)
    target_compile_options(kinovex_build_flags INTERFACE -fstack-protector-strong)
    check_cxx_compiler_flag(-fcf-protection KINOVEX_HAVE_CF_PROTECTION)
    if(KINOVEX_HAVE_CF_PROTECTION)
        target_compile_options(kinovex_build_flags INTERFACE -fcf-protection)
    endif()
    # _FORTIFY_SOURCE needs optimisation (glibc warns without it), so the optimising build types
    # get it; a build type of None takes it from the flags given, as dpkg-buildflags' CPPFLAGS.
    # Undefined first, in case the compiler or the flags set another level.
    set(KINOVEX_OPTIMISED_CONFIG
        "$<OR:$<CONFIG:Release>,$<CONFIG:RelWithDebInfo>,$<CONFIG:MinSizeRel>>")
    target_compile_options(kinovex_build_flags INTERFACE
        "$<${KINOVEX_OPTIMISED_CONFIG}:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
    target_link_options(kinovex_build_flags INTERFACE "LINKER:-z,relro,-z,now")
    # Programs are linked as PIE (CMAKE_POSITION_INDEPENDENT_CODE is on) once the linker is known
    # to take -pie.
    include(CheckPIESupported)
    check_pie_supported()
endif()
