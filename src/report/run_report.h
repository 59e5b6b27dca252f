// What a test-plan run did, step by step: the record that the report files are written from. The plan
// runner fills it in as it goes; the report writers only read it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct StepOutcome {
    int number = 0;       // 1 for the first step of the plan
    std::string name;     // the plan's name for the step; may be empty
    std::string kind;     // "read", "write", "expect-error", "wait-until", "hold", "pause"
    std::string request;  // the last request's bytes, two lower-case digits each, separated by blanks
    std::string response; // the last response's bytes as above; empty when none came
    std::vector<std::string> values; // as the window shows them ("500", "HHHH", "LLLL", "-5")
    std::string expected;            // what the plan expected, in the plan's own words ("400..600, any")
    std::string verdict; // "good", or the text of the box the window would open, or the runner's own
                         // ("no answer within 1000 ms", "block check wrong", "CRC wrong")
    bool passed = false;
    // A write's answer: the standard response code or Modbus exception it carried; -1 when it carried none.
    int errorCode = -1;
    std::int64_t startUtcMs = 0; // milliseconds since 1970 UTC
    std::int64_t durationMs = 0;
};

enum class RunResult {
    Passed,  // every step passed: exit status 0
    Failed,  // a step failed: exit status 1
    Aborted, // the plan could not run to its end (port would not open, device lost): exit status 2
};

struct RunReport {
    std::string planName;
    std::string planFile;      // as given on the command line
    std::string planSha256;    // of the plan file's bytes, lower-case hexadecimal
    std::string exchangesSha256; // of exchanges.jsonl as written, lower-case hexadecimal
    std::string serialNumber;  // --serial; may be empty
    std::string operatorName;  // --operator; may be empty
    std::string toolVersion;
    std::string host;
    std::string port;          // "COM3 (/dev/ttyUSB0)" or as the platform names it
    std::string protocol;      // "KESTRAVON Standard" or "Modbus RTU"
    std::string lineSettings;  // "9600 baud, even parity, 7 data bits, 1 stop bit"
    std::int64_t startUtcMs = 0;
    std::int64_t endUtcMs = 0;
    RunResult result = RunResult::Passed;
    std::string abortReason;   // why the run ended early; empty unless Aborted
    int plannedSteps = 0;      // steps in the plan; steps.size() is fewer after an abort
    std::vector<StepOutcome> steps;
};

// "PASSED", "FAILED" or "ABORTED": the run's result as the summary line and the reports name it.
std::string_view RunResultText(RunResult result);
// The steps that passed, of those the run reached.
int PassedSteps(const RunReport& report);
