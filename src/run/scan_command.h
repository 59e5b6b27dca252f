// kestravon_run --scan: finds the instruments on a line from the console, one line a find, and says
// whether any answered.
#pragma once

#include "run/plan_runner.h"
#include "run/scan_plan.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

struct ScanCommand {
    PortChoice port;
    ScanChoice choice;
    std::optional<std::filesystem::path> csv; // where the finds are written, when given
};

// What the command prints: a line on standard output or on standard error.
struct ScanOutput {
    std::function<void(const std::string&)> out;
    std::function<void(const std::string&)> err;
};

// Runs the scan on this thread's event loop until it ends. While it runs, `stop` ends it with a reason
// (Ctrl+C). Exit status: 0 when an instrument answered, 1 when none did, 2 when the scan could not run or
// was stopped.
int RunScanCommand(const ScanCommand& command, std::function<void(const std::string&)>& stop,
                   const ScanOutput& output);
