/*
 * Turns the outcome of parsing a command line into an exit status, once the matching text is
 * printed, or into an empty optional when the program should go on.
 */
#include "program_answer.h"

#include <cstdio>

namespace kinovex::cli {

std::optional<int> answerParse(ParseResult result, const ProgramText& text,
                               const std::string& error) {
    switch (result) {
    case ParseResult::Help:
        std::fputs(text.usage.c_str(), stdout);
        return 0;
    case ParseResult::Version:
        std::printf("%s %s\n", text.name, KINOVEX_CLI_VERSION);
        return 0;
    case ParseResult::Error:
        // afterError is printed as it stands, with no newline added after it.
        std::fprintf(stderr, "%s: %s\n%s", text.name, error.c_str(), text.afterError.c_str());
        return text.errorStatus;
    case ParseResult::Run:
        break;
    }
    return std::nullopt;
}

} // namespace kinovex::cli
