#ifndef KINOVEX_TOOL_COMMAND_LINE_H
#define KINOVEX_TOOL_COMMAND_LINE_H

// KinovexCommand as a function, apart from main() so that the fuzzer can run it with any argument
// vector. The outcome's texts go to standard output; standard error gets one line that says why
// when a number argument is malformed or the library reports a failure.

namespace kinovex::tool {

// The whole program over arguments in UTF-8 (Linux: as given; Windows: wmain's, converted).
// Returns the exit status: 0 the command was carried out, 1 a malformed command line, 2 the
// library failed.
int runCommandLine(int argc, char** argv);

} // namespace kinovex::tool

#endif
