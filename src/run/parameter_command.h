// kestravon_run --backup, --compare and --restore: an instrument's parameters, as a profile names them,
// backed up to a file, compared with one, or restored from one with each write read back; one line a
// parameter, and a report folder as a plan leaves (report.html, junit.xml, exchanges.jsonl).
#pragma once

#include "run/plan.h"
#include "run/plan_runner.h"
#include "run/scan_command.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

enum class ParameterMode { Backup, Compare, Restore };

struct ParameterCommand {
    ParameterMode mode = ParameterMode::Backup;
    bool dryRun = false; // restore: show the writes, send none
    std::filesystem::path profile;
    std::string profileName;            // the profile as given on the command line, for messages
    std::filesystem::path file;         // the backup written or read
    std::string fileName;               // as given
    std::filesystem::path reportParent; // where the report's folder is made
    PortChoice port;
    Plan line; // protocol, line settings and instrument address; no steps
    // Whether the command line chose the protocol and the data bits; otherwise the profile's one protocol
    // is taken, with 7 data bits for the standard protocol and 8 for Modbus RTU.
    bool protocolChosen = false;
    bool dataBitsChosen = false;
    std::string serialNumber;
    std::string operatorName;
    std::string toolVersion;
};

// Reads the profile (and the backup to compare or restore) before the port opens, then does the command on
// this thread's event loop. While it runs, `stop` ends it before its next request (Ctrl+C). Exit status: 0
// when every parameter was backed up, matched, or was written and read back; 1 when a writable parameter
// differs or a write was refused; 2 when it could not run.
int RunParameterCommand(const ParameterCommand& command, std::function<void(const std::string&)>& stop,
                        const ScanOutput& output);
