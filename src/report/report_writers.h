// The files a test-plan run leaves behind, written from its RunReport: a self-contained HTML page to file
// with the unit, a JUnit file for CI systems and station software, and the folder they go into.
//
// Every text in a RunReport came from the plan, the command line or the line; the writers escape all of it,
// whatever it holds (markup, quotes, control characters, bytes that are not UTF-8).
#pragma once

#include "report/run_report.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// The names of the files in a report folder.
inline constexpr std::string_view kReportHtmlFileName = "report.html";
inline constexpr std::string_view kReportJUnitFileName = "junit.xml";
inline constexpr std::string_view kReportExchangesFileName = "exchanges.jsonl";

// report.html: one page with no external files (styles inline, printable on A4), the overall result at the
// top, then the run's particulars and a table of every step, failures in red.
std::string ReportHtml(const RunReport& report);

// Takes the pieces of a report file in order; false once a piece could not be written, after which no more
// are given.
using ReportOutput = std::function<bool(std::string_view)>;

// junit.xml: one test suite named after the plan, one test case per step (class "plan"); a failed step
// carries a <failure>, and a run that ended early an <error> on the step it ended in (or on a test case of
// its own when no step had begun). Written test case by test case, never held whole.
void WriteReportJUnit(const RunReport& report, const ReportOutput& out);
std::string ReportJUnit(const RunReport& report);

// This computer's name and operating system, for RunReport::host: "bench-3 (Windows 10 Version 22H2)".
std::string ReportHostName();

// The SHA-256 of the bytes, 64 lower-case hexadecimal digits.
std::string Sha256Hex(std::string_view bytes);
// The SHA-256 of a file's bytes, or nothing when the file cannot be read.
std::optional<std::string> Sha256HexOfFile(const std::filesystem::path& file);

// The name of a report folder: "<plan>_<serial>_<YYYYMMDD>T<hhmmss>Z" (without "_<serial>" when there is
// none), UTF-8. Plan name and serial number keep their letters and digits (any script), '-' and '_'; every
// other run of characters becomes one '_', and each is cut to a length every file system takes. The name
// is never empty, never ".." or a Windows device name, and never holds a path separator.
std::string ReportFolderName(std::string_view planName, std::string_view serialNumber,
                             std::int64_t startUtcMs);

// Makes a new, empty report folder named by ReportFolderName() inside parent (making parent first when it
// is missing; an empty parent is the current folder). A folder of that name that already exists is never
// reused: "-2", "-3", ... is appended until the name is new. Returns the folder made, or nothing with *error
// saying why.
std::optional<std::filesystem::path> CreateReportFolder(const std::filesystem::path& parent,
                                                        std::string_view planName,
                                                        std::string_view serialNumber,
                                                        std::int64_t startUtcMs, std::string* error);

// Writes a new file (never replacing one that exists) with the given bytes, or with what `write` gives its
// output. The file is written under a temporary name beside it and put in place, without replacing
// anything, only once it is whole; a file that could not be written whole is removed. Returns false with
// *error saying why when it could not.
bool WriteNewReportFile(const std::filesystem::path& file, std::string_view bytes, std::string* error);
bool WriteNewReportFile(const std::filesystem::path& file, const std::function<void(const ReportOutput&)>& write,
                        std::string* error);

