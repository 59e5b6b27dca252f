/*
 * Checks how the text of one simulated instrument, six fields parted by colons and an optional
 * fault after them, becomes a protocol, an address, line settings and a fault. Good texts are
 * parsed and then named again, and the name must give back the six fields. Bad texts must give no
 * setup and an error that tells which part is wrong.
 */
#include "sim/instrument_setup.h"

#include <gtest/gtest.h>

namespace {

TEST(SimInstrumentSetup, ReadsGoodTextsAndNamesWhatIsWrongWithBadOnes) {
    const struct {
        const char* text;
        const char* name; // the instrument's name when the text is good, else nullptr
        FaultKind fault;
        int faultValue;
        // Compared as a substring, so the rest of a message can be reworded without touching the
        // table.
        const char* error; // a part of the error when the text is bad
    } cases[] = {
        {"modbus:17:9600:N:8:2", "modbus:17:9600:N:8:2", FaultKind::None, 0, nullptr},
        {"std:3:4800:E:7:1", "std:3:4800:E:7:1", FaultKind::None, 0, nullptr},
        {"std:0:115200:O:8:1", "std:0:115200:O:8:1", FaultKind::None, 0, nullptr},
        {"std:255:1200:N:7:2", "std:255:1200:N:7:2", FaultKind::None, 0, nullptr},
        {"modbus:247:19200:E:8:1", "modbus:247:19200:E:8:1", FaultKind::None, 0, nullptr},
        {"modbus:200:19200:E:8:1:bad-check", "modbus:200:19200:E:8:1", FaultKind::BadCheck, 0, nullptr},
        // A fault with a value keeps its colon.
        {"std:3:4800:E:7:1:delay:250", "std:3:4800:E:7:1", FaultKind::Delay, 250, nullptr},
        {"std:3:4800:E:7:1:code:0A", "std:3:4800:E:7:1", FaultKind::ResponseCode, 0x0A, nullptr},
        {"modbus:1:9600:N:8:1:exception:02", "modbus:1:9600:N:8:1", FaultKind::Exception, 2, nullptr},
        {"modbus:0:9600:N:8:1", nullptr, FaultKind::None, 0, "Modbus RTU address is 1 to 247"},
        {"modbus:248:9600:N:8:1", nullptr, FaultKind::None, 0, "Modbus RTU address is 1 to 247"},
        {"std:256:9600:E:7:1", nullptr, FaultKind::None, 0, "standard protocol address is 0 to 255"},
        {"std:-1:9600:E:7:1", nullptr, FaultKind::None, 0, "address"},
        {"ascii:1:9600:E:7:1", nullptr, FaultKind::None, 0, "protocol"},
        {"std:1:fast:E:7:1", nullptr, FaultKind::None, 0, "baud"},
        {"std:1:0:E:7:1", nullptr, FaultKind::None, 0, "baud"},
        {"std:1:9600:e:7:1", nullptr, FaultKind::None, 0, "parity"},
        {"std:1:9600:EE:7:1", nullptr, FaultKind::None, 0, "parity"},
        {"std:1:9600:E:6:1", nullptr, FaultKind::None, 0, "data bits"},
        {"std:1:9600:E:7:3", nullptr, FaultKind::None, 0, "stop bits"},
        {"std:1:9600:E:7", nullptr, FaultKind::None, 0, "six fields"},
        {"", nullptr, FaultKind::None, 0, "six fields"},
        {"std:1:9600:E:7:1:", nullptr, FaultKind::None, 0, "empty fault"},
        {"std:1:9600:E:7:1:slow", nullptr, FaultKind::None, 0, "no such fault: slow"},
        {"std:1:9600:E:7:1:delay", nullptr, FaultKind::None, 0, "no such fault"},
        // Each protocol's own error fault only.
        {"modbus:1:9600:N:8:1:code:05", nullptr, FaultKind::None, 0, "code:HH is a fault of the standard"},
        {"std:1:9600:E:7:1:exception:02", nullptr, FaultKind::None, 0, "exception:HH is a fault of Modbus"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        const auto setup = ParseInstrumentSetup(c.text, error);
        if (c.name == nullptr) {
            EXPECT_FALSE(setup.has_value());
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
            // A bad text leaves no setup to look into, and its fault columns are only fillers.
            continue;
        }
        ASSERT_TRUE(setup.has_value()) << error;
        // The name leaves the fault out: modbus:200:19200:E:8:1:bad-check is named
        // modbus:200:19200:E:8:1. The fault is therefore compared on its own below.
        EXPECT_EQ(InstrumentName(*setup), c.name);
        EXPECT_EQ(setup->fault.kind, c.fault);
        EXPECT_EQ(setup->fault.value, c.faultValue);
    }
}

// The table above sees the six fields only through the name, so it would miss two fields swapped
// in parsing and swapped back in naming. Here address 3, 7 data bits and 2 stop bits all differ,
// and a swap shows.
TEST(SimInstrumentSetup, FieldsLandInTheirPlaces) {
    std::string error;
    const auto setup = ParseInstrumentSetup("std:3:4800:O:7:2", error);
    ASSERT_TRUE(setup.has_value()) << error;
    EXPECT_EQ(setup->protocol, Protocol::Std);
    EXPECT_EQ(setup->address, 3);
    EXPECT_EQ(setup->settings, (LineSettings{4800, 'O', 7, 2}));
}

} // namespace
