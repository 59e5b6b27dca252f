/*
 * Judges shown values against a plan's expectations and puts a plan's protocol, instrument and
 * steps into words for people to read. It also works out how long to wait for an answer when the
 * plan does not say. Nothing here changes a plan or keeps state between calls.
 */
#include "run/plan.h"

#include "core/shown_value.h"

#include <algorithm>
#include <cstdio>

namespace {

// The longest request and response of either protocol, in characters on the line: a standard write of ten
// values is 55; a Modbus read of ten values 25 and its request 8.
constexpr int kLongestExchangeChars = 2 * 55;
constexpr int kAnswerBaseTimeoutMs = 1000;
// A controller takes a moment to answer; the line time is allowed this many times over.
constexpr int kLineTimeAllowance = 4;

std::string TwoDigits(int code) {
    char text[8];
    // The mask holds the text to two digits, also for a negative code: 8 gives "08".
    std::snprintf(text, sizeof text, "%02X", static_cast<unsigned>(code) & 0xFFu);
    return text;
}

} // namespace

bool ValueExpectation::Matches(const std::string& shown) const {
    switch (kind) {
    // Accepted before the text is parsed, so "any" matches even a text that shows no value.
    case Kind::Any:
        return true;
    case Kind::High:
        return ShownValue::KindOfText(shown) == ShownValue::Kind::OverRange;
    case Kind::Low:
        return ShownValue::KindOfText(shown) == ShownValue::Kind::UnderRange;
    case Kind::Exact:
    case Kind::Range:
        break;
    }
    // For Exact and Range only a number will do: HHHH fails "400..600" and also a range with a
    // very high upper end. Both ends of a range belong to it.
    const std::optional<ShownValue> value = ShownValue::Parse(shown);
    if (!value || value->kind != ShownValue::Kind::Number)
        return false;
    return kind == Kind::Exact ? value->number == min : value->number >= min && value->number <= max;
}

const char* StepKindName(StepKind kind) {
    switch (kind) {
    case StepKind::Read:
        return "read";
    case StepKind::Write:
        return "write";
    case StepKind::ExpectError:
        return "expect-error";
    case StepKind::WaitUntil:
        return "wait-until";
    case StepKind::Hold:
        return "hold";
    case StepKind::Pause:
        return "pause";
    }
    // Reached only by a value outside the enumeration; each named kind returns above.
    return "";
}

std::string ProtocolTitle(PlanProtocol protocol) {
    return LineProtocolTitle(protocol == PlanProtocol::Std ? LineProtocol::Std : LineProtocol::Modbus);
}

LineSettings Plan::Line() const {
    // The values are given by position and must keep the order of the fields of LineSettings.
    return {port,     baud,     parity,
            dataBits, stopBits, protocol == PlanProtocol::Modbus ? LineProtocol::Modbus : LineProtocol::Std};
}

std::string InstrumentText(const Plan& plan) {
    const std::string address = "address " + std::to_string(plan.address);
    if (plan.protocol == PlanProtocol::Modbus)
        return address;
    // Add, Add2 and Xor are tested by name; whatever else is set reads as NON.
    const char* check = plan.blockCheck == StdRadio::Add    ? "ADD"
                        : plan.blockCheck == StdRadio::Add2 ? "ADD2"
                        : plan.blockCheck == StdRadio::Xor  ? "XOR"
                                                            : "NON";
    return std::string(plan.att ? "ATT" : "STX") + ", block check " + check + "; " + address +
           ", sub-address " + std::to_string(plan.subAddress);
}

std::string ExpectedText(const Plan& plan, const PlanStep& step) {
    switch (step.kind) {
    case StepKind::Read: {
        std::string text;
        for (const ValueExpectation& e : step.expect)
            text += (text.empty() ? "" : ", ") + e.text;
        return text;
    }
    case StepKind::Write:
        return "acknowledged";
    case StepKind::ExpectError:
        return (plan.protocol == PlanProtocol::Std ? "response code " : "exception ") +
               TwoDigits(step.errorCode);
    case StepKind::WaitUntil:
        return step.band.text + " within " + std::to_string(step.limitMs) + " ms";
    case StepKind::Hold:
        return step.band.text + " for " + std::to_string(step.limitMs) + " ms";
    case StepKind::Pause:
        return std::to_string(step.timeoutMs) + " ms";
    }
    return {};
}

int DefaultAnswerTimeoutMs(const Plan& plan) {
    // The length is passed in tenths of a character, so 110 characters are 1100. At 2400 baud with
    // 10 bits a character they take about 459 ms, and four times that, 1836 ms, is the timeout; at
    // 9600 baud four times 115 ms stays below the base, so 1000 ms holds.
    const int lineMs = static_cast<int>(plan.Line().CharacterTenthsMsRoundedUp(10LL * kLongestExchangeChars));
    return std::max(kAnswerBaseTimeoutMs, kLineTimeAllowance * lineMs);
}
