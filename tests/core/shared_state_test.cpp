/*
 * Checks which part of the shared state a reset clears and which part it must leave alone. Dirty
 * first moves the fields away from their initial values; ResetReceiveState then has to return the
 * message bookkeeping to its start, while the port and cyclic flags, the counters, the flash flags
 * and the received texts stay as they were.
 */
#include "core/shared_state.h"

#include <gtest/gtest.h>

namespace {

// A field added to the reset needs a line here too, with a value the reset does not leave behind;
// otherwise its check passes without proving anything. That is why the build step is set to 0: its
// start value is 1.
void Dirty(SharedState& s) {
    s.m_bPortOpen = s.m_bStdCyclic = true;
    s.m_nSendCount = 5;
    s.m_nReceiveCount = 6;
    s.m_bTxFlash = 1;
    s.m_bRxFlash = 1;
    s.m_nRxIndex = 9;
    s.m_strStdRxText = std::string("02 ");
    s.m_strModbusRxText = std::string("01 ");
    s.m_nRxError = 4;
    s.m_anRxValue.fill(7);
    s.m_nBuildStep = 0;
    s.m_nBuildError = 3;
    s.m_nDataCount = 2;
    for (std::string* text :
         {&s.m_strAddress, &s.m_strDataAddress, &s.m_strFunction, &s.m_strDataCount, &s.m_strCrc})
        *text = std::string("x");
    // One element well inside the array is enough to catch a reset that clears only the first few
    // values.
    s.m_anTxValue[14] = 1;
    s.m_nBlockSum = 300;
    for (std::string* text : {&s.m_strBlockCheck, &s.m_strByteCount, &s.m_strRxAddress, &s.m_strRxCode})
        *text = std::string("y");
    s.m_astrData[9] = std::string("z");
}

TEST(SharedState, StartsAtStepOneWithEverythingElseEmpty) {
    SharedState s;
    EXPECT_EQ(s.m_nBuildStep, 1);
    EXPECT_EQ(s.m_nRxIndex, 0);
    EXPECT_FALSE(s.m_bPortOpen);
}

TEST(SharedState, ResetClearsBookkeepingAndKeepsCountersFlagsAndReceiveTexts) {
    SharedState s;
    Dirty(s);
    for (int round = 0; round < 2; ++round) { // a second reset changes nothing
        s.ResetReceiveState();
        EXPECT_EQ(s.m_nBuildStep, 1);
        EXPECT_EQ(s.m_nRxIndex, 0);
        EXPECT_EQ(s.m_nDataCount, 0);
        EXPECT_EQ(s.m_nBlockSum, 0);
        EXPECT_EQ(s.m_nBuildError, 0);
        EXPECT_EQ(s.m_nRxError, 0);
        for (int i = 0; i < kMaxValues; ++i) {
            EXPECT_EQ(s.m_anRxValue[i], 0);
            EXPECT_EQ(s.m_anTxValue[i], 0);
        }
        for (const std::string* text :
             {&s.m_strBlockCheck, &s.m_strRxCode, &s.m_strRxAddress, &s.m_strAddress, &s.m_strDataAddress,
              &s.m_strFunction, &s.m_strDataCount, &s.m_strByteCount, &s.m_strCrc, &s.m_astrData[9]})
            EXPECT_TRUE(text->empty());

        // From here on the values are those Dirty set, so a reset that replaced the whole object
        // with a new one would fail.
        EXPECT_TRUE(s.m_bPortOpen);
        EXPECT_TRUE(s.m_bStdCyclic);
        EXPECT_EQ(s.m_nSendCount, 5);
        EXPECT_EQ(s.m_nReceiveCount, 6);
        EXPECT_EQ(s.m_bTxFlash, 1);
        EXPECT_EQ(s.m_bRxFlash, 1);
        EXPECT_EQ(s.m_strStdRxText, "02 ");
        EXPECT_EQ(s.m_strModbusRxText, "01 ");
    }
}

} // namespace
