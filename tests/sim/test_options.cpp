/*
 * Checks how the simulator's command line is turned into a SimOptions, a ParseResult and an error
 * text. The tests go through the parse helper, which adds the program name and calls parseOptions,
 * and then compare the result with the fields or with the exact message. Serial runs with or
 * without a command, while usb requires one after "--". Several tests pass the same SimOptions in
 * twice, which works because a call resets what an earlier one left there.
 */
#include "options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kinovex::sim {
namespace {

using Args = std::vector<const char*>;

// The list is taken by value, so adding the program name does not change the caller's table. It
// holds bare pointers, so the strings behind them must live until the call returns.
ParseResult parse(Args args, SimOptions& o, std::string& error) {
    args.insert(args.begin(), "kinovex-sim");
    return parseOptions(static_cast<int>(args.size()), args.data(), o, error);
}

TEST(SimOptions, ParsesEveryOptionAndTheCommand) {
    SimOptions o;
    std::string error;
    ASSERT_EQ(
        parse({"serial", "--servos", "31", "--motion", "--log", "/tmp/x.log", "--silent", "--delay",
               "1500", "--wrong-ack", "--garbage", "--pace", "--", "prog", "--servos"},
              o, error),
        ParseResult::Run)
        << error;
    // Still 31 although "--servos" appears again after "--": parsing of options stops there, and
    // the second one is just a word of the command.
    EXPECT_EQ(o.servos, 31U);
    EXPECT_TRUE(o.motion && o.silent && o.wrongAck && o.garbage && o.pace);
    EXPECT_EQ(o.delayMs, 1500U);
    EXPECT_EQ(o.logPath, "/tmp/x.log");
    // Options after "--" belong to the command.
    EXPECT_EQ(o.command, (std::vector<std::string>{"prog", "--servos"}));

    // The second parse writes into the same SimOptions. It asks for 127 servos, the top of the
    // general range, which usb accepts although the serial line stops at 31.
    ASSERT_EQ(parse({"usb", "--fail-first", "3", "--fail-every", "9", "--stall", "--manufacturer",
                     "acme", "--serial-number", "S1", "--absent", "--servos", "127",
                     "--unplug-after", "12", "--", "prog"},
                    o, error),
              ParseResult::Run)
        << error;
    EXPECT_EQ(o.transport, Transport::Usb);
    EXPECT_EQ(o.failFirst, 3U);
    EXPECT_EQ(o.failEvery, 9U);
    EXPECT_EQ(o.unplugAfter, 12U);
    EXPECT_TRUE(o.stall && o.absent);
    EXPECT_EQ(o.manufacturer, "acme");
    // The list holds S1 alone: a given serial number replaces the default one and is not added to
    // it.
    EXPECT_EQ(o.serialNumbers, std::vector<std::string>{"S1"});
    EXPECT_EQ(o.servos, 127U);
}

TEST(SimOptions, ValuesAttachedWithAnEqualsSignOrGivenApart) {
    struct Case {
        Args args;
        unsigned delayMs;
        std::string log;
    };
    // "--log=/tmp/a=b" must give "/tmp/a=b"; splitting at the last "=" would leave just "b". None
    // of these cases has a command, which serial allows.
    const Case cases[] = {
        {{"serial", "--delay=900"}, 900, ""},
        {{"serial", "--delay", "900"}, 900, ""},
        {{"serial", "--log=/tmp/a=b"}, 0, "/tmp/a=b"}, // only the first "=" separates
        {{"serial", "--delay=5", "--delay=7"}, 7, ""}, // the last one counts
        {{"serial", "--del=12"}, 12, ""},              // an unambiguous abbreviation
    };
    for (const Case& c : cases) {
        SimOptions o;
        std::string error;
        ASSERT_EQ(parse(c.args, o, error), ParseResult::Run) << c.args[1] << ": " << error;
        EXPECT_EQ(o.delayMs, c.delayMs) << c.args[1];
        EXPECT_EQ(o.logPath, c.log) << c.args[1];
    }
}

TEST(SimOptions, EachSerialNumberIsOneControllerInTheOrderGiven) {
    SimOptions o;
    std::string error;
    ASSERT_EQ(parse({"usb", "--", "prog"}, o, error), ParseResult::Run);
    // Without the option there is still one controller, with the default number. Once the option
    // is given, the list holds exactly the given values, and an empty one counts as a controller
    // too.
    EXPECT_EQ(o.serialNumbers, std::vector<std::string>{kDefaultSerialNumber});

    ASSERT_EQ(parse({"usb", "--serial-number", "B2", "--serial-number=A1", "--serial-number", "",
                     "--", "prog"},
                    o, error),
              ParseResult::Run);
    EXPECT_EQ(o.serialNumbers, (std::vector<std::string>{"B2", "A1", ""}));
}

TEST(SimOptions, AnEmptyManufacturerStaysEmpty) {
    SimOptions o;
    std::string error;
    ASSERT_EQ(parse({"usb", "--", "prog"}, o, error), ParseResult::Run);
    // The default must not be empty, or the checks in the loop would pass even if the parser
    // ignored an empty value and kept the default.
    EXPECT_FALSE(o.manufacturer.empty());
    for (const Args& args : {Args{"usb", "--manufacturer", "", "--", "prog"},
                             Args{"usb", "--manufacturer=", "--", "prog"}}) {
        ASSERT_EQ(parse(args, o, error), ParseResult::Run) << error;
        EXPECT_EQ(o.manufacturer, "") << args[1];
    }
}

// The table separates neighbouring refusals. 32 servos are within 1 to 127, so serial answers with
// its own limit, while 0 fails the general range. "--delay=" has an empty value and gets the range
// message, but "--delay" at the end has none and gets "needs a value". " 5" and "5x" show that the
// whole text must be a number, and "-1" is taken as the value, not as an option.
TEST(SimOptions, RefusalsSayWhatIsWrong) {
    struct Case {
        Args args;
        const char* error;
    };
    // clang-format off
    const Case cases[] = {
        {{}, "missing transport: serial (or uart) or usb"},
        {{"bluetooth"}, "unknown transport \"bluetooth\": serial (or uart) or usb"},
        {{"Serial"}, "unknown transport \"Serial\": serial (or uart) or usb"},
        {{"serial", "--servos", "32"}, "the serial line carries at most 31 servos"},
        {{"serial", "--servos", "0"}, "--servos takes a number from 1 to 127"},
        {{"serial", "--servos=0"}, "--servos takes a number from 1 to 127"},
        {{"usb", "--servos", "128", "--", "prog"}, "--servos takes a number from 1 to 127"},
        {{"serial", "--servos", "-1"}, "--servos takes a number from 1 to 127"},
        {{"serial", "--servos", " 5"}, "--servos takes a number from 1 to 127"},
        {{"serial", "--delay", "5x"}, "--delay takes milliseconds from 0 to 600000"},
        {{"serial", "--delay="}, "--delay takes milliseconds from 0 to 600000"},
        {{"serial", "--delay", "600001"}, "--delay takes milliseconds from 0 to 600000"},
        {{"serial", "--delay"}, "--delay needs a value"},
        {{"usb", "--fail-first", "x", "--", "prog"}, "--fail-first takes a count"},
        {{"usb", "--fail-every", "", "--", "prog"}, "--fail-every takes a count"},
        {{"usb", "--unplug-after", "-1", "--", "prog"}, "--unplug-after takes a count"},
        {{"serial", "--bogus"}, "unknown option \"--bogus\""},
        {{"serial", "--bogus=1"}, "unknown option \"--bogus=1\""},
        {{"serial", "--silent=1"}, "--silent takes no value"},
        {{"serial", "-x"}, "unknown option \"-x\""},
        {{"serial", "prog"}, "unexpected \"prog\": put the command after \"--\""},
        {{"serial", "--delay", "5", "prog"}, "unexpected \"prog\": put the command after \"--\""},
        {{"usb"}, "usb needs a command: kinovex-sim usb [OPTIONS] -- COMMAND [ARGS...]"},
        {{"usb", "--"}, "usb needs a command: kinovex-sim usb [OPTIONS] -- COMMAND [ARGS...]"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SimOptions o;
        std::string error;
        // The last argument labels a failure. The first case has no arguments, and calling back()
        // on an empty vector is undefined, hence the test.
        const std::string shown = c.args.empty() ? "" : c.args.back();
        EXPECT_EQ(parse(c.args, o, error), ParseResult::Error) << shown;
        EXPECT_EQ(error, c.error) << shown;
    }
}

TEST(SimOptions, AtMostOneBusOfControllers) {
    for (const std::size_t count : {std::size_t{126}, std::size_t{127}}) {
        std::vector<std::string> serials;
        Args args{"usb"};
        for (std::size_t i = 0; i < count; ++i) {
            serials.push_back("--serial-number=S" + std::to_string(i));
        }
        // The pointers are collected in a second loop, after serials has reached its final size.
        // Growing the vector may move its strings, and pointers taken while it was being filled
        // could then dangle.
        for (const std::string& s : serials) {
            args.push_back(s.c_str());
        }
        args.push_back("--");
        args.push_back("prog");
        SimOptions o;
        std::string error;
        // 126 is the last accepted count and 127 the first refused one, so the pair pins the limit
        // exactly. The error text must also stay empty on success.
        EXPECT_EQ(parse(args, o, error), count == 126 ? ParseResult::Run : ParseResult::Error);
        EXPECT_EQ(error, count == 126 ? "" : "one bus holds at most 126 controllers");
    }
}

TEST(SimOptions, HelpWherever) {
    // "--help" and "-h" on their own would otherwise be refused for the missing transport, and
    // "serial --help" shows that the request also counts after one. In the last case the option
    // comes before "--"; after it, the word would belong to the command.
    for (const Args& args : {Args{"--help"}, Args{"-h"}, Args{"serial", "--help"},
                             Args{"usb", "--servos", "3", "-h", "--", "prog"}}) {
        SimOptions o;
        std::string error;
        EXPECT_EQ(parse(args, o, error), ParseResult::Help) << args.back();
    }
}

TEST(SimOptions, VersionWherever) {
    // "--version" alone needs no transport either, and before "--" it wins over running the
    // command.
    for (const Args& args :
         {Args{"--version"}, Args{"uart", "--version"}, Args{"usb", "--version", "--", "prog"}}) {
        SimOptions o;
        std::string error;
        EXPECT_EQ(parse(args, o, error), ParseResult::Version) << args.front();
    }
}

// KinovexCommand's word for the serial line names the same transport.
TEST(SimOptions, UartIsSerial) {
    SimOptions o;
    std::string error;
    ASSERT_EQ(parse({"uart", "--silent", "--", "prog"}, o, error), ParseResult::Run) << error;
    EXPECT_EQ(o.transport, Transport::Serial);
    EXPECT_TRUE(o.silent);
    EXPECT_EQ(o.command, std::vector<std::string>{"prog"});
    // The limit of 31 belongs to the transport and not to the word used for it, so "uart" gets the
    // same refusal as "serial".
    ASSERT_EQ(parse({"uart", "--servos", "32"}, o, error), ParseResult::Error);
    EXPECT_EQ(error, "the serial line carries at most 31 servos");
}

// Parsing twice in one process starts afresh: nothing of the first call leaks into the second.
TEST(SimOptions, EveryCallStartsAfresh) {
    // Shared by both calls on purpose: a fresh object for the second would hide values left over
    // from the first.
    SimOptions o;
    std::string error;
    ASSERT_EQ(parse({"usb", "--serial-number", "A1", "--stall", "--", "prog"}, o, error),
              ParseResult::Run);
    ASSERT_EQ(parse({"serial", "--delay", "3"}, o, error), ParseResult::Run) << error;
    // A1 is gone and the default is back, so the list was reset and not just left alone because
    // serial has no use for it.
    EXPECT_EQ(o.serialNumbers, std::vector<std::string>{kDefaultSerialNumber});
    EXPECT_FALSE(o.stall);
    EXPECT_EQ(o.delayMs, 3U);
    EXPECT_TRUE(o.command.empty());
}

} // namespace
} // namespace kinovex::sim
