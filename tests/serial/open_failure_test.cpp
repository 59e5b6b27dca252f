// Why a port would not open: the meaning of each refusal of the system, the group that owns a device, the
// text the technician reads, and the refusals themselves on pseudo-terminals, provoked by a second holder
// and by a process without root's rights.
#include "serial/open_failure.h"
#include "serial/serial_platform.h"

#include "../support/pty.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <grp.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Cause = OpenFailure::Cause;

struct MessageCase {
    Cause cause;
    int error;
    const char* group;
    const char* message;
};

TEST(OpenFailure, SaysWhyADeviceThatIsThereWouldNotOpen) {
    const MessageCase cases[] = {
        {Cause::Absent, ENOENT, "", "没有发现此串口"},
        {Cause::Absent, EIO, "", "没有发现此串口"},
        {Cause::Permission, EACCES, "dialout",
         "没有发现此串口\n/dev/ttyUSB0: Permission denied（设备属于dialout用户组）"},
        {Cause::Permission, EACCES, "", "没有发现此串口\n/dev/ttyUSB0: Permission denied"},
        {Cause::Locked, EWOULDBLOCK, "",
         "没有发现此串口\n/dev/ttyUSB0: Resource temporarily unavailable（设备已被其他程序锁定）"},
        {Cause::Busy, EBUSY, "",
         "没有发现此串口\n/dev/ttyUSB0: Device or resource busy（设备已被其他程序占用）"},
        {Cause::NotSerial, ENOTTY, "",
         "没有发现此串口\n/dev/ttyUSB0: Inappropriate ioctl for device（不是串口）"},
        {Cause::Other, EMFILE, "", "没有发现此串口\n/dev/ttyUSB0: Too many open files"},
    };
    for (const MessageCase& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(OpenFailureMessage({c.cause, c.error, "/dev/ttyUSB0", c.group}), c.message);
    }
    // A Win32 port is named as the technician knows it, without its device namespace.
    EXPECT_EQ(OpenFailureCause({Cause::Busy, EBUSY, "\\\\.\\COM3", ""}),
              "COM3: Device or resource busy（设备已被其他程序占用）");
}

TEST(OpenFailure, EachRefusalOfOpenHasItsMeaning) {
    const std::pair<int, Cause> cases[] = {
        {ENOENT, Cause::Absent},    {ENOTDIR, Cause::Absent}, {ENXIO, Cause::Absent},
        {ENODEV, Cause::Absent},    {EIO, Cause::Absent},     {EACCES, Cause::Permission},
        {EPERM, Cause::Permission}, {EBUSY, Cause::Busy},     {EMFILE, Cause::Other},
        {EROFS, Cause::Other},
    };
    for (const auto& [error, cause] : cases)
        EXPECT_EQ(serial_platform::CauseOfOpenError(error), cause) << std::strerror(error);
}

class ScratchFile {
public:
    ScratchFile() {
        char name[] = "/tmp/kestravon-open-failure-XXXXXX";
        const int fd = ::mkstemp(name);
        if (fd >= 0)
            ::close(fd);
        m_name = name;
    }
    ~ScratchFile() { ::unlink(m_name.c_str()); }
    const std::string& Name() const { return m_name; }

private:
    std::string m_name;
};

TEST(OpenFailure, DeviceGroupIsNamedOrNumbered) {
    const group* dialout = ::getgrnam("dialout");
    ASSERT_NE(dialout, nullptr) << "Debian always has the group dialout";
    ScratchFile file;
    ASSERT_EQ(::chown(file.Name().c_str(), static_cast<uid_t>(-1), dialout->gr_gid), 0);
    EXPECT_EQ(serial_platform::DeviceGroup(file.Name()), "dialout");

    gid_t unnamed = 54321;
    while (::getgrgid(unnamed) != nullptr)
        ++unnamed;
    ASSERT_EQ(::chown(file.Name().c_str(), static_cast<uid_t>(-1), unnamed), 0);
    EXPECT_EQ(serial_platform::DeviceGroup(file.Name()), std::to_string(unnamed));

    EXPECT_EQ(serial_platform::DeviceGroup("/dev/kestravon-no-such-device"), "");
}

TEST(OpenFailure, SomethingThatIsNoTerminalIsNotASerialPort) {
    OpenFailure failure;
    EXPECT_EQ(serial_platform::OpenDevice("/dev/null", failure), serial_platform::kNoDevice);
    EXPECT_EQ(failure.cause, Cause::NotSerial);
    EXPECT_EQ(failure.error, ENOTTY);
    EXPECT_EQ(failure.device, "/dev/null");
}

// Runs `body` in a child process that has given up root for the user and group nobody, and returns what
// it printed; "not root" when the test itself does not run as root.
std::string InUnprivilegedChild(const std::function<std::string()>& body) {
    if (::geteuid() != 0)
        return "not root";
    int channel[2];
    if (::pipe(channel) != 0)
        return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        std::string result = "could not give up root";
        if (::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0)
            result = body();
        [[maybe_unused]] const ssize_t written = ::write(channel[1], result.data(), result.size());
        ::_exit(0);
    }
    ::close(channel[1]);
    std::string result;
    char buffer[256];
    ssize_t got = 0;
    while ((got = ::read(channel[0], buffer, sizeof buffer)) > 0)
        result.append(buffer, static_cast<std::size_t>(got));
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return result;
}

// What the child saw of its open: the cause's number, the error and the group.
std::string OpenAsSeenByChild(const std::string& name) {
    return InUnprivilegedChild([&] {
        OpenFailure failure;
        const serial_platform::DeviceHandle device = serial_platform::OpenDevice(name, failure);
        if (device != serial_platform::kNoDevice) {
            serial_platform::CloseDevice(device);
            return std::string("opened");
        }
        return OpenFailureMessage(failure);
    });
}

TEST(OpenFailure, DeviceOfAGroupTheUserIsNotInIsRefusedWithThatGroup) {
    PtyPair pty;
    ASSERT_FALSE(pty.Name().empty());
    const group* dialout = ::getgrnam("dialout");
    ASSERT_NE(dialout, nullptr);
    ASSERT_EQ(::chown(pty.Name().c_str(), 0, dialout->gr_gid), 0);
    ASSERT_EQ(::chmod(pty.Name().c_str(), 0660), 0);
    const std::string seen = OpenAsSeenByChild(pty.Name());
    if (seen == "not root")
        GTEST_SKIP() << "only root can give the device away and then give up its rights";
    EXPECT_EQ(seen, "没有发现此串口\n" + pty.Name() + ": Permission denied（设备属于dialout用户组）");
}

TEST(OpenFailure, DeviceHeldInExclusiveModeIsRefusedAsHeldByAnotherProgram) {
    PtyPair pty;
    ASSERT_FALSE(pty.Name().empty());
    ASSERT_EQ(::chmod(pty.Name().c_str(), 0666), 0);
    OpenFailure failure;
    const serial_platform::DeviceHandle holder = serial_platform::OpenDevice(pty.Name(), failure);
    ASSERT_NE(holder, serial_platform::kNoDevice);
    const std::string seen = OpenAsSeenByChild(pty.Name());
    serial_platform::CloseDevice(holder);
    if (seen == "not root")
        GTEST_SKIP() << "only root can give up its rights";
    // Without root's rights the terminal's exclusive mode refuses the open itself, before any lock.
    EXPECT_EQ(seen, "没有发现此串口\n" + pty.Name() + ": Device or resource busy（设备已被其他程序占用）");
    // Once let go, the same process opens it.
    EXPECT_EQ(OpenAsSeenByChild(pty.Name()), "opened");
}

} // namespace
