// The USB side of the diagnostic trace over the scripted libusb stand-in: with KINOVEX_DEBUG on,
// discovery's warnings and every attempt's outcome appear on standard error; off, nothing does.
#include "KinovexLib.h"
#include "exported.h"
#include "fake_libusb.h"
#include "usb_identity.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using fakeusb::controller;

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

class UsbTrace : public ::testing::Test {
  protected:
    void SetUp() override {
        fakeusb::reset();
        ::unsetenv("KINOVEX_DEBUG");
        ::unsetenv("KINOVEX_USB_SERIAL");
    }
    void TearDown() override {
        ::unsetenv("KINOVEX_DEBUG");
        ::unsetenv("KINOVEX_USB_SERIAL");
        EXPECT_EQ(fakeusb::openHandles(), 0);
    }

    // Runs one setServo with a controller that cannot be opened in front of one that works, so
    // that discovery has a warning to give; returns what reached stdout and stderr.
    static std::pair<std::string, std::string>
    runWithWarning(const std::optional<std::string>& debug) {
        fakeusb::reset();
        fakeusb::Device locked = controller("A1");
        locked.openable = false;
        locked.errorText = "Permission denied";
        fakeusb::setBuses({{locked, controller("B2")}});
        if (debug) {
            ::setenv("KINOVEX_DEBUG", debug->c_str(), 1);
        } else {
            ::unsetenv("KINOVEX_DEBUG");
        }
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(setServo_usb(2, 120, 10), SERVO_OK);
        std::string err = ::testing::internal::GetCapturedStderr();
        std::string out = ::testing::internal::GetCapturedStdout();
        return {out, err};
    }
};

TEST_F(UsbTrace, OffPrintsNothing) {
    for (const std::optional<std::string>& debug :
         {std::optional<std::string>{}, std::optional<std::string>{""},
          std::optional<std::string>{"0"}}) {
        SCOPED_TRACE(debug.value_or("(unset)"));
        const auto [out, err] = runWithWarning(debug);
        EXPECT_EQ(out, "");
        EXPECT_EQ(err, "");
    }
}

TEST_F(UsbTrace, OnShowsTheSearchTheWarningAndTheTransfer) {
    const auto [out, err] = runWithWarning("1");
    EXPECT_EQ(out, "");
    const std::vector<std::string> expected = {
        "kinovex: usb: looking for 16c0:05dc \"" KINOVEX_USB_VENDOR_STRING
        "\" \"" KINOVEX_USB_PRODUCT_STRING "\" serial any",
        "Warning: cannot open VID=0x16c0 PID=0x05dc: Permission denied",
        "kinovex: usb: discovery attempt 1 of 30: opened",
        "kinovex: usb: request 'q' attempt 1 of 30: 3 bytes",
    };
    EXPECT_EQ(linesOf(err), expected);
}

// Not found: one outcome line per attempt, numbered, each after that attempt's warnings.
TEST_F(UsbTrace, EveryFailedAttemptHasItsLine) {
    fakeusb::Device locked = controller("A1");
    locked.openable = false;
    locked.errorText = "Permission denied";
    fakeusb::setBuses({{locked}});
    ::setenv("KINOVEX_DEBUG", "1", 1);
    ::setenv("KINOVEX_USB_SERIAL", "A*", 1);
    ::testing::internal::CaptureStderr();
    std::uint8_t angle = 0, speed = 0;
    EXPECT_EQ(getServo_usb(0, &angle, &speed), SERVO_ERR_OPEN);
    const std::vector<std::string> lines = linesOf(::testing::internal::GetCapturedStderr());

    ASSERT_EQ(lines.size(), 1u + 2 * 30);
    EXPECT_NE(lines[0].find("serial \"A*\""), std::string::npos) << lines[0];
    for (int attempt = 1; attempt <= 30; ++attempt) {
        EXPECT_EQ(lines[2 * attempt - 1],
                  "Warning: cannot open VID=0x16c0 PID=0x05dc: Permission denied");
        EXPECT_EQ(lines[2 * attempt], "kinovex: usb: discovery attempt " + std::to_string(attempt) +
                                          " of 30: a controller could not be opened or read");
    }
}

// A serial pattern copied from a listing may hold control characters: the trace shows it escaped,
// as the listing does, so its line stays one line; the search itself uses the raw bytes.
TEST_F(UsbTrace, TheSerialPatternIsShownEscaped) {
    const std::string odd = "A1\nkinovex: usb: discovery attempt 1 of 30: opened\x1b[2J";
    fakeusb::setBuses({{controller(odd)}});
    ::setenv("KINOVEX_DEBUG", "1", 1);
    ::setenv("KINOVEX_USB_SERIAL", "A1\n*", 1);
    ::testing::internal::CaptureStderr();
    std::uint8_t angle = 0, speed = 0;
    EXPECT_EQ(getServo_usb(0, &angle, &speed), SERVO_OK);
    const std::vector<std::string> lines = linesOf(::testing::internal::GetCapturedStderr());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "kinovex: usb: looking for 16c0:05dc \"" KINOVEX_USB_VENDOR_STRING
                        "\" \"" KINOVEX_USB_PRODUCT_STRING "\" serial \"A1\\n*\"");
    EXPECT_EQ(lines.size(), 3u);
}

// Failed transfers say why, in libusb's words; the at-rest query has its single attempt.
TEST_F(UsbTrace, TransferFailuresCarryLibusbsText) {
    fakeusb::Device d = controller("A1");
    d.errorText = "Connection timed out";
    fakeusb::setBuses({{d}});
    ::setenv("KINOVEX_DEBUG", "1", 1);
    // Two failed requests for the setter, one for the at-rest query.
    fakeusb::queueControlResults(
        {fakeusb::ControlResult::fail(-ETIMEDOUT), fakeusb::ControlResult::fail(-ETIMEDOUT),
         fakeusb::ControlResult::ok(3), fakeusb::ControlResult::fail(-ETIMEDOUT)});
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(setConfigServo_usb(1, 20, 200), SERVO_OK);
    std::uint8_t flag = 9;
    EXPECT_EQ(isNotInMotion_usb(&flag), SERVO_ERR_READ);
    const std::vector<std::string> lines = linesOf(::testing::internal::GetCapturedStderr());

    const std::vector<std::string> transfers(lines.begin() + 2, lines.begin() + 5);
    EXPECT_EQ(transfers,
              (std::vector<std::string>{
                  "kinovex: usb: request 'w' attempt 1 of 30 failed: Connection timed out",
                  "kinovex: usb: request 'w' attempt 2 of 30 failed: Connection timed out",
                  "kinovex: usb: request 'w' attempt 3 of 30: 3 bytes",
              }));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(),
              "kinovex: usb: request 'm' attempt 1 of 1 failed: Connection timed out");
}

} // namespace
