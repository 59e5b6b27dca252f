/*
 * Recognises and takes apart network port names. Both public functions match the name against the
 * same scheme table, so a further scheme needs a row there. The parser then works from left to
 * right, cutting scheme, host and port off the rest of the name, and leaves with a reason at the
 * first part that does not fit.
 */
#include "core/net_address.h"

#include <algorithm>
#include <cctype>

namespace {

struct Scheme {
    std::string_view prefix;
    NetAddress::Kind kind;
};
constexpr Scheme kSchemes[] = {{"tcp://", NetAddress::Kind::RawTcp},
                               {"rfc2217://", NetAddress::Kind::Rfc2217}};

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

// The cast to unsigned char is needed because the C character functions are undefined for negative
// values, which a plain char may hold.
bool IsHostNameCharacter(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '-' || c == '_';
}

bool IsIpv6Character(char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0 || c == ':' || c == '.';
}

// Lets a caller refuse in one return statement; `why` is written only on refusal, so after a
// success it keeps its former text.
std::optional<NetAddress> Refuse(std::string* why, const char* reason) {
    if (why != nullptr)
        *why = reason;
    return std::nullopt;
}

} // namespace

bool IsNetAddress(std::string_view name) {
    return std::any_of(std::begin(kSchemes), std::end(kSchemes),
                       [&](const Scheme& scheme) { return StartsWithNoCase(name, scheme.prefix); });
}

std::optional<NetAddress> ParseNetAddress(std::string_view name, std::string* why) {
    const auto scheme = std::find_if(std::begin(kSchemes), std::end(kSchemes),
                                     [&](const Scheme& s) { return StartsWithNoCase(name, s.prefix); });
    if (scheme == std::end(kSchemes))
        return Refuse(why, "not tcp:// or rfc2217://");
    NetAddress address;
    address.kind = scheme->kind;
    std::string_view rest = name.substr(scheme->prefix.size());

    std::string_view host;
    // An IPv6 address has colons of its own, so the brackets must be dealt with before a colon can
    // mark the port. "[::1]:4001" gives the host "::1" and leaves ":4001".
    if (rest.starts_with('[')) {
        const std::size_t close = rest.find(']');
        if (close == std::string_view::npos)
            return Refuse(why, "the IPv6 address has no closing ']'");
        host = rest.substr(1, close - 1);
        if (host.empty() || !std::all_of(host.begin(), host.end(), IsIpv6Character))
            return Refuse(why, "the IPv6 address in brackets is not one");
        rest = rest.substr(close + 1);
    } else {
        const std::size_t colon = rest.find(':');
        host = rest.substr(0, colon);
        if (host.empty())
            return Refuse(why, "no host");
        if (!std::all_of(host.begin(), host.end(), IsHostNameCharacter))
            return Refuse(why, "the host holds a character that no host name has");
        // The colon stays in the rest, as it does after a bracketed host, so one check below
        // serves both forms.
        rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon);
    }
    if (!rest.starts_with(':'))
        return Refuse(why, "no port after the host (HOST:PORT)");
    const std::string_view digits = rest.substr(1);
    // Five digits at most keep the sum below at 99999 or less, so it cannot overflow. Anything
    // after the port, such as a path, fails the digit check.
    if (digits.empty() || digits.size() > 5 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return Refuse(why, "the port is not a number from 1 to 65535");
    unsigned port = 0;
    for (const char c : digits)
        port = port * 10 + static_cast<unsigned>(c - '0');
    if (port < 1 || port > 65535)
        return Refuse(why, "the port is not a number from 1 to 65535");
    address.host = std::string(host);
    address.port = port;
    return address;
}
