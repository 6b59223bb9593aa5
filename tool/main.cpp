// KinovexCommand: one command line, one library call, its outcome on standard output
// (command_line.h). On Windows the arguments come as typed, in UTF-8: a full-width digit one
// (U+FF11) is refused, as on Linux, instead of moving a servo as "1".
#include "command_line.h"
#include "program_main.h"

KINOVEX_PROGRAM_MAIN(kinovex::tool::runCommandLine)
