// A program's entry point: main() on Linux; on Windows wmain(), which hands the arguments on as
// UTF-8 (the program links with -municode and kinovex_utf8_wide). A narrow main() would get them
// through the ANSI code page, whose best fit turns a full-width digit (U+FF10) into "0", taken
// where the Linux build refuses it, and could not name a file outside that code page.
//
//     KINOVEX_PROGRAM_MAIN(runPanel)   // int runPanel(int argc, char** argv)
#ifndef KINOVEX_CLI_PROGRAM_MAIN_H
#define KINOVEX_CLI_PROGRAM_MAIN_H

#ifdef _WIN32
#include "utf8_wide.h"

#define KINOVEX_PROGRAM_MAIN(run)                                                                  \
    extern "C" int wmain(int argc, wchar_t** wideArgv) {                                           \
        return kinovex::cli::runWithUtf8Arguments(argc, wideArgv, run);                            \
    }
#else
#define KINOVEX_PROGRAM_MAIN(run)                                                                  \
    int main(int argc, char** argv) {                                                              \
        return run(argc, argv);                                                                    \
    }
#endif

#endif
