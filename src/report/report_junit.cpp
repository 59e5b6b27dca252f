// junit.xml: the run as one test suite, a test case a step, in the form that CI systems and station
// software read (Jenkins, GitLab, Azure DevOps and the Ant schema they follow).
#include "report/report_text.h"
#include "report/report_writers.h"

#include "core/exchange_record.h"

#include <algorithm>
#include <utility>

namespace {

// Every test case's class: the plan's name stands once, on the suite.
constexpr std::string_view kCaseClassName = "plan";

struct Attribute {
    std::string_view name;
    std::string value; // not yet escaped
};

std::string Element(std::string_view name, std::initializer_list<Attribute> attributes, std::string_view body,
                    bool hasBody) {
    // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) about a literal + std::string.
    std::string xml = "<";
    xml += name;
    for (const Attribute& attribute : attributes) {
        xml += ' ';
        xml += attribute.name;
        xml += "=\"";
        xml += EscapeMarkup(attribute.value);
        xml += '"';
    }
    if (!hasBody)
        return xml + "/>";
    xml += '>';
    xml += body;
    xml += "</";
    xml += name;
    xml += '>';
    return xml;
}

// The step's number padded to the width of the largest, so that consumers that sort test cases by name
// keep the plan's order.
std::string CaseName(int number, int width, std::string_view rest) {
    std::string digits = std::to_string(number);
    if (static_cast<int>(digits.size()) < width)
        digits.insert(0, static_cast<std::size_t>(width) - digits.size(), '0');
    return digits + " " + std::string(rest);
}

// What the step did, line by line; escaped.
std::string StepDetails(const StepOutcome& step) {
    const auto line = [](std::string_view label, std::string_view text) {
        return std::string(label) + ": " + std::string(text.empty() ? "-" : text) + "\n";
    };
    return EscapeMarkup(line("Request", step.request) + line("Response", step.response) +
                        line("Values", JoinedValues(step)) + line("Expected", step.expected) +
                        line("Verdict", step.verdict) + line("Started (UTC)", UtcIsoMillis(step.startUtcMs)));
}

} // namespace

void WriteReportJUnit(const RunReport& report, const ReportOutput& out) {
    const int recorded = static_cast<int>(report.steps.size());
    const int planned = std::max(report.plannedSteps, recorded);
    const int width = static_cast<int>(std::to_string(planned).size());
    const bool aborted = report.result == RunResult::Aborted;
    // The step the run ended in carries the abort as its error; a run that ended between steps, or before
    // the first, gets a test case of its own for it.
    const bool abortInStep = aborted && recorded > 0 && !report.steps.back().passed;
    // Consumers want names that are not empty.
    const std::string suiteName = report.planName.empty() ? std::string("plan") : report.planName;

    int failures = 0;
    for (int i = 0; i < recorded; ++i)
        failures += !report.steps[static_cast<std::size_t>(i)].passed && !(abortInStep && i == recorded - 1);
    const int errors = aborted ? 1 : 0;
    const int skipped = planned - recorded;
    const int tests = planned + (aborted && !abortInStep ? 1 : 0);
    const std::string time = SecondsText(report.endUtcMs - report.startUtcMs);
    // The Ant schema's timestamp has no zone; it is UTC.
    const std::string timestamp = UtcIsoMillis(report.startUtcMs).substr(0, 19);
    std::string properties;
    const auto property = [&](std::string_view name, std::string_view value) {
        properties +=
            Element("property", {{"name", std::string(name)}, {"value", std::string(value)}}, {}, false);
        properties += "\n";
    };
    property("result", RunResultText(report.result));
    property("plan file", report.planFile);
    property("plan sha256", report.planSha256);
    property("exchanges sha256", report.exchangesSha256);
    property("serial number", report.serialNumber);
    property("operator", report.operatorName);
    property("tool version", report.toolVersion);
    property("port", report.port);
    property("protocol", report.protocol);
    property("line settings", report.lineSettings);
    property("start utc", UtcIsoMillis(report.startUtcMs));
    property("end utc", UtcIsoMillis(report.endUtcMs));
    if (aborted)
        property("abort reason", report.abortReason);

    // The plan's name stands once, on the suite; the elements around the test cases are written as an
    // element with a body that is cut where the test cases go.
    constexpr std::string_view kCut = "\x01";
    const auto halves = [&](const std::string& element) {
        const std::size_t at = element.find(kCut);
        return std::pair{element.substr(0, at), element.substr(at + kCut.size())};
    };
    // The schema that Jenkins validates against has no "skipped" on <testsuites>.
    const auto [suitesOpen, suitesClose] = halves(Element("testsuites",
                                                          {{"name", suiteName},
                                                           {"tests", std::to_string(tests)},
                                                           {"failures", std::to_string(failures)},
                                                           {"errors", std::to_string(errors)},
                                                           {"time", time}},
                                                          "\n" + std::string(kCut) + "\n", true));
    const auto [suiteOpen, suiteClose] =
        halves(Element("testsuite",
                       {{"name", suiteName},
                        {"tests", std::to_string(tests)},
                        {"failures", std::to_string(failures)},
                        {"errors", std::to_string(errors)},
                        {"skipped", std::to_string(skipped)},
                        {"time", time},
                        {"timestamp", timestamp},
                        {"hostname", report.host.empty() ? std::string("localhost") : report.host},
                        {"id", "0"},
                        {"package", "kestravon_run"}},
                       "\n" + Element("properties", {}, "\n" + properties, true) + "\n" + std::string(kCut) +
                           "<system-out/>\n<system-err/>\n",
                       true));
    if (!out("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n") || !out(suitesOpen) || !out(suiteOpen))
        return;

    // Each test case is written as it is made.
    for (int i = 0; i < recorded; ++i) {
        const StepOutcome& step = report.steps[static_cast<std::size_t>(i)];
        std::string rest = step.kind;
        if (!step.name.empty())
            rest += ": " + step.name;
        std::string body;
        if (abortInStep && i == recorded - 1) {
            body += Element("error", {{"message", report.abortReason}, {"type", "aborted"}},
                            EscapeMarkup(step.verdict), true);
        } else if (!step.passed) {
            body +=
                Element("failure", {{"message", step.verdict}, {"type", step.kind}}, StepDetails(step), true);
        }
        body += Element("system-out", {}, StepDetails(step), true);
        if (!out(Element("testcase",
                         {{"name", CaseName(step.number, width, rest)},
                          {"classname", std::string(kCaseClassName)},
                          {"time", SecondsText(step.durationMs)}},
                         body, true) +
                 "\n"))
            return;
    }
    if (aborted && !abortInStep &&
        !out(Element("testcase",
                     {{"name", "run"}, {"classname", std::string(kCaseClassName)}, {"time", "0.000"}},
                     Element("error", {{"message", report.abortReason}, {"type", "aborted"}}, {}, false),
                     true) +
             "\n"))
        return;
    for (int number = recorded + 1; number <= planned; ++number) {
        if (!out(Element("testcase",
                         {{"name", CaseName(number, width, "not run")},
                          {"classname", std::string(kCaseClassName)},
                          {"time", "0.000"}},
                         Element("skipped", {{"message", "not run: the run ended before this step"}}, {}, false),
                         true) +
                 "\n"))
            return;
    }
    if (out(suiteClose))
        out(suitesClose + "\n");
}

std::string ReportJUnit(const RunReport& report) {
    std::string xml;
    WriteReportJUnit(report, [&xml](std::string_view piece) {
        xml += piece;
        return true;
    });
    return xml;
}
