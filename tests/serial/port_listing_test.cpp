// The --list-ports listing, read from a fake root folder with its own /dev, /dev/serial/by-id and
// /sys/class/tty, never from this machine's devices.
#include "serial/port_listing.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>

namespace fs = std::filesystem;
using port_listing::ComPort;
using port_listing::FindSerialDevices;
using port_listing::ListPorts;

namespace {

// The link as the listing prints it, without the fake root in front; its last part must stay equal
// to the link name that MakeTypicalPc creates.
const std::string kFtdiById = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";

// Gives each test its own temporary folder as the root of a file system. The helpers fill it in
// before the test passes m_root to FindSerialDevices or ListPorts, whose results name devices as
// /dev/..., without that folder.
class FakeRoot : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array, because mkdtemp puts the folder's real name in place of the X's;
        // m_root may be taken from it only afterwards.
        char pattern[] = "/tmp/kestravon-ports.XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_root = pattern;
    }
    void TearDown() override { fs::remove_all(m_root); }

    // The path must not begin with a slash: joining an absolute path to m_root drops m_root, and
    // the file would be written to the real system.
    void Touch(const fs::path& relative, const std::string& text = "") {
        fs::create_directories((m_root / relative).parent_path());
        std::ofstream(m_root / relative) << text;
    }
    // A tty in /dev; with `device` a sysfs entry with a device behind it, and for an 8250 port its UART
    // type (0: none answered).
    void AddTty(const std::string& name, bool device = true, int uartType = -1) {
        Touch("dev/" + name);
        fs::create_directories(m_root / "sys/class/tty" / name);
        if (device)
            fs::create_directories(m_root / "sys/class/tty" / name / "device");
        // No type file is not the same as type 0: ttyUSB0 has none and is listed, while ttyS1 has
        // 0 and is left out.
        if (uartType >= 0)
            Touch("sys/class/tty/" + name + "/type", std::to_string(uartType) + "\n");
    }
    // The target is relative to the link's own folder, so ../../ttyUSB0 leads from
    // dev/serial/by-id to dev/ttyUSB0 and stays inside the fake root. An absolute target would
    // point at this machine's devices.
    void AddById(const std::string& link, const std::string& target) {
        fs::create_directories(m_root / "dev/serial/by-id");
        fs::create_symlink(target, m_root / "dev/serial/by-id" / link);
    }
    // A PC with two UARTs out of the kernel's ttyS names, an FTDI adapter and an Arduino.
    void MakeTypicalPc() {
        AddTty("ttyS0", true, 4);
        AddTty("ttyS1", true, 0);
        AddTty("ttyS2", true, 0);
        // Lies beyond ttyS0 to ttyS7, which the default COM ports reach, so the listing has to
        // offer a COM port for it.
        AddTty("ttyS10", true, 4);
        AddTty("tty1", false);
        AddTty("ttyUSB0");
        AddTty("ttyACM0");
        AddById("usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "../../ttyUSB0");
        AddById("usb-Arduino_Uno_8573531373335-if00", "../../ttyACM0");
    }
    // COM1 to COM8 on ttyS0 to ttyS7, one number lower each. The last field is false because no
    // variable set the name; with true the listing adds "(set by KESTRAVON_COMn)".
    static std::vector<ComPort> DefaultPorts() {
        std::vector<ComPort> ports;
        for (unsigned n = 1; n <= 8; ++n)
            ports.push_back({n, "/dev/ttyS" + std::to_string(n - 1), false});
        return ports;
    }
    // Stands in for the check whether the user may open a file: 0 means yes, otherwise the result
    // is an errno value such as EACCES.
    static int Allowed(const fs::path&) { return 0; }

    fs::path m_root;
};

TEST_F(FakeRoot, FindsTtysWithADeviceBehindThemInNaturalOrder) {
    MakeTypicalPc();
    const auto devices = FindSerialDevices(m_root);
    std::vector<std::string> names;
    for (const auto& device : devices)
        names.push_back(device.device);
    // tty1 has no device behind it; ttyS1 and ttyS2 have no UART.
    EXPECT_EQ(names, (std::vector<std::string>{"/dev/ttyACM0", "/dev/ttyS0", "/dev/ttyS10", "/dev/ttyUSB0"}));
    // The size must hold before the indexing below; in the sorted list 1 is ttyS0 and 3 is
    // ttyUSB0.
    ASSERT_EQ(devices.size(), 4u);
    EXPECT_EQ(devices[3].byId, std::vector<std::string>{kFtdiById});
    EXPECT_TRUE(devices[1].byId.empty());
}

// Compares the whole text, so any change of wording or spacing shows here. COM1 is taken by a
// working ttyS0, but COM2 and COM3 have no UART and count as free. The three unreached devices
// therefore get COM2, COM3 and COM4 in listing order, each its own number, and the closing example
// repeats the first offer.
TEST_F(FakeRoot, ListingNamesEachComDeviceAndTheLineThatReachesEachAdapter) {
    MakeTypicalPc();
    EXPECT_EQ(
        ListPorts(DefaultPorts(), m_root, Allowed),
        "COM ports and the devices they open:\n"
        "  COM1  /dev/ttyS0  exists\n"
        "  COM2  /dev/ttyS1  exists, but no UART is behind it\n"
        "  COM3  /dev/ttyS2  exists, but no UART is behind it\n"
        "  COM4  /dev/ttyS3  missing\n"
        "  COM5  /dev/ttyS4  missing\n"
        "  COM6  /dev/ttyS5  missing\n"
        "  COM7  /dev/ttyS6  missing\n"
        "  COM8  /dev/ttyS7  missing\n"
        "\n"
        "Serial devices on this system:\n"
        "  /dev/ttyACM0\n"
        "      also /dev/serial/by-id/usb-Arduino_Uno_8573531373335-if00\n"
        "      to open it as COM2: KESTRAVON_COM2=/dev/ttyACM0\n"
        "  /dev/ttyS0\n"
        "      opened as COM1\n"
        "  /dev/ttyS10\n"
        "      to open it as COM3: KESTRAVON_COM3=/dev/ttyS10\n"
        "  /dev/ttyUSB0\n"
        "      also " +
            kFtdiById +
            "\n"
            "      to open it as COM4: KESTRAVON_COM4=/dev/ttyUSB0\n"
            "\n"
            "Set the line in the tool's environment, for example:\n"
            "  KESTRAVON_COM2=/dev/ttyACM0 kestravon_tester\n"
            "A /dev/serial/by-id name stays the same when the adapter is plugged in again; it may stand\n"
            "in for the /dev/tty name.\n");
}

// A network port is told by its kind, without connecting; its COM port is not offered for a device.
TEST_F(FakeRoot, ComPortsNamedForDeviceServersShowTheKindOfConnection) {
    MakeTypicalPc();
    // Index n holds COM n+1. COM2 to COM4 become network names, and even the one without a port
    // keeps its number, so ttyACM0 is offered COM5. The longest name, 22 characters, sets the
    // width of the name column for every row.
    auto ports = DefaultPorts();
    ports[1] = {2, "tcp://10.0.0.17:4001", true};
    ports[2] = {3, "rfc2217://bench-3:2217", true};
    ports[3] = {4, "tcp://10.0.0.17", true};
    const std::string listing = ListPorts(ports, m_root, Allowed);
    for (const char* line :
         {"  COM2  tcp://10.0.0.17:4001    a device server's port by raw TCP (unencrypted); its line "
          "settings "
          "are the server's (set by KESTRAVON_COM2)\n",
          "  COM3  rfc2217://bench-3:2217  a device server's port by RFC 2217 (unencrypted); the tool sets "
          "its "
          "line (set by KESTRAVON_COM3)\n",
          "  COM4  tcp://10.0.0.17         not a whole network port name: no port after the host (HOST:PORT) "
          "(set by KESTRAVON_COM4)\n",
          "to open it as COM5: KESTRAVON_COM5=/dev/ttyACM0\n"})
        EXPECT_NE(listing.find(line), std::string::npos) << line << "\n" << listing;
}

TEST_F(FakeRoot, ComPortSetToAByIdLinkOpensTheAdapterBehindIt) {
    MakeTypicalPc();
    auto ports = DefaultPorts();
    // The table shows the link as it was set, but the link is followed inside the fake root to
    // ttyUSB0, so that device counts as opened by COM3.
    ports[2] = {3, kFtdiById, true};
    const std::string listing = ListPorts(ports, m_root, Allowed);
    EXPECT_NE(listing.find("  COM3  " + kFtdiById + "  exists (set by KESTRAVON_COM3)\n"), std::string::npos)
        << listing;
    EXPECT_NE(listing.find("  /dev/ttyUSB0\n      also " + kFtdiById + "\n      opened as COM3\n"),
              std::string::npos)
        << listing;
    // A device that a COM port already reaches gets no line to set. The equals sign limits the
    // search to such lines, since the bare name does appear in the listing.
    EXPECT_EQ(listing.find("=/dev/ttyUSB0"), std::string::npos) << listing;
}

TEST_F(FakeRoot, DeviceTheUserMayNotOpenNamesItsGroup) {
    MakeTypicalPc();
    const fs::path usb = m_root / "dev/ttyUSB0";
    // The check is handed the path inside the fake root, not /dev/ttyUSB0, so the comparison must
    // include m_root.
    const auto denyUsb = [&](const fs::path& file) { return file == usb ? EACCES : 0; };
    auto ports = DefaultPorts();
    ports[0] = {1, "/dev/ttyUSB0", true};
    const std::string listing = ListPorts(ports, m_root, denyUsb);
    // The fake file's group is the test's own; a real adapter's is usually dialout.
    EXPECT_NE(
        listing.find("  COM1  /dev/ttyUSB0  exists; this user may not open it; add the user to its group "
                     "with \"sudo usermod -aG "),
        std::string::npos)
        << listing;
    // The refusal is told a second time under the device itself, after the COM port that opens it.
    EXPECT_NE(listing.find("      opened as COM1\n      this user may not open it"), std::string::npos)
        << listing;
}

// With no sys/class/tty there is nothing to show what is behind a tty, so the names decide:
// ttyUSB1 and ttyACM0 are kept, in sorted order, while ttyS0 and console are left out.
TEST_F(FakeRoot, WithoutSysfsTheUsbAdaptersInDevAreListed) {
    Touch("dev/ttyS0");
    Touch("dev/ttyUSB1");
    Touch("dev/ttyACM0");
    Touch("dev/console");
    std::vector<std::string> names;
    for (const auto& device : FindSerialDevices(m_root))
        names.push_back(device.device);
    EXPECT_EQ(names, (std::vector<std::string>{"/dev/ttyACM0", "/dev/ttyUSB1"}));
}

TEST_F(FakeRoot, EmptySystemListsEveryPortMissingAndNoDevice) {
    // The folder exists but is empty, so this is a system with sysfs and no ttys, unlike the test
    // above where sysfs is absent.
    fs::create_directories(m_root / "sys/class/tty");
    const std::string listing = ListPorts(DefaultPorts(), m_root, Allowed);
    EXPECT_NE(listing.find("  COM8  /dev/ttyS7  missing\n\nSerial devices on this system:\n  none found\n"),
              std::string::npos)
        << listing;
    // Without devices there is neither an offer nor the closing example, and default ports carry
    // no "set by" note, so no variable name may appear.
    EXPECT_EQ(listing.find("KESTRAVON_COM"), std::string::npos) << listing;
}

} // namespace
