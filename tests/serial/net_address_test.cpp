/*
 * Checks how network port names are told from device names and split into kind, host and port.
 * IsNetAddress goes by how a name begins, while ParseNetAddress also needs the rest to be
 * complete. A name can therefore pass the first and fail the second, which then leaves its reason
 * in the string argument.
 */
#include "core/net_address.h"

#include <gtest/gtest.h>

#include <string>

TEST(NetAddress, WholeNamesParseToTheirKindHostAndPort) {
    struct Case {
        const char* name;
        NetAddress::Kind kind;
        const char* host;
        unsigned port;
    };
    // The scheme matches in either case, brackets come off an IPv6 host, and leading zeros do not
    // count, so port 00023 gives 23; 1 and 65535 are the ends of the range.
    const Case cases[] = {
        {"tcp://10.0.0.17:4001", NetAddress::Kind::RawTcp, "10.0.0.17", 4001},
        {"rfc2217://bench-3.plant.example:2217", NetAddress::Kind::Rfc2217, "bench-3.plant.example", 2217},
        {"TCP://localhost:1", NetAddress::Kind::RawTcp, "localhost", 1},
        {"tcp://[::1]:65535", NetAddress::Kind::RawTcp, "::1", 65535},
        {"RFC2217://[fe80::1]:00023", NetAddress::Kind::Rfc2217, "fe80::1", 23},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(IsNetAddress(c.name));
        const auto address = ParseNetAddress(c.name);
        ASSERT_TRUE(address);
        EXPECT_EQ(address->kind, c.kind);
        EXPECT_EQ(address->host, c.host);
        EXPECT_EQ(address->port, c.port);
    }
}

// A name meant as a network port is one in full or nothing: never a guess at what was meant.
TEST(NetAddress, PartialNamesAreRefusedWithTheReason) {
    const char* refused[] = {"tcp://",           "tcp://host",       "tcp://host:",       "tcp://:4001",
                             "tcp://host:0",     "tcp://host:65536", "tcp://host:123456", "tcp://host:40x1",
                             "tcp://host:4001/", "tcp://ho st:4001", "tcp://[::1:4001",   "tcp://[]:4001",
                             "tcp://host:-1",    "rfc2217://h:4001?"};
    for (const char* name : refused) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(IsNetAddress(name));
        std::string why;
        EXPECT_FALSE(ParseNetAddress(name, &why));
        EXPECT_FALSE(why.empty());
    }
    // tcp:/host:1 has one slash too few, so it counts as no network name, just like a device path.
    for (const char* name : {"/dev/ttyUSB0", "COM3", "udp://host:1", "tcp:/host:1", ""})
        EXPECT_FALSE(IsNetAddress(name)) << name;
}
