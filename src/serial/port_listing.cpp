/*
 * Reports which COM ports open which serial devices, and suggests a setting for each device that
 * none opens. FindSerialDevices gathers the devices below a root folder, in order, with their
 * by-id names. ListPorts then goes through the COM ports, resolving each one's path to the same
 * form so that plain string comparison matches it to a device; that pass fills the tables of
 * opened devices and spare ports which the second pass, over the devices, reads. Files are looked
 * up below the root, while the device paths printed are those of the system.
 */
#include "serial/port_listing.h"

#include "core/net_address.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <map>
#include <sstream>
#include <system_error>
#include <tuple>

namespace fs = std::filesystem;

namespace port_listing {

namespace {

// The file below `root` that a path of the system names; a relative path is taken as it is.
fs::path InRoot(const fs::path& root, const std::string& systemPath) {
    // With root /tmp/r, /dev/ttyS0 becomes /tmp/r/dev/ttyS0. The leading slash has to go first,
    // because joining an absolute path to the root would replace the root.
    const fs::path path(systemPath);
    return path.is_absolute() ? root / path.relative_path() : path;
}

// The device a path reaches once its symbolic links are followed, as a path of the system. By-id names
// and KESTRAVON_COMn values are often links to the tty itself.
std::string Resolve(const fs::path& root, const std::string& systemPath) {
    std::error_code error;
    // The weak form accepts a path whose last parts do not exist, so a missing device still gets a
    // name. The root is made canonical as well; otherwise a root reached through a link would not
    // be a prefix of the result.
    const fs::path real = fs::weakly_canonical(InRoot(root, systemPath), error);
    const fs::path base = fs::weakly_canonical(root, error);
    if (error)
        return systemPath;
    // A link can lead out of the root: from /tmp/r to /dev/ttyUSB0 the relative path begins with
    // "..", and the name is then returned as it was given.
    const fs::path relative = real.lexically_relative(base);
    if (relative.empty() || *relative.begin() == "..")
        return systemPath;
    return (fs::path("/") / relative).string();
}

std::string BaseName(const std::string& device) {
    return fs::path(device).filename().string();
}

// The kernel's 8250 driver keeps ttyS0 to ttyS31 whether or not a UART is there; sysfs gives the UART
// type 0 where none answered.
bool NoUartBehind(const fs::path& root, const std::string& name) {
    if (name.rfind("ttyS", 0) != 0)
        return false;
    // Only a type that was read and is 0 counts as no UART; a file that is absent or holds no
    // number leaves the port in the list.
    std::ifstream type(root / "sys/class/tty" / name / "type");
    int kind = -1;
    return type >> kind && kind == 0;
}

// ttyS2 before ttyS10: the trailing numbers compare as numbers.
bool NaturalLess(const std::string& a, const std::string& b) {
    const auto split = [](const std::string& s) {
        // For a name made only of digits the search gives npos, and adding 1 wraps it to 0, so the
        // whole name is the number.
        const std::size_t digits = s.find_last_not_of("0123456789") + 1;
        std::string number = s.substr(digits);
        // Without leading zeros, a longer number is a larger one, so the length is compared before
        // the digits and nothing can overflow: ttyS2 gives length 1, ttyS10 length 2. The full
        // name comes last to separate ttyS1 from ttyS01.
        number.erase(0, std::min(number.find_first_not_of('0'), number.size()));
        return std::tuple(s.substr(0, digits), number.size(), number, s);
    };
    return split(a) < split(b);
}

// A folder that is missing or cannot be read has no entries, and an error on the way ends the
// walk; neither throws.
template <typename Visit> void ForEachEntry(const fs::path& folder, Visit visit) {
    std::error_code error;
    fs::directory_iterator entry(folder, error);
    for (; !error && entry != fs::directory_iterator(); entry.increment(error))
        visit(*entry);
}

std::string GroupOf(const fs::path& file) {
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0)
        return {};
    group entry{};
    group* found = nullptr;
    char buffer[1024];
    // A group without a name, or whose entry does not fit the buffer, is given by its number. The
    // name found points into the buffer and is copied into the returned string before the buffer
    // goes.
    if (::getgrgid_r(status.st_gid, &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr)
        return std::to_string(status.st_gid);
    return found->gr_name;
}

std::string PermissionAdvice(const std::string& group) {
    return "this user may not open it; add the user to its group with \"sudo usermod -aG " + group +
           " $USER\" and log in again";
}

} // namespace

int UserAccess(const fs::path& file) {
    // Both reading and writing must be allowed. The system call judges by the real user and group,
    // not the effective ones.
    return ::access(file.c_str(), R_OK | W_OK) == 0 ? 0 : errno;
}

std::vector<SerialDevice> FindSerialDevices(const fs::path& root) {
    std::vector<std::string> names;
    std::error_code error;
    const fs::path classTty = root / "sys/class/tty";
    if (fs::is_directory(classTty, error)) {
        // Virtual consoles and pseudo-terminals have no device behind them.
        ForEachEntry(classTty, [&](const fs::directory_entry& entry) {
            const std::string name = entry.path().filename().string();
            std::error_code missing;
            if (fs::exists(entry.path() / "device", missing) && !NoUartBehind(root, name) &&
                fs::exists(root / "dev" / name, missing))
                names.push_back(name);
        });
    } else {
        // Without the sysfs folder there is no UART type to check, so ttyS names are not taken
        // here.
        ForEachEntry(root / "dev", [&](const fs::directory_entry& entry) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("ttyUSB", 0) == 0 || name.rfind("ttyACM", 0) == 0)
                names.push_back(name);
        });
    }
    // Directory order is unspecified; this order carries through to the report and to which device
    // is offered which spare port.
    std::sort(names.begin(), names.end(), NaturalLess);

    std::vector<SerialDevice> devices;
    for (const std::string& name : names)
        devices.push_back({"/dev/" + name, {}});
    ForEachEntry(root / "dev/serial/by-id", [&](const fs::directory_entry& entry) {
        const std::string byId = "/dev/serial/by-id/" + entry.path().filename().string();
        // A by-id name that leads to none of the devices found is dropped.
        const std::string target = Resolve(root, byId);
        for (SerialDevice& device : devices)
            if (device.device == target)
                device.byId.push_back(byId);
    });
    for (SerialDevice& device : devices)
        std::sort(device.byId.begin(), device.byId.end());
    return devices;
}

std::string ListPorts(const std::vector<ComPort>& comPorts, const fs::path& root, const AccessCheck& access) {
    const std::vector<SerialDevice> devices = FindSerialDevices(root);
    std::size_t width = 0;
    for (const ComPort& port : comPorts)
        width = std::max(width, port.device.size());

    std::ostringstream out;
    std::map<std::string, unsigned> openedAs; // serial device -> the first COM port that opens it
    std::vector<unsigned> spare;              // COM ports that open no serial device of the system
    out << "COM ports and the devices they open:\n";
    for (const ComPort& port : comPorts) {
        const fs::path file = InRoot(root, port.device);
        const std::string reached = Resolve(root, port.device);
        // Compared after links are followed, so a port set to a by-id name counts as opening the
        // tty behind it.
        const bool serial = std::any_of(devices.begin(), devices.end(),
                                        [&](const SerialDevice& device) { return device.device == reached; });
        // When two ports reach one device, emplace keeps the first. A port whose device is missing
        // or has no UART is not in the list, so it becomes spare and may be suggested below.
        if (serial)
            openedAs.emplace(reached, port.number);
        else if (!IsNetAddress(port.device)) // a port named for a device server is not spare
            spare.push_back(port.number);

        std::string state;
        std::error_code error;
        std::string why;
        // The order matters: a network name is no file and must be sorted out before the existence
        // check, and the UART check uses the resolved name so that a link to an empty ttyS is
        // recognised.
        if (IsNetAddress(port.device)) {
            const std::optional<NetAddress> address = ParseNetAddress(port.device, &why);
            // Not connected to here: a listing never reaches out over the network.
            state =
                !address ? "not a whole network port name: " + why
                : address->kind == NetAddress::Kind::Rfc2217
                    ? "a device server's port by RFC 2217 (unencrypted); the tool sets its line"
                    : "a device server's port by raw TCP (unencrypted); its line settings are the server's";
        } else if (!fs::exists(file, error))
            state = "missing";
        else if (NoUartBehind(root, BaseName(reached)))
            state = "exists, but no UART is behind it";
        else if (access(file) == EACCES)
            state = "exists; " + PermissionAdvice(GroupOf(file));
        else
            state = "exists";
        std::string name = "COM" + std::to_string(port.number);
        // Pads COM1 to the width of COM10; the max keeps a longer name from being cut.
        name.resize(std::max<std::size_t>(name.size(), 5), ' ');
        std::string device = port.device;
        device.resize(std::max(width, device.size()), ' ');
        out << "  " << name << " " << device << "  " << state;
        if (port.fromEnvironment)
            out << " (set by KESTRAVON_COM" << port.number << ")";
        out << "\n";
    }

    out << "\nSerial devices on this system:\n";
    if (devices.empty())
        out << "  none found\n";
    std::size_t nextSpare = 0;
    std::string example;
    bool anyById = false;
    for (const SerialDevice& device : devices) {
        out << "  " << device.device << "\n";
        anyById = anyById || !device.byId.empty();
        for (const std::string& byId : device.byId)
            out << "      also " << byId << "\n";
        if (const auto opened = openedAs.find(device.device); opened != openedAs.end()) {
            out << "      opened as COM" << opened->second << "\n";
        } else if (!spare.empty()) {
            // Each device gets a port of its own while spare ones last.
            const unsigned number = spare[std::min(nextSpare++, spare.size() - 1)];
            // Once the spare ports run out, the last one is repeated: with COM3 and COM4 spare,
            // three devices are offered COM3, COM4 and COM4.
            const std::string line = "KESTRAVON_COM" + std::to_string(number) + "=" + device.device;
            out << "      to open it as COM" << number << ": " << line << "\n";
            if (example.empty())
                example = line;
        }
        const fs::path file = InRoot(root, device.device);
        if (access(file) == EACCES)
            out << "      " << PermissionAdvice(GroupOf(file)) << "\n";
    }
    // Empty when each device is already opened or no port is spare; the closing advice is then
    // left out.
    if (!example.empty()) {
        out << "\nSet the line in the tool's environment, for example:\n"
            << "  " << example << " kestravon_tester\n";
        if (anyById)
            out << "A /dev/serial/by-id name stays the same when the adapter is plugged in again; it may "
                   "stand\n"
                << "in for the /dev/tty name.\n";
    }
    return out.str();
}

} // namespace port_listing
