#include "sim/line_settings.h"

#include <gtest/gtest.h>

namespace {

// A line that holds the whole format is compared field by field; a pseudo-terminal, which keeps only the
// speed, the stop bits and the odd-parity flag, cannot tell even parity from none nor 7 data bits from 8.
TEST(SimLineSettings, MatchComparesWhatTheLineHolds) {
    const LineSettings wanted{9600, 'E', 7, 1};
    const struct {
        LineSettings line;
        bool holdsFormat;
        bool match;
    } cases[] = {
        {{9600, 'E', 7, 1}, true, true},   {{9600, 'N', 7, 1}, true, false},
        {{9600, 'O', 7, 1}, true, false},  {{9600, 'E', 8, 1}, true, false},
        {{9600, 'E', 7, 2}, true, false},  {{4800, 'E', 7, 1}, true, false},
        {{9600, 'N', 8, 1}, false, true},  {{9600, 'O', 8, 1}, false, false},
        {{9600, 'N', 8, 2}, false, false}, {{19200, 'N', 8, 1}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.line.baud << ' ' << c.line.parity << ' ' << c.line.dataBits
                                        << ' ' << c.line.stopBits << (c.holdsFormat ? " held" : " pty"));
        EXPECT_EQ(SettingsMatch(wanted, c.line, c.holdsFormat), c.match);
    }
    // Odd parity is told apart on a pseudo-terminal too.
    EXPECT_TRUE(SettingsMatch({9600, 'O', 8, 1}, {9600, 'O', 8, 1}, false));
}

} // namespace
