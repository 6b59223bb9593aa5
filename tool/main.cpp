// KinovexCommand: one command line, one library call, its outcome on standard output
// (command_line.h).
#include "command_line.h"

#ifdef _WIN32
#include "utf8_wide.h"

// A narrow main() would get the arguments through the ANSI code page, whose best fit turns a
// full-width digit one (U+FF11) into "1" and would move a servo where the Linux build refuses the
// argument. (Linked with -municode.)
extern "C" int wmain(int argc, wchar_t** wideArgv) {
    return kinovex::cli::runWithUtf8Arguments(argc, wideArgv, kinovex::tool::runCommandLine);
}
#else
int main(int argc, char** argv) {
    return kinovex::tool::runCommandLine(argc, argv);
}
#endif
