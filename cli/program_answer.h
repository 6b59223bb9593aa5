// What a program's command line asks for before anything is done, and the answer to --help,
// --version and a malformed command line, which each program keeps in its own words.
#ifndef KINOVEX_CLI_PROGRAM_ANSWER_H
#define KINOVEX_CLI_PROGRAM_ANSWER_H

#include <optional>
#include <string>

namespace kinovex::cli {

enum class ParseResult { Run, Help, Version, Error };

struct ProgramText {
    const char* name;       // "kinovex-panel": the version line's and the error's first word
    std::string usage;      // --help's text
    std::string afterError; // what follows the error's line on standard error
    int errorStatus;        // the exit status of a malformed command line
};

// Help: the usage on standard output, status 0. Version: "NAME X.Y.Z", status 0. Error:
// "NAME: ERROR" and a newline, then afterError, on standard error, with errorStatus. Run:
// nothing, and no status: the program goes on.
std::optional<int> answerParse(ParseResult result, const ProgramText& text,
                               const std::string& error);

} // namespace kinovex::cli

#endif
