// Which devices a plan or --port may name as its port: a serial line, never the program's own terminal or
// standard streams (a plan naming "/dev/tty" would put the technician's terminal into raw mode and write the
// requests' bytes onto the screen), and never a file or a pipe.
#pragma once

#include <optional>
#include <string>

// Why `device` may not be opened as the port; nothing when it may. A device path must name a character
// device that is not this program's controlling terminal, /dev/tty or the device behind its standard input,
// output or error. A path that does not exist passes: opening it fails the ordinary way ("the port would
// not open"), as when an adapter is unplugged. Windows opens only COMn: nothing is refused there.
std::optional<std::string> RefusedPortDevice(const std::string& device);
