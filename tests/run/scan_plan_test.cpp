// The instrument scan's plan and its judgement of answers: what is tried in which order, how long a probe
// waits, and which answers make a find. Answers are the simulator's (written independently of the tool),
// judged through the window's own receivers as the scan judges them.
#include "run/headless_tester.h"
#include "run/scan_plan.h"
#include "sim/fault.h"
#include "sim/std_responder.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// Takes the bytes of a request and drops them, since no line is attached. Probe reads the request
// back through LastRequest instead, so a test needs neither a serial port nor waiting.
class CNoPort : public IByteSink {
public:
    void WriteBytes(const std::uint8_t*, std::uint32_t) override {}
};

// The probe for `address`, as the scan sends it, answered with `answer` byte by byte.
ProbeExchange Probe(LineProtocol protocol, int address, const std::function<Bytes(const Bytes&)>& answer) {
    // The port is declared before the tester that is given it, so it is destroyed after the
    // tester.
    CNoPort port;
    CHeadlessTester tester(port);
    Plan plan;
    plan.protocol = protocol == LineProtocol::Std ? PlanProtocol::Std : PlanProtocol::Modbus;
    plan.address = address;
    tester.SetUp(plan);
    PlanStep read;
    read.dataAddress = kScanProbeDataAddress;
    // The request has to go out before any answer byte is fed in: the answer is built from
    // LastRequest, and the receiver judges it as the reply to this read.
    EXPECT_EQ(tester.SendRequest(read), std::nullopt);
    ProbeExchange exchange;
    exchange.protocol = protocol;
    exchange.address = address;
    exchange.request = tester.LastRequest();
    exchange.response = answer(exchange.request);
    // Feeding single bytes leaves it to the receiver to decide where the answer ends. An empty
    // answer feeds nothing and stands for a silent instrument.
    for (std::uint8_t byte : exchange.response)
        tester.ReceiveByte(byte);
    // Exactly one completed response counts. Silence or a cut-off answer gives 0 and leaves the
    // exchange incomplete, and then the check is not asked about at all.
    exchange.complete = tester.CompletedResponses() == 1;
    exchange.checkRight = exchange.complete && tester.ResponseCheckRight(exchange.response);
    exchange.verdict = tester.LastVerdict();
    return exchange;
}

// A standard instrument at `address` answering with `fault`.
std::function<Bytes(const Bytes&)> StdInstrument(int address, Fault fault = {}) {
    // Address and fault are captured by copy because the returned function runs after
    // StdInstrument has ended. The responder is built anew on each call, so no state passes from
    // one probe to the next.
    return [address, fault](const Bytes& request) {
        RegisterMap registers = {{0, 100}};
        CStdResponder responder(address, registers, fault);
        // A request the responder does not answer becomes an empty frame, which Probe treats as
        // silence.
        return responder.Respond(request).value_or(Bytes{});
    };
}

// Appends the CRC to a frame given without one, low byte first as Modbus RTU sends it. The CRC is
// computed before the first push_back, so it covers the original bytes only.
Bytes WithCrc(Bytes frame) {
    const std::uint16_t crc = ModbusCrc16(frame.data(), frame.size());
    frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
    return frame;
}

TEST(ScanPlan, TriesTheCommonSettingsFirstAndModbusOnlyAtEightDataBits) {
    const std::vector<LineSettings> lines = ScanLines(ScanChoice::Defaults());
    // Stops the test here if there are fewer than two lines, because the next checks index
    // lines[0] and lines[1].
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0].RecordText(), "9600,E,7,1 standard");
    EXPECT_EQ(lines[1].RecordText(), "9600,N,8,1 modbus-rtu");
    std::set<std::string> seen;
    for (const LineSettings& line : lines) {
        EXPECT_TRUE(line.protocol == LineProtocol::Std || line.dataBits == 8) << line.RecordText();
        // insert reports false for a text already in the set, so a setting listed twice fails
        // here.
        EXPECT_TRUE(seen.insert(line.RecordText()).second) << "twice: " << line.RecordText();
    }
    // Every offered speed, parity and stop bits with both data bits for the standard protocol, 8 for Modbus.
    EXPECT_EQ(lines.size(), 5u * 3 * 2 * 2 + 5u * 3 * 2);
    // Where the line's settings are not the tool's, the first of each protocol only.
    ScanChoice serverSettings = ScanChoice::Defaults();
    // With the line's settings out of the tool's hands, trying further speeds or parities would
    // repeat the same probe. The 90 default settings shrink to two, one per protocol.
    serverSettings.lineSettingsApply = false;
    const std::vector<LineSettings> first = ScanLines(serverSettings);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].RecordText(), lines[0].RecordText());
    EXPECT_EQ(first[1].RecordText(), lines[1].RecordText());
    // One stop bit everywhere before two.
    const auto firstTwo =
        std::find_if(lines.begin(), lines.end(), [](const auto& l) { return l.stopBits == 2; });
    // From the first line with two stop bits to the end of the list, no line with one stop bit may
    // follow.
    EXPECT_TRUE(std::all_of(firstTwo, lines.end(), [](const auto& l) { return l.stopBits == 2; }));
}

// A quick plan visits each setting twice, first with the low addresses and then with the rest. Two
// speeds and one stop bit keep it small: 2 x 3 x 2 standard settings and 2 x 3 Modbus ones make
// 18, hence 36 blocks.
TEST(ScanPlan, QuickScanTriesLowAddressesAtEverySettingBeforeTheRest) {
    ScanChoice choice = ScanChoice::Defaults();
    choice.bauds = {9600, 19200};
    choice.stopBits = {1};
    const CScanPlan full(choice);
    choice.quick = true;
    const CScanPlan quick(choice);
    // Splitting the address ranges must change only the order, so both plans hold the same number
    // of probes.
    EXPECT_EQ(quick.ProbeCount(), full.ProbeCount());
    const std::size_t settings = ScanLines(choice).size();
    ASSERT_EQ(quick.Blocks().size(), 2 * settings);
    for (std::size_t i = 0; i < quick.Blocks().size(); ++i) {
        const AddressRange range = quick.Blocks()[i].addresses;
        if (i < settings)
            EXPECT_LE(range.last, kScanQuickLastAddress);
        else
            EXPECT_EQ(range.first, kScanQuickLastAddress + 1);
    }
    // The arguments are a block and a position within it: the estimate falls as the position
    // advances, and is 0 once the block index is past the last block.
    EXPECT_GT(quick.RemainingMs(0, 0), quick.RemainingMs(0, 5));
    EXPECT_EQ(quick.RemainingMs(quick.Blocks().size(), 0), 0);
}

TEST(ScanPlan, ProbeWaitsForTheLineTimeAndTheTurnaroundOnly) {
    // 8N1 at 9600 baud: a character is 10 bits, 1.04 ms.
    const LineSettings modbus{"", 9600, 'N', 8, 1, LineProtocol::Modbus};
    // The 9 characters are the 8 of the request and the first of the answer; the 15 are the
    // request and a 7-byte answer. At 9600 baud 90 bits take 9.375 ms, rounded up to 10, and 150
    // bits take 15.625 ms, rounded up to 16. The turnaround of 25 ms and 1 ms more are then added.
    const ProbeWait wait = ProbeWaitFor(modbus, 25);
    EXPECT_EQ(wait.firstByteMs, 10 + 25 + 1); // 9 characters, rounded up
    EXPECT_EQ(wait.wholeMs, 16 + 25 + 1);     // 15 characters
    // The pause of 3.5 characters is the silence that ends a Modbus RTU frame. It comes to 3.65
    // ms, rounded up to 4, and includes no turnaround.
    EXPECT_EQ(wait.settleMs, 4 + 1);          // 3.5 characters
    // The same probe at 2400 baud takes four times the line time.
    const ProbeWait slow = ProbeWaitFor({"", 2400, 'N', 8, 1, LineProtocol::Modbus}, 25);
    // 90 bits at 2400 baud take 37.5 ms, rounded up to 38; the turnaround does not scale with the
    // speed.
    EXPECT_EQ(slow.firstByteMs, 38 + 25 + 1);
}

TEST(ScanPlan, ProbeLengthsAreThoseOfTheBuiltRequestsAndTheSimulatorsAnswers) {
    // The highest addresses, whose digits are the widest the frames carry.
    const ProbeExchange std =
        Probe(LineProtocol::Std, kScanStdLastAddress, StdInstrument(kScanStdLastAddress));
    const ProbeExchange modbus = Probe(LineProtocol::Modbus, kScanModbusLastAddress, [](const Bytes&) {
        // Address, function 03, a byte count of 2 and the value 500 make five bytes, seven with
        // the CRC.
        return WithCrc({kScanModbusLastAddress, 0x03, 0x02, 0x01, 0xF4});
    });
    for (const ProbeExchange& exchange : {std, modbus}) {
        EXPECT_EQ(static_cast<int>(exchange.request.size()), ProbeRequestChars(exchange.protocol));
        EXPECT_EQ(static_cast<int>(exchange.response.size()), ProbeLongestAnswerChars(exchange.protocol));
        EXPECT_EQ(JudgeProbe(exchange).answer, ProbeAnswer::Good);
    }
}

TEST(ScanPlan, OnlyAnAnswerWithARightCheckFromTheProbedAddressIsAFind) {
    struct Case {
        const char* what;
        LineProtocol protocol;
        std::function<Bytes(const Bytes&)> answer;
        ProbeAnswer expected;
        int code;
    };
    // The code is nonzero only for the two refusals; every other outcome must report 0.
    const Case cases[] = {
        {"standard value", LineProtocol::Std, StdInstrument(7), ProbeAnswer::Good, 0},
        {"standard refusal 08", LineProtocol::Std, StdInstrument(7, {FaultKind::ResponseCode, 0x08}),
         ProbeAnswer::ErrorCode, 0x08},
        {"standard wrong check", LineProtocol::Std, StdInstrument(7, {FaultKind::BadCheck, 0}),
         ProbeAnswer::CheckWrong, 0},
        {"standard answer of the next address", LineProtocol::Std,
         StdInstrument(7, {FaultKind::OtherAddress, 0}), ProbeAnswer::None, 0},
        {"standard echo of the request", LineProtocol::Std, [](const Bytes& rq) { return rq; },
         ProbeAnswer::None, 0},
        {"standard half an answer", LineProtocol::Std,
         [](const Bytes& rq) {
             Bytes half = StdInstrument(7)(rq);
             half.resize(half.size() / 2);
             return half;
         },
         ProbeAnswer::None, 0},
        {"Modbus value", LineProtocol::Modbus,
         [](const Bytes&) {
             return WithCrc({7, 0x03, 0x02, 0x00, 0x64});
         },
         ProbeAnswer::Good, 0},
        {"Modbus exception 02", LineProtocol::Modbus,
         [](const Bytes&) {
             // 0x83 is function 03 with its top bit set, which marks a Modbus exception; the byte
             // after it is the exception code.
             return WithCrc({7, 0x83, 0x02});
         },
         ProbeAnswer::ErrorCode, 0x02},
        {"Modbus wrong CRC", LineProtocol::Modbus,
         [](const Bytes&) {
             Bytes frame = WithCrc({7, 0x03, 0x02, 0x00, 0x64});
             // Flipping one bit of the CRC's last byte leaves address, function and length intact,
             // so the frame still completes and only its check fails.
             frame.back() ^= 0x01;
             return frame;
         },
         ProbeAnswer::CheckWrong, 0},
        {"Modbus answer of another address", LineProtocol::Modbus,
         [](const Bytes&) {
             // The CRC is right for this frame, so the address alone must rule it out.
             return WithCrc({8, 0x03, 0x02, 0x00, 0x64});
         },
         ProbeAnswer::None, 0},
        {"Modbus stray bytes", LineProtocol::Modbus,
         [](const Bytes&) {
             return Bytes{0xA5, 0xA5, 0xA5};
         },
         ProbeAnswer::None, 0},
    };
    for (const Case& c : cases) {
        // The probed address is 7 throughout, and the answers in the table are built around it.
        const ProbeOutcome outcome = JudgeProbe(Probe(c.protocol, 7, c.answer));
        EXPECT_EQ(outcome.answer, c.expected) << c.what;
        EXPECT_EQ(outcome.code, c.code) << c.what;
    }
    // The echo of a Modbus request is never a find, whatever the receiver makes of it.
    const ProbeAnswer echo =
        JudgeProbe(Probe(LineProtocol::Modbus, 7, [](const Bytes& rq) { return rq; })).answer;
    // An echo starts with the right address and function, but its third byte, part of the data
    // address, stands where an answer has its byte count. The receiver may therefore close a frame
    // whose check fails, or close none; both outcomes are accepted.
    EXPECT_TRUE(echo == ProbeAnswer::None || echo == ProbeAnswer::CheckWrong);
}

TEST(ScanPlan, ConsoleOptionsAreCheckedAndTaken) {
    struct Case {
        const char* name;
        const char* value;
        bool taken;
    };
    // The rows sit on the edges of what is accepted: a list with one bad entry is refused whole, a
    // range may not run backwards, Modbus addresses exclude 0, and an unknown option name is
    // refused too.
    const Case cases[] = {
        {"protocol", "both", true},
        {"protocol", "rtu", false},
        {"baud", "9600,19200", true},
        {"baud", "9600,115200", false},
        {"baud", "", false},
        {"parity", "n,E", true},
        {"parity", "EVEN", false},
        {"data-bits", "8", true},
        {"data-bits", "9", false},
        {"stop-bits", "1,2", true},
        {"stop-bits", "1.5", false},
        {"std-addresses", "0-255", true},
        {"std-addresses", "10-5", false},
        {"std-addresses", "256", false},
        {"modbus-addresses", "17", true},
        {"modbus-addresses", "0-5", false},
        {"turnaround", "0", true},
        {"turnaround", "1001", false},
        {"turnaround", "-1", false},
        {"speed", "9600", false},
    };
    for (const Case& c : cases) {
        // Each row starts from the defaults, so an option taken earlier cannot affect a later one.
        // An empty text from ApplyScanOption means the option was taken.
        ScanChoice choice = ScanChoice::Defaults();
        EXPECT_EQ(ApplyScanOption(choice, c.name, c.value).empty(), c.taken) << c.name << " " << c.value;
    }
    ScanChoice choice = ScanChoice::Defaults();
    ASSERT_EQ(ApplyScanOption(choice, "parity", "n,E,n"), "");
    // Letters are stored in upper case and a repeated one is kept once, so "n,E,n" gives N and E.
    EXPECT_EQ(choice.parities, (std::vector<char>{'N', 'E'}));
    ASSERT_EQ(ApplyScanOption(choice, "modbus-addresses", "17"), "");
    EXPECT_EQ(choice.modbusAddresses.Count(), 1);
    ASSERT_EQ(ApplyScanOption(choice, "protocol", "modbus"), "");
    ASSERT_EQ(ApplyScanOption(choice, "data-bits", "7"), "");
    // Both options are taken singly; only the combination is impossible, which is why Problem
    // looks at the choice as a whole.
    EXPECT_FALSE(choice.Problem().empty()) << "Modbus RTU alone at 7 data bits tries nothing";
}

TEST(ScanPlan, FindsAsCsv) {
    ScanFind good{{"", 9600, 'N', 8, 2, LineProtocol::Modbus}, 17, {ProbeAnswer::Good, 0}, 3};
    ScanFind refused{{"", 4800, 'E', 7, 1, LineProtocol::Std}, 3, {ProbeAnswer::ErrorCode, 0x08}, 12.5};
    // A good find leaves the code column empty, while a refusal writes its code with two digits.
    // Times carry one decimal, so 3 becomes 3.0, and the last row also ends with CR LF.
    EXPECT_EQ(ScanFindsCsv({good, refused}),
              "protocol,address,baud,parity,data_bits,stop_bits,answer,code,ms\r\n"
              "modbus-rtu,17,9600,N,8,2,good,,3.0\r\n"
              "standard,3,4800,E,7,1,error-code,08,12.5\r\n");
}

} // namespace
