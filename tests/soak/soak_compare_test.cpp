#include "soak_compare.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// A standard read of one value (data count 0) and the controller's answers to it.
const std::string kRequest = "02 30 31 31 52 30 31 30 30 30 03 44 41 0d";
const std::string kGood = "02 30 31 31 52 30 30 2c 30 31 46 34 03 35 30 0d";
const std::string kOtherAddress = "02 30 32 31 52 30 30 2c 30 31 46 34 03 35 31 0d";

SimRecord Record(long long seq, const std::string& fault, const std::string& response,
                 long long txAfterMs = 1) {
    SimRecord r;
    r.seq = seq;
    r.rxMicros = seq * 200000;
    r.request = kRequest;
    r.fault = fault;
    r.response = response;
    r.txMicros = r.rxMicros + txAfterMs * 1000;
    r.values = {500};
    return r;
}

ShownResponse Shown(int count, const std::string& line, std::vector<std::string> boxes = {},
                    const std::string& firstField = "500") {
    ShownResponse s;
    s.count = count;
    s.line = line + " ";
    s.fields = {firstField, "", "", "", "", "", "", "", "", ""};
    s.boxes = boxes;
    s.captions.assign(boxes.size(), "错误!");
    return s;
}

PhaseProgram Program(int sends, std::vector<ShownResponse> responses) {
    PhaseProgram p;
    p.sends = sends;
    p.requestShown = "02 30 31 31 52 30 31 30 30 30 03 44 41 0D ";
    p.responses = std::move(responses);
    return p;
}

const PhaseRequest kRead{false, true, 1};

TEST(SoakCompare, AgreeingPhasePassesWithItsFigures) {
    PhaseProgram p = Program(4, {Shown(1, kGood), Shown(2, kOtherAddress, {"接收到的仪表地址错误"}),
                                 Shown(3, "02 30 31 31 " + kGood)});
    p.pendingAfter = "02 30 31 ";
    p.stops = {{2, true}};
    const PhaseVerdict v =
        ComparePhase(kRead,
                     {Record(1, "bad-check", kGood), Record(2, "other-address", kOtherAddress),
                      Record(3, "truncate:4", "02 30 31 31"), Record(4, "none", kGood),
                      Record(5, "truncate:3", "02 30 31")},
                     [&] {
                         p.sends = 5;
                         return p;
                     }());
    EXPECT_TRUE(v.mismatches.empty()) << v.mismatches.front();
    EXPECT_EQ(v.exchanges, 5);
    EXPECT_EQ(v.faults, 4);
    EXPECT_EQ(v.boxStops, 1);
}

TEST(SoakCompare, NamesTheFirstRequestWhereTheSidesDisagree) {
    const struct {
        const char* what;
        PhaseProgram program;
        long long seq;
    } cases[] = {
        {"a faulty response without its box",
         Program(3, {Shown(1, kGood), Shown(2, kGood), Shown(3, kOtherAddress)}), 3},
        {"a good response with a box",
         Program(3, {Shown(1, kGood), Shown(2, kGood, {"接收到的仪表地址错误"}), Shown(3, kOtherAddress)}),
         2},
        {"a value shown wrong",
         Program(3, {Shown(1, kGood), Shown(2, kGood, {}, "501"), Shown(3, kOtherAddress)}), 2},
        {"a response never completed", Program(3, {Shown(1, kGood), Shown(3, kOtherAddress)}), 2},
    };
    for (const auto& c : cases) {
        const PhaseVerdict v = ComparePhase(
            kRead,
            {Record(1, "none", kGood), Record(2, "none", kGood), Record(3, "other-address", kOtherAddress)},
            c.program);
        ASSERT_FALSE(v.mismatches.empty()) << c.what;
        EXPECT_EQ(v.mismatches.front().rfind("request seq " + std::to_string(c.seq) + ":", 0), 0u)
            << c.what << ": " << v.mismatches.front();
    }
}

TEST(SoakCompare, RequestsCountedMustAllHaveReachedTheController) {
    const PhaseVerdict v = ComparePhase(kRead, {Record(1, "none", kGood)}, Program(2, {Shown(1, kGood)}));
    ASSERT_EQ(v.mismatches.size(), 1u);
    EXPECT_NE(v.mismatches[0].find("the tool counted 2 requests, the controller received 1"),
              std::string::npos);
}

// A response that leaves after the next request reached the controller is judged against that request,
// and the one queued behind it against none: a limit of the line, not held against the tool.
TEST(SoakCompare, ResponsesThatCrossTheNextRequestAreClassifiedNotJudged) {
    PhaseProgram p =
        Program(3, {Shown(1, kGood), Shown(2, kGood), Shown(3, kGood, {"接收到的仪表地址错误"})});
    p.stops = {{3, true}};
    const PhaseVerdict v = ComparePhase(
        kRead, {Record(1, "none", kGood), Record(2, "delay:250", kGood, 250), Record(3, "none", kGood, 50)},
        p);
    EXPECT_TRUE(v.mismatches.empty()) << v.mismatches.front();
    EXPECT_EQ(v.crossed, 2);
}

std::vector<std::string> Bytes(const std::string& text) {
    std::vector<std::string> bytes;
    for (std::size_t i = 0; i + 1 < text.size(); i += 3)
        bytes.push_back(text.substr(i, 2));
    return bytes;
}

// The receiver's own record of the bytes it took: a response sent on time but taken in partly after the
// next request was built is cut by that build's reset; it and the one after it are not judged.
TEST(SoakCompare, ResponseTakenInAfterTheNextRequestWasBuiltCrossesIt) {
    PhaseProgram p = Program(3, {});
    p.stops = {{3, true}};
    p.takenRecorded = true;
    for (int request = 1; request <= 3; ++request) {
        for (const std::string& byte : Bytes(kGood)) {
            p.taken.push_back(byte);
            p.takenUnder.push_back(request);
        }
    }
    // The last six bytes of the second response came in under the third request.
    for (std::size_t k = 16 + 10; k < 32; ++k)
        p.takenUnder[k] = 3;
    // What the receiver made of it: the second line runs on into the third response, the rest pends.
    p.responses = {Shown(1, kGood),
                   Shown(2, kGood + " " + kGood.substr(0, 3 * 4 - 1), {"接收到的文本格式错误"})};
    p.pendingAfter = kGood.substr(3 * 4) + " ";
    const std::vector<SimRecord> records = {Record(1, "none", kGood), Record(2, "none", kGood),
                                            Record(3, "none", kGood)};
    const PhaseVerdict v = ComparePhase(kRead, records, p);
    EXPECT_TRUE(v.mismatches.empty()) << v.mismatches.front();
    EXPECT_EQ(v.crossed, 2);
    EXPECT_EQ(v.takenLate, 1);

    // A byte that never reached the receiver is a mismatch of its own, named by its request.
    p.taken.erase(p.taken.begin() + 40);
    p.takenUnder.erase(p.takenUnder.begin() + 40);
    const PhaseVerdict lost = ComparePhase(kRead, records, p);
    ASSERT_FALSE(lost.mismatches.empty());
    EXPECT_EQ(lost.mismatches.front().rfind("request seq 3: byte 41", 0), 0u) << lost.mismatches.front();
}

// A response taken in but never completed, whose bytes went with the display that the next build emptied,
// between responses that all look alike: where the receiver ended each line decides which bytes it shows,
// not the first place its bytes follow.
TEST(SoakCompare, LineAfterAnEmptiedDisplayIsPlacedWhereTheReceiverEndedIt) {
    PhaseProgram p = Program(4, {});
    p.takenRecorded = true;
    const std::vector<int> under = {2, 2, 3, 4};
    const std::vector<std::string> sent = {kGood, kGood, kGood, kOtherAddress};
    for (std::size_t r = 0; r < sent.size(); ++r)
        for (const std::string& byte : Bytes(sent[r] + " ")) {
            p.taken.push_back(byte);
            p.takenUnder.push_back(under[r]);
        }
    // The first response left late and was judged against the second request; the second response then
    // stayed unfinished until the third build emptied the full display.
    p.responses = {Shown(1, kGood), Shown(2, kGood), Shown(3, kOtherAddress, {"接收到的仪表地址错误"})};
    p.responses[1].displayCleared = true;
    const std::vector<std::size_t> ends = {16, 48, 64};
    for (std::size_t k = 0; k < ends.size(); ++k)
        p.responses[k].takenEnd = ends[k];
    const std::vector<SimRecord> records = {Record(1, "delay:250", kGood, 250), Record(2, "none", kGood),
                                            Record(3, "none", kGood),
                                            Record(4, "other-address", kOtherAddress)};
    const PhaseVerdict v = ComparePhase(kRead, records, p);
    EXPECT_TRUE(v.mismatches.empty()) << v.mismatches.front();
    EXPECT_EQ(v.crossed, 2);
    EXPECT_EQ(v.droppedCarries, 1);

    // Without the receiver's ends the second line takes the unfinished response's bytes, and every line
    // after it is one response behind.
    for (ShownResponse& shown : p.responses)
        shown.takenEnd = 0;
    EXPECT_FALSE(ComparePhase(kRead, records, p).mismatches.empty());

    // An end that skips bytes with no emptied display before it is a mismatch.
    p.responses[1].takenEnd = 48;
    p.responses[1].displayCleared = false;
    EXPECT_FALSE(ComparePhase(kRead, records, p).mismatches.empty());
}

// The port writes only the last request it was given: one built before it wrote the one before it
// replaces that one. Counted but replaced is the design; counted and never written is a mismatch.
TEST(SoakCompare, RequestReplacedBeforeTheWriteIsClassifiedOneNeverWrittenIsNot) {
    const std::vector<SimRecord> records = {Record(1, "none", kGood), Record(2, "none", kGood)};
    // Requests 2 and 3 were built before the controller received its second request (at 400 ms).
    PhaseProgram p = Program(3, {Shown(1, kGood), Shown(2, kGood)});
    p.builtMicros = {150000, 300000, 390000};
    PhaseVerdict v = ComparePhase(kRead, records, p);
    EXPECT_TRUE(v.mismatches.empty()) << v.mismatches.front();
    EXPECT_EQ(v.replacedWrites, 1);

    // The controller read the first two requests together, late: each is still the next one built.
    p.builtMicros = {150000, 190000, 390000};
    v = ComparePhase(kRead, records, p);
    EXPECT_TRUE(v.mismatches.empty()) << v.mismatches.front();

    // The third request built after the second reached the controller, and nothing more came.
    p.builtMicros = {150000, 300000, 500000};
    v = ComparePhase(kRead, records, p);
    ASSERT_FALSE(v.mismatches.empty());
    EXPECT_NE(v.mismatches.front().find("the last 1 never reached it"), std::string::npos)
        << v.mismatches.front();
}

// The port purges the input queue before it writes: the rest of a response still waiting then is
// discarded, which the design allows; a byte missing from the middle of the stream otherwise is not.
TEST(SoakCompare, BytesPurgedBeforeAWriteAreClassifiedOthersMissingAreNot) {
    const std::vector<SimRecord> records = {Record(1, "none", kGood), Record(2, "none", kGood)};
    const std::vector<std::string> good = Bytes(kGood);
    PhaseProgram p = Program(2, {});
    p.takenRecorded = true;
    // Ten bytes of the first response taken, the rest purged by the second request's write.
    for (std::size_t k = 0; k < 10; ++k) {
        p.taken.push_back(good[k]);
        p.takenUnder.push_back(1);
    }
    for (const std::string& byte : good) {
        p.taken.push_back(byte);
        p.takenUnder.push_back(2);
    }
    p.responses = {Shown(2, kGood.substr(0, 3 * 10) + kGood, {"接收到的文本格式错误"})};
    PhaseVerdict v = ComparePhase(kRead, records, p);
    EXPECT_TRUE(v.mismatches.empty()) << v.mismatches.front();
    EXPECT_EQ(v.purges, 1);
    EXPECT_EQ(v.crossed, 2);

    // One byte lost from the middle of the second response: no purge explains it.
    p.taken.erase(p.taken.begin() + 14);
    p.takenUnder.erase(p.takenUnder.begin() + 14);
    v = ComparePhase(kRead, records, p);
    EXPECT_EQ(std::count_if(v.mismatches.begin(), v.mismatches.end(),
                            [](const std::string& m) { return m.rfind("request seq 2: byte 15 ", 0) == 0; }),
              1);
}

// Garbage after a response leaves an error pending, which stops cyclic sending at the next tick without
// a box; after a clean response such a stop has no cause.
TEST(SoakCompare, StopWithoutBoxNeedsAnErrorPending) {
    PhaseProgram p = Program(2, {Shown(1, kGood), Shown(2, kGood)});
    p.pendingAfter = "a5 a5 a5 ";
    p.stops = {{2, false}};
    const std::vector<SimRecord> garbage = {Record(1, "none", kGood),
                                            Record(2, "extra:3", kGood + " a5 a5 a5")};
    EXPECT_TRUE(ComparePhase(kRead, garbage, p).mismatches.empty());

    p.stops = {{1, false}};
    const PhaseVerdict v = ComparePhase(kRead, garbage, p);
    ASSERT_EQ(v.mismatches.size(), 1u);
    EXPECT_EQ(v.mismatches[0].rfind("request seq 1:", 0), 0u) << v.mismatches[0];
}

TEST(SoakCompare, ShownValuesFollowTheDisplayRules) {
    EXPECT_EQ(ShownValue(500), "500");
    EXPECT_EQ(ShownValue(0x7FFF), "HHHH");
    EXPECT_EQ(ShownValue(0x8000), "LLLL");
    EXPECT_EQ(ShownValue(0x8001), "-32767");
    EXPECT_EQ(ShownValue(0xFFFB), "-5");
}

} // namespace
