// Which device each of COM1 to COM8 opens on Linux, and which serial devices the system has: the text of
// `kestravon_tester --list-ports`. Reads only the file system below a root folder (the system's "/", or a
// fake tree in the tests): /dev, /dev/serial/by-id and /sys/class/tty.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace port_listing {

// One of COM1 to COM8 and the device it opens.
struct ComPort {
    unsigned number;
    std::string device;   // as the program opens it, for example "/dev/ttyS0"
    bool fromEnvironment; // named by KESTRAVON_COMn rather than the default
};

// A serial device of the system.
struct SerialDevice {
    std::string device;            // "/dev/ttyUSB0"
    std::vector<std::string> byId; // its names under /dev/serial/by-id, full paths
};

// 0 when the user may read and write the file, else the error (EACCES) that opening it would meet.
using AccessCheck = std::function<int(const std::filesystem::path& file)>;
// The access(2) check of the running user.
int UserAccess(const std::filesystem::path& file);

// The serial devices below `root`: every tty that sysfs shows with a device behind it, except the 8250
// ports where no UART answered (the kernel keeps /dev/ttyS0 to ttyS31 whether or not one is there); without
// sysfs, the USB adapters found in /dev. In natural order (ttyS2 before ttyS10).
std::vector<SerialDevice> FindSerialDevices(const std::filesystem::path& root);

// The whole listing, for the COM ports as given.
std::string ListPorts(const std::vector<ComPort>& comPorts, const std::filesystem::path& root,
                      const AccessCheck& access = UserAccess);

} // namespace port_listing
