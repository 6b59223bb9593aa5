// Which device the Linux port layer opens for a port-table name.
#include "KinovexLib.h"
#include "exported.h"
#include "pty_peer.h"
#include "serial/port_posix.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using kinovex::port::posix::devicePath;

// Sets or unsets one variable for the length of a scope.
class ScopedVariable {
  public:
    // Remembers the variable's present state before changing it, so the destructor can put it
    // back. A null value unsets the variable, while "" sets it to an empty string; the tests below
    // need the two kept apart.
    ScopedVariable(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            // Copied, because the setenv or unsetenv below may invalidate the pointer getenv
            // returned.
            old_ = old;
            hadOld_ = true;
        }
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~ScopedVariable() {
        if (hadOld_) {
            setenv(name_, old_.c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

  private:
    // Not copied: the string must outlive this object, as the literals used here do.
    const char* name_;
    std::string old_;
    // Tells a variable that was unset from one that was set but empty; old_ is empty in both
    // cases.
    bool hadOld_ = false;
};

TEST(PortPosixPath, NamesMapToTheVariableOrTheConventionalTty) {
    const struct {
        const char* name;
        const char* variable; // KINOVEX_COMn for the name; nullptr: unset
        const char* value;
        const char* path; // "" : no device at all
    } cases[] = {
        {"\\\\.\\COM1", "KINOVEX_COM1", nullptr, "/dev/ttyS0"},
        {"\\\\.\\COM16", "KINOVEX_COM16", nullptr, "/dev/ttyS15"},
        {"\\\\.\\COM1", "KINOVEX_COM1", "/dev/ttyUSB0", "/dev/ttyUSB0"},
        {"\\\\.\\COM10", "KINOVEX_COM10", "/dev/ttyACM1", "/dev/ttyACM1"},
        // Set but empty must not fall back to /dev/ttyS0, which may be the console.
        {"\\\\.\\COM1", "KINOVEX_COM1", "", ""},
        {"\\\\.\\COM0", "KINOVEX_COM0", nullptr, ""},
        {"\\\\.\\COM01", "KINOVEX_COM1", nullptr, ""},
        {"COM1", "KINOVEX_COM1", nullptr, ""},
        {"\\\\.\\COM", "KINOVEX_COM1", nullptr, ""},
        {"\\\\.\\COM1x", "KINOVEX_COM1", nullptr, ""},
    };
    // The default tty number is one below the COM number: with the variable unset, COM16 gives
    // /dev/ttyS15, and COM0 gives no device.
    for (const auto& c : cases) {
        // Lives for one row, so no row sees the value of the row before, and a setting from the
        // caller's environment cannot change the unset rows.
        ScopedVariable var(c.variable, c.value);
        EXPECT_EQ(devicePath(c.name), c.path)
            << c.name << " with " << c.variable << "=" << (c.value ? c.value : "(unset)");
    }
    EXPECT_EQ(devicePath(nullptr), "");
}

TEST(PortPosixPath, AnEmptyVariableOpensNothing) {
    ScopedVariable var("KINOVEX_COM1", "");
    const int before = kinovex::test::openDescriptorCount();
    testing::internal::CaptureStdout();
    int rc = OpenComport(0, 9600);
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(printed, "unable to open comport\n");
    EXPECT_EQ(Cport[0], -1);
    // Compared after the capture has ended, so the descriptors it holds meanwhile are not counted.
    EXPECT_EQ(kinovex::test::openDescriptorCount(), before);
    // The expectations above do not stop the test, so this also runs if the open succeeded, and
    // keeps the port from staying open into later tests.
    CloseComport(0);
}

} // namespace
