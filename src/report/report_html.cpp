// report.html: the page a technician files with the unit. It is one file with its styles inline, so that it
// opens the same anywhere and can be mailed or archived alone; it is also well-formed XML, so that a
// program can read it back.
#include "report/report_text.h"
#include "report/report_writers.h"

#include "core/exchange_record.h"

#include <algorithm>
#include <string_view>

namespace {

// Screen and print alike; on paper the table fits the width of an A4 page, its header repeats on every
// page, a step's row is never split, and the colours of result and failures are printed.
constexpr std::string_view kStyle = R"(
@page { size: A4; margin: 12mm 10mm 14mm 10mm; @bottom-right { content: counter(page) " / " counter(pages);
  font: 8pt sans-serif; color: #555; } }
* { box-sizing: border-box; }
body { margin: 0 auto; padding: 16px; max-width: 1200px; color: #111; background: #fff;
  font: 14px/1.35 "Segoe UI", "DejaVu Sans", "Microsoft YaHei", "WenQuanYi Zen Hei", sans-serif; }
header.result { display: flex; align-items: center; gap: 18px; padding: 12px 16px; border-radius: 6px;
  color: #fff; }
header.passed { background: #1e7b34; }
header.failed, header.aborted { background: #b3141e; }
header .verdict { flex: none; font-size: 30px; font-weight: 700; letter-spacing: 1px; }
header > div { min-width: 0; }
header h1 { margin: 0; font-size: 20px; overflow-wrap: anywhere; }
header p { margin: 2px 0 0; overflow-wrap: anywhere; }
p.abort { margin: 10px 0 0; padding: 8px 12px; border: 2px solid #b3141e; border-radius: 6px; color: #b3141e;
  font-weight: 600; overflow-wrap: anywhere; }
h2 { margin: 18px 0 6px; font-size: 16px; border-bottom: 1px solid #bbb; }
dl.facts { display: grid; grid-template-columns: max-content 1fr max-content 1fr; gap: 3px 12px; margin: 0; }
dl.facts.wide { grid-template-columns: max-content 1fr; }
dl.facts dt { font-weight: 600; color: #444; }
dl.facts dd { margin: 0; overflow-wrap: anywhere; }
table.steps { width: 100%; border-collapse: collapse; table-layout: fixed; font-size: 12px; }
table.steps th, table.steps td { border: 1px solid #bbb; padding: 3px 4px; text-align: left; vertical-align: top;
  overflow-wrap: break-word; white-space: pre-wrap; hyphens: auto; }
table.steps th { background: #eee; }
table.steps td:first-child { white-space: nowrap; }
table.steps col.n { width: 4%; } table.steps col.step { width: 13%; } table.steps col.bytes { width: 14.5%; }
table.steps col.values { width: 9%; } table.steps col.expected { width: 13%; }
table.steps col.verdict { width: 14%; } table.steps col.result { width: 7%; } table.steps col.time { width: 11%; }
.mono { hyphens: none; font-family: "Consolas", "DejaVu Sans Mono", monospace; font-size: 11px; }
td.pass { color: #1e7b34; font-weight: 700; }
tr.fail td { background: #fde8e8; }
tr.fail td.verdict, tr.fail td.result { color: #b3141e; font-weight: 700; }
tr.fail td:first-child { border-left: 4px solid #b3141e; }
.none { color: #888; }
p.notrun { margin: 6px 0 0; color: #b3141e; font-weight: 600; }
footer { margin-top: 18px; font-size: 11px; color: #555; overflow-wrap: anywhere; }
@media print {
  body { padding: 0; max-width: none; font-size: 9pt; }
  header.result, p.abort, table.steps th, tr.fail td { -webkit-print-color-adjust: exact; print-color-adjust: exact; }
  header .verdict { font-size: 22pt; }
  table.steps { width: 99.5%; font-size: 7.5pt; }
  .mono { font-size: 7pt; }
  thead { display: table-header-group; }
  tr { break-inside: avoid; }
  h2 { break-after: avoid; }
}
)";

// Outside text set among the page's own words. The isolation keeps a direction override in it (U+202E and
// its kin) from running on into the words after it, which would otherwise read backwards.
std::string Isolated(std::string_view text) {
    return "<bdi>" + EscapeMarkup(text) + "</bdi>";
}
// The same for the title, which holds text only: first-strong isolate ... pop directional isolate.
std::string IsolatedPlain(std::string_view text) {
    return "\u2068" + EscapeMarkup(text) + "\u2069";
}

// What a cell shows for a part of a step that has nothing to show (no request for a pause, no answer).
constexpr std::string_view kNone = "—";

void AppendFact(std::string& html, std::string_view label, std::string_view value,
                std::string_view cls = {}) {
    html += "<dt>";
    html += label;
    html += "</dt><dd";
    if (!cls.empty()) {
        html += " class=\"";
        html += cls;
        html += "\"";
    }
    html += ">";
    html += EscapeMarkup(value);
    html += "</dd>\n";
}

// A cell with the text escaped; a cell without text shows kNone, greyed.
void AppendCell(std::string& html, std::string_view cls, std::string_view text) {
    std::string classes(cls);
    if (text.empty())
        classes += classes.empty() ? "none" : " none";
    html += "<td";
    if (!classes.empty())
        html += " class=\"" + classes + "\"";
    html += ">";
    html += text.empty() ? std::string(kNone) : EscapeMarkup(text);
    html += "</td>";
}

// "16:38:29.123": the time of day of a step; the date stands at the top of the page.
std::string TimeOfDay(std::int64_t utcMs) {
    const std::string iso = UtcIsoMillis(utcMs);
    return iso.substr(11, 12);
}

std::string StepCounts(const RunReport& report) {
    const int passed = PassedSteps(report);
    const int planned = std::max(report.plannedSteps, static_cast<int>(report.steps.size()));
    return std::to_string(passed) + " of " + std::to_string(planned) + (planned == 1 ? " step" : " steps") +
           " passed";
}

void AppendStepRow(std::string& html, const StepOutcome& step) {
    html += step.passed ? "<tr>" : "<tr class=\"fail\">";
    AppendCell(html, {}, std::to_string(step.number));
    html += "<td class=\"step\">" + EscapeMarkup(step.kind);
    if (!step.name.empty())
        html += ": " + Isolated(step.name);
    html += "</td>";
    AppendCell(html, "mono", step.request);
    AppendCell(html, "mono", step.response);
    AppendCell(html, {}, JoinedValues(step));
    AppendCell(html, {}, step.expected);
    AppendCell(html, "verdict", step.verdict);
    html += step.passed ? "<td class=\"result pass\">PASS</td>" : "<td class=\"result\">FAIL</td>";
    AppendCell(html, "time", TimeOfDay(step.startUtcMs) + "\n" + SecondsText(step.durationMs) + " s");
    html += "</tr>\n";
}

} // namespace

std::string ReportHtml(const RunReport& report) {
    const std::string_view result = RunResultText(report.result);
    std::string resultClass(result);
    for (char& c : resultClass)
        c = static_cast<char>(c - 'A' + 'a');

    std::string html;
    html += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\"/>\n";
    html += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"/>\n";
    html += "<title>";
    html += result;
    html += " – " + IsolatedPlain(report.planName);
    if (!report.serialNumber.empty())
        html += " – " + IsolatedPlain(report.serialNumber);
    html += "</title>\n<style>";
    html += kStyle;
    html += "</style>\n</head>\n<body>\n";

    html += "<header class=\"result " + resultClass + "\">\n<div class=\"verdict\">";
    html += result;
    html += "</div>\n<div>\n<h1>" + Isolated(report.planName) + "</h1>\n<p>";
    if (!report.serialNumber.empty())
        html += "Serial number " + Isolated(report.serialNumber) + " · ";
    html += StepCounts(report) + "</p>\n</div>\n</header>\n";
    if (report.result == RunResult::Aborted)
        html += "<p class=\"abort\">The run ended early: " + Isolated(report.abortReason) + "</p>\n";

    html += "<h2>Run</h2>\n<dl class=\"facts\">\n";
    AppendFact(html, "Plan", report.planName);
    AppendFact(html, "Plan file", report.planFile);
    AppendFact(html, "Serial number", report.serialNumber);
    AppendFact(html, "Operator", report.operatorName);
    AppendFact(html, "Start (UTC)", UtcIsoMillis(report.startUtcMs));
    AppendFact(html, "End (UTC)", UtcIsoMillis(report.endUtcMs));
    AppendFact(html, "Duration", SecondsText(report.endUtcMs - report.startUtcMs) + " s");
    AppendFact(html, "Tool version", report.toolVersion);
    AppendFact(html, "Host", report.host);
    AppendFact(html, "Port", report.port);
    AppendFact(html, "Protocol", report.protocol);
    AppendFact(html, "Line settings", report.lineSettings);
    html += "</dl>\n";

    html += "<h2>Steps</h2>\n<table class=\"steps\">\n<colgroup><col class=\"n\"/><col class=\"step\"/>"
            "<col class=\"bytes\"/><col class=\"bytes\"/><col class=\"values\"/><col class=\"expected\"/>"
            "<col class=\"verdict\"/><col class=\"result\"/><col class=\"time\"/></colgroup>\n"
            "<thead><tr><th>#</th><th>Step</th><th>Request</th><th>Response</th><th>Values</th>"
            "<th>Expected</th><th>Verdict</th><th>Result</th><th>Time (UTC)</th></tr></thead>\n<tbody>\n";
    for (const StepOutcome& step : report.steps)
        AppendStepRow(html, step);
    html += "</tbody>\n</table>\n";
    const int notRun = report.plannedSteps - static_cast<int>(report.steps.size());
    if (notRun > 0) {
        html += "<p class=\"notrun\">" + std::to_string(notRun) +
                (notRun == 1 ? " step was" : " steps were") + " not run.</p>\n";
    }

    html += "<h2>Checksums (SHA-256)</h2>\n<dl class=\"facts wide\">\n";
    AppendFact(html, "Plan file", report.planSha256, "mono");
    AppendFact(html, std::string(kReportExchangesFileName), report.exchangesSha256, "mono");
    html += "</dl>\n";

    html += "<footer>Written by kestravon_run " + Isolated(report.toolVersion) + " on " +
            Isolated(report.host) + ".</footer>\n</body>\n</html>\n";
    return html;
}
