// A test plan: the line, the protocol and the instrument, then the steps to run against it in order. Read
// from a TOML file by ReadPlan (plan_reader.h); the runner drives the window's protocol code with it.
#pragma once

#include "core/line_settings.h"
#include "core/ui_services.h"

#include <cstdint>
#include <string>
#include <vector>

// Where something stands in the plan file, both counted from 1.
struct PlanPosition {
    int line = 0;
    int column = 0;
};

enum class PlanProtocol { Std, Modbus };

// What one value read must be. Values are compared as the window shows them (ShownValue): over and under
// range, every other value as a signed number.
struct ValueExpectation {
    enum class Kind { Any, Exact, Range, High, Low };
    Kind kind = Kind::Any;
    int min = 0;      // Exact: the value; Range: its lower end
    int max = 0;      // Range: its upper end
    std::string text; // as the plan wrote it: "500", "400..600", "HHHH", "any"

    bool Matches(const std::string& shown) const;
};

enum class StepKind { Read, Write, ExpectError, WaitUntil, Hold, Pause };

// "read", "write", "expect-error", "wait-until", "hold", "pause".
const char* StepKindName(StepKind kind);

struct PlanStep {
    std::string name;
    StepKind kind = StepKind::Read;
    PlanPosition where; // the step's [[step]] header
    // The request: a read of `count` values, or a write of `values`, at the data address (four hexadecimal
    // digits, as the page's field takes them). An expect-error step sends either.
    bool write = false;
    std::string dataAddress;
    int count = 1;
    std::vector<int> values;
    std::vector<ValueExpectation> expect; // read: one for each value
    int errorCode = 0;     // expect-error: the standard response code or the Modbus exception code
    ValueExpectation band; // wait-until and hold: a Range
    int periodMs = 0;      // wait-until and hold: from one read to the next
    int limitMs = 0;   // wait-until: how long the value may take to reach the band; hold: how long it stays
    int timeoutMs = 0; // the answer to each request must be complete within this; pause: the wait
};

struct Plan {
    std::string name;
    PlanProtocol protocol = PlanProtocol::Std;
    std::string port; // "COM1" to "COM8", or a device path; empty when the command line must give it
    unsigned baud = 9600;
    char parity = 'E'; // 'N', 'O' or 'E'
    unsigned dataBits = 7;
    unsigned stopBits = 1;
    bool att = false;                    // standard: start character ATT rather than STX
    StdRadio blockCheck = StdRadio::Add; // standard: Add, Add2, Xor or Non
    int address = 1;
    int subAddress = 1;
    std::string profile; // the parameter profile the plan names, as it writes it; empty when none
    std::vector<PlanStep> steps;

    // The plan's port, line and protocol as one value.
    LineSettings Line() const;
};

// "KESTRAVON Standard" or "Modbus RTU".
std::string ProtocolTitle(PlanProtocol protocol);
// "STX, block check ADD; address 1, sub-address 1" (standard), "address 1" (Modbus RTU).
std::string InstrumentText(const Plan& plan);
// What the step expected, in the plan's words: "400..600, any", "error 08", "no error".
std::string ExpectedText(const Plan& plan, const PlanStep& step);

// The time a request's answer is waited for when the plan gives none: a second, or at low baud rates four
// times what the longest request and response take on the line.
int DefaultAnswerTimeoutMs(const Plan& plan);
