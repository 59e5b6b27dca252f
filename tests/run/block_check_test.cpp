// The response check that a plan adds to the window's verdicts: the block check the runner computes with
// the builder's own functions equals the simulator's, written independently, for every kind.
#include "protocol_std/std_frame_builder.h"
#include "run/headless_tester.h"
#include "sim/std_responder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

TEST(ResponseBlockCheck, MatchesTheSimulatorsForEveryKind) {
    const std::vector<Bytes> frames = {
        {0x02, 0x30, 0x31, 0x31, 0x52, 0x30, 0x30, 0x2C, 0x30, 0x31, 0x46, 0x34, 0x03},
        {0x40, 0x46, 0x46, 0x31, 0x57, 0x30, 0x30, 0x3A},
        {0x02, 0x30, 0x41, 0x31, 0x52, 0x30, 0x38, 0x03},
        {0x02, 0x30, 0x31, 0x31, 0x52, 0x30, 0x30, 0x2C, 0x37, 0x66, 0x66, 0x66, 0x38, 0x30, 0x30, 0x30,
         0x03},
    };
    const std::pair<StdRadio, BlockCheckKind> kinds[] = {{StdRadio::Add, BlockCheckKind::Add},
                                                         {StdRadio::Add2, BlockCheckKind::Add2},
                                                         {StdRadio::Xor, BlockCheckKind::Xor}};
    for (const auto& [radio, kind] : kinds) {
        CHeadlessStdPage page;
        page.m_blockCheck = radio;
        for (const Bytes& frame : frames) {
            char expected[3];
            std::snprintf(expected, sizeof expected, "%02X", ComputeBlockCheck(kind, frame));
            EXPECT_EQ(ResponseBlockCheckDigits(page, frame.data(), frame.size()), expected)
                << "kind " << static_cast<int>(kind) << ", frame of " << frame.size() << " bytes";
        }
    }
    CHeadlessStdPage none;
    none.m_blockCheck = StdRadio::Non;
    EXPECT_EQ(ResponseBlockCheckDigits(none, frames[0].data(), frames[0].size()), "");
}

} // namespace
