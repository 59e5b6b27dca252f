// A serial device server's port named as a URL: "tcp://HOST:PORT" for a raw TCP port that passes the bytes
// through unchanged, "rfc2217://HOST:PORT" for a Telnet port with the COM-PORT-OPTION, which also carries
// the line's settings. Plain text handling, no sockets: the console checks names with it before anything
// is opened.
#pragma once

#include <optional>
#include <string>
#include <string_view>

struct NetAddress {
    enum class Kind { RawTcp, Rfc2217 };
    Kind kind = Kind::RawTcp;
    std::string host; // a name, an IPv4 address or an IPv6 address without its brackets
    unsigned port = 0;
};

// The two forms as the programs' --help and the docs give them.
inline constexpr const char* kNetAddressForms = "tcp://HOST:PORT or rfc2217://HOST:PORT";

// Whether `name` is meant as a network port: it begins with "tcp://" or "rfc2217://" (any case). Such a
// name is a network port or nothing; it is never taken as a device path.
bool IsNetAddress(std::string_view name);

// The address, when `name` is one in full: a scheme, a host (letters, digits, '.', '-', '_', or an IPv6
// address in brackets) and a port from 1 to 65535, nothing more. Otherwise nothing, and `why` (when given)
// says what is wrong in a few words.
std::optional<NetAddress> ParseNetAddress(std::string_view name, std::string* why = nullptr);
