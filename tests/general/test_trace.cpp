// The switch of the diagnostic trace: which values of KINOVEX_DEBUG turn it on, and that it is
// read anew on every call.
#include "trace.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

struct Switch {
    std::optional<std::string> value; // nullopt: unset
    bool on;
};

class TraceSwitch : public ::testing::TestWithParam<Switch> {
  protected:
    void TearDown() override { ::unsetenv("KINOVEX_DEBUG"); }
};

// clang-format off
INSTANTIATE_TEST_SUITE_P(Values, TraceSwitch, ::testing::Values(
    Switch{std::nullopt, false},
    Switch{"",           false},
    Switch{"0",          false},
    Switch{"1",          true},
    Switch{"yes",        true},
    Switch{"00",         true},   // only the exact text "0" means off
    Switch{" 0",         true},
    Switch{"false",      true}));
// clang-format on

TEST_P(TraceSwitch, OnForAnythingButEmptyOrZero) {
    const Switch& s = GetParam();
    if (s.value) {
        ::setenv("KINOVEX_DEBUG", s.value->c_str(), 1);
    } else {
        ::unsetenv("KINOVEX_DEBUG");
    }
    EXPECT_EQ(kinovex::trace::enabled(), s.on);
    EXPECT_EQ(kinovex::trace::stream(), s.on ? stderr : nullptr);

    ::testing::internal::CaptureStderr();
    kinovex::trace::line("usb: %s %d", "attempt", 7);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), s.on ? "kinovex: usb: attempt 7\n" : "");
}

TEST(Trace, ReadsTheVariableOnEveryCall) {
    ::setenv("KINOVEX_DEBUG", "1", 1);
    EXPECT_TRUE(kinovex::trace::enabled());
    ::setenv("KINOVEX_DEBUG", "0", 1);
    EXPECT_FALSE(kinovex::trace::enabled());
    ::unsetenv("KINOVEX_DEBUG");
}

// A line longer than the composition buffer is cut, never overrun.
TEST(Trace, CutsAnOverlongLine) {
    ::setenv("KINOVEX_DEBUG", "1", 1);
    const std::string longText(2000, 'x');
    ::testing::internal::CaptureStderr();
    kinovex::trace::line("%s", longText.c_str());
    const std::string written = ::testing::internal::GetCapturedStderr();
    ::unsetenv("KINOVEX_DEBUG");
    ASSERT_GT(written.size(), 100u);
    EXPECT_EQ(written.rfind("kinovex: xxx", 0), 0u);
    EXPECT_EQ(written.back(), '\n');
    EXPECT_LT(written.size(), longText.size());
}

} // namespace
