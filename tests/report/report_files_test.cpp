/*
 * Checks the report writers by reading their output back. SampleReport builds a run whose fields
 * hold hostile text; ReportHtml and ReportJUnit turn it into a page and a JUnit file, ParseXml
 * reads either into a tree of Node, and the tests look elements up there with FindAll and Named. A
 * mistake in the markup therefore shows as a parse error or as a text that differs from
 * kHostileReadBack. EscapeMarkup and VisibleText are also tested alone, on tables of input and
 * expected output.
 */
#include "report/report_text.h"
#include "report/report_writers.h"

#include <gtest/gtest.h>

#include <QXmlStreamReader>

#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace std::string_literals;

// Text that tries to leave its place in markup: tags, the end of a CDATA section, both quotes, an entity,
// control characters (NUL among them), a byte that is not UTF-8, a line break.
const std::string kHostile = "<script>alert('x')</script> ]]> \"q\" & &amp; \x01\x1b\0 \xff\n温度"s;
// The same text as a reader of the page or the XML gets it back.
const std::string kHostileReadBack =
    "<script>alert('x')</script> ]]> \"q\" & &amp; \u2401\u241b\u2400 \ufffd\n温度";

// An element of a parsed document, with all text below it.
struct Node {
    std::string name;
    std::vector<std::pair<std::string, std::string>> attributes;
    std::string text;
    std::vector<Node> children;

    // A missing attribute gives the text "<absent>" rather than an empty one, so that a test can
    // tell an empty class from no class at all.
    std::string Attribute(std::string_view key) const {
        for (const auto& [name, value] : attributes) {
            if (name == key)
                return value;
        }
        return "<absent>";
    }
    // Every element below this one (depth first) that satisfies the test.
    std::vector<const Node*> FindAll(const std::function<bool(const Node&)>& test) const {
        // The pointers lead into the children vectors, so they hold only while the searched tree
        // lives and is not changed.
        std::vector<const Node*> found;
        for (const Node& child : children) {
            if (test(child))
                found.push_back(&child);
            // A match is searched too, so nested matches are found. Parents come before their
            // children, which gives document order and lets the tests pick by index.
            const std::vector<const Node*> below = child.FindAll(test);
            found.insert(found.end(), below.begin(), below.end());
        }
        return found;
    }
    // Any depth below counts, not only direct children. Callers that take at(0) get an exception
    // when nothing was found, which fails the test instead of reading past the end.
    std::vector<const Node*> Named(std::string_view tag) const {
        return FindAll([tag](const Node& node) { return node.name == tag; });
    }
};

// Reads a whole document with Qt's XML reader, which stops at anything not well-formed.
Node ParseXml(const std::string& document, std::string* error) {
    QXmlStreamReader reader(QByteArray::fromStdString(document));
    Node root;
    // The innermost open element is last. The first entry is a nameless root above the document
    // element, so the top element of a parsed document is root.children[0].
    std::vector<Node*> open = {&root};
    // An error also ends the loop: atEnd() turns true and the tree stays as far as it was read,
    // which is why the tests assert an empty error before they look into it.
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            Node node;
            node.name = reader.name().toString().toStdString();
            for (const QXmlStreamAttribute& attribute : reader.attributes())
                node.attributes.emplace_back(attribute.name().toString().toStdString(),
                                             attribute.value().toString().toStdString());
            open.back()->children.push_back(std::move(node));
            // Adding a child may move its siblings in memory, but those are closed by now. The
            // pointers in open lead to ancestors, and an ancestor's vector grows only while that
            // ancestor is innermost, so they stay valid.
            open.push_back(&open.back()->children.back());
        } else if (reader.isEndElement()) {
            open.pop_back();
        } else if (reader.isCharacters()) {
            const std::string text = reader.text().toString().toStdString();
            // Text goes to every open element, not just the innermost: a paragraph's text thus
            // includes what its bdi child holds. Entity references arrive here resolved.
            for (Node* node : open)
                node->text += text;
        }
    }
    *error = reader.hasError()
                 ? reader.errorString().toStdString() + " at line " + std::to_string(reader.lineNumber())
                 : "";
    return root;
}

StepOutcome Step(int number, std::string kind, bool passed, std::string verdict) {
    StepOutcome step;
    step.number = number;
    step.kind = std::move(kind);
    step.passed = passed;
    step.verdict = std::move(verdict);
    step.request = "02 30 31 30 30 31";
    step.response = passed ? "02 30 31 30 30 30 0d" : "";
    step.startUtcMs = 1797440309123 + number * 1000;
    step.durationMs = 120;
    return step;
}

// A run of four planned steps: the first passes, the second fails, the third carries hostile text
// everywhere; the fourth never ran.
RunReport SampleReport(RunResult result) {
    RunReport report;
    report.planName = kHostile;
    report.planFile = kHostile;
    report.serialNumber = kHostile;
    report.operatorName = kHostile;
    report.toolVersion = "0.1";
    report.host = kHostile;
    report.port = kHostile;
    report.protocol = "KESTRAVON Standard";
    report.lineSettings = "9600 baud, even parity, 7 data bits, 1 stop bit";
    report.planSha256 = std::string(64, 'a');
    report.exchangesSha256 = std::string(64, 'b');
    report.startUtcMs = 1797440309123;
    // 3377 ms after the start: the JUnit test expects 3.377 seconds.
    report.endUtcMs = 1797440312500;
    report.result = result;
    // One more than the steps added below, so that the reports have a step to show as not run.
    report.plannedSteps = 4;
    report.steps.push_back(Step(1, "read", true, "good"));
    report.steps.back().values = {"500", "HHHH"};
    report.steps.back().expected = "400..600, HHHH";
    report.steps.push_back(Step(2, "read", false, "value 1 is 650, expected 400..600"));
    StepOutcome hostile = Step(3, "expect-error", false, kHostile);
    hostile.name = kHostile;
    hostile.request = kHostile;
    hostile.response = kHostile;
    hostile.values = {kHostile};
    hostile.expected = kHostile;
    report.steps.push_back(hostile);
    if (result == RunResult::Aborted)
        report.abortReason = kHostile;
    return report;
}

} // namespace

TEST(ReportEscaping, MarkupControlsAndBrokenUtf8BecomeSafeText) {
    // Tab, line feed and carriage return become references because an XML reader turns raw ones in
    // an attribute into spaces. Bytes that form no character are replaced one by one: the cut-off
    // E6 8E gives two U+FFFD. C2 85 and EF BF BE are well-formed, so each gives one U+FFFD for the
    // whole sequence. The s suffix keeps the text behind a NUL in the string.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"<b>&amp;</b>", "&lt;b&gt;&amp;amp;&lt;/b&gt;"},
        {"]]>", "]]&gt;"},
        {R"(say "hi" 'there')", "say &quot;hi&quot; &#39;there&#39;"},
        {"tab\tline\nreturn\r", "tab&#9;line&#10;return&#13;"},
        {"nul\0esc\x1b del\x7f"s, "nul\u2400esc\u241b del\u2421"},
        {"接收到的仪表地址错误", "接收到的仪表地址错误"},
        // A lone continuation byte, a cut-off sequence, an overlong '/', a C1 control, a non-character.
        {"a\x80z", "a\ufffdz"},
        {"\xe6\x8e", "\ufffd\ufffd"},
        {"\xc0\xaf", "\ufffd\ufffd"},
        {"\xc2\x85", "\ufffd"},
        {"\xef\xbf\xbe", "\ufffd"},
    };
    for (const auto& [text, escaped] : cases)
        EXPECT_EQ(EscapeMarkup(text), escaped) << text;
}

TEST(ReportHtml, PageIsWellFormedSelfContainedAndHostileTextStaysText) {
    const std::string html = ReportHtml(SampleReport(RunResult::Failed));
    std::string error;
    // Reading the page as XML is stricter than a browser: every element must be closed, so a tag
    // that slipped in from a field either breaks the nesting or turns up in the check below.
    const Node page = ParseXml(html, &error);
    ASSERT_EQ(error, "") << html;

    // Only the page's own elements: nothing that loads, runs or links anything.
    const std::set<std::string> allowed = {
        "html", "head", "meta",  "title",    "style", "body",  "header", "div", "h1", "p",  "h2",     "dl",
        "dt",   "dd",   "table", "colgroup", "col",   "thead", "tbody",  "tr",  "th", "td", "footer", "bdi"};
    for (const Node* node : page.FindAll([](const Node&) { return true; })) {
        EXPECT_TRUE(allowed.count(node->name)) << node->name;
        for (const auto& [name, value] : node->attributes)
            EXPECT_TRUE(name == "class" || name == "lang" || name == "charset" || name == "name" ||
                        name == "content")
                << name;
    }
    // The style sheet is plain text to the parser, so the element and attribute checks cannot see
    // a load from inside it.
    EXPECT_EQ(html.find("url("), std::string::npos);
    EXPECT_EQ(html.find("@import"), std::string::npos);

    // Every hostile field reads back as the text it was; among the page's own words it stands isolated, so
    // that its direction override ends with it.
    EXPECT_EQ(page.Named("h1").at(0)->text, kHostileReadBack);
    const Node& summary = *page.Named("header").at(0)->Named("p").at(0);
    ASSERT_EQ(summary.children.size(), 1u);
    EXPECT_EQ(summary.children[0].name, "bdi");
    EXPECT_EQ(summary.children[0].text, kHostileReadBack);
    // The count is out of the planned steps: three were recorded, yet the line says 1 of 4.
    EXPECT_EQ(summary.text, "Serial number " + kHostileReadBack + " · 1 of 4 steps passed");
    const std::vector<const Node*> labels = page.Named("dt");
    const std::vector<const Node*> values = page.Named("dd");
    ASSERT_EQ(labels.size(), values.size());
    std::set<std::string> hostileFacts;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        if (values[i]->text == kHostileReadBack)
            hostileFacts.insert(labels[i]->text);
    }
    EXPECT_EQ(hostileFacts,
              (std::set<std::string>{"Plan", "Plan file", "Serial number", "Operator", "Host", "Port"}));
    const std::vector<const Node*> rows = page.Named("tbody").at(0)->Named("tr");
    ASSERT_EQ(rows.size(), 3u);
    const std::vector<const Node*> cells = rows[2]->Named("td");
    ASSERT_EQ(cells.size(), 9u);
    EXPECT_EQ(cells[1]->text, "expect-error: " + kHostileReadBack);
    // Step 3 has five fields besides its name that hold nothing but the hostile text: request,
    // response, values, expected and verdict. Index 7 is the PASS or FAIL cell checked in the next
    // test.
    for (int column : {2, 3, 4, 5, 6})
        EXPECT_EQ(cells[static_cast<std::size_t>(column)]->text, kHostileReadBack) << column;
}

TEST(ReportHtml, ResultStandsFirstAndFailedStepsAreMarked) {
    for (const RunResult result : {RunResult::Passed, RunResult::Failed, RunResult::Aborted}) {
        RunReport report = SampleReport(result);
        // The sample holds failed steps, which do not fit a passed run. Cut down to its first
        // step, with one planned, it has nothing failed and nothing left to run.
        if (result == RunResult::Passed) {
            report.steps.resize(1);
            report.plannedSteps = 1;
        }
        std::string error;
        const Node page = ParseXml(ReportHtml(report), &error);
        ASSERT_EQ(error, "");
        const Node& body = *page.Named("body").at(0);
        ASSERT_FALSE(body.children.empty());
        const Node& header = body.children.front();
        EXPECT_EQ(header.name, "header");
        const std::string word(RunResultText(result));
        std::string lower = word;
        for (char& c : lower)
            c = static_cast<char>(std::tolower(c));
        EXPECT_EQ(header.Attribute("class"), "result " + lower);
        EXPECT_EQ(header.children.at(0).text, word);

        const std::vector<const Node*> rows = page.Named("tbody").at(0)->Named("tr");
        ASSERT_EQ(rows.size(), report.steps.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const bool passed = report.steps[i].passed;
            EXPECT_EQ(rows[i]->Attribute("class"), passed ? "<absent>" : "fail") << i;
            EXPECT_EQ(rows[i]->Named("td").at(7)->text, passed ? "PASS" : "FAIL") << i;
        }
        // A step without an answer says so instead of leaving its cell blank.
        if (rows.size() > 1) {
            EXPECT_EQ(rows[1]->Named("td").at(3)->text, "—");
        }

        // The failed and aborted samples recorded three of four planned steps, so one note tells
        // of the rest; the passed one ran its single step.
        const std::vector<const Node*> notes =
            page.FindAll([](const Node& node) { return node.Attribute("class") == "notrun"; });
        EXPECT_EQ(notes.size(), result == RunResult::Passed ? 0u : 1u);
        const std::vector<const Node*> abort =
            page.FindAll([](const Node& node) { return node.Attribute("class") == "abort"; });
        ASSERT_EQ(abort.size(), result == RunResult::Aborted ? 1u : 0u);
        if (!abort.empty()) {
            EXPECT_EQ(abort[0]->text, "The run ended early: " + kHostileReadBack);
        }
    }
}

TEST(ReportHtml, PrintsOnA4) {
    const std::string html = ReportHtml(SampleReport(RunResult::Failed));
    // The rules are looked up as exact text, so a change of spacing in the style sheet fails here
    // too. They repeat the table head on each printed page, keep a row from being split and ask
    // for the colours to be kept.
    for (const char* rule : {"@page { size: A4;", "@media print", "thead { display: table-header-group; }",
                             "tr { break-inside: avoid; }", "print-color-adjust: exact"})
        EXPECT_NE(html.find(rule), std::string::npos) << rule;
}

TEST(ReportJUnit, EveryStepIsATestCaseWithItsOutcome) {
    struct Case {
        RunResult result;
        bool abortBetweenSteps;            // the last step recorded passed before the run ended
        std::vector<std::string> outcomes; // per test case: "", "failure", "error", "skipped"
        int failures, errors, skipped;
    };
    // An abort is an error on the last recorded step if that one failed, in place of its failure.
    // If it passed, it stays passed and an extra test case takes the error: in the third row four
    // steps are recorded and five planned, which gives 4 + 1 error + 1 skipped = 6 test cases.
    const std::vector<Case> cases = {
        {RunResult::Failed, false, {"", "failure", "failure", "skipped"}, 2, 0, 1},
        {RunResult::Aborted, false, {"", "failure", "error", "skipped"}, 1, 1, 1},
        {RunResult::Aborted, true, {"", "failure", "failure", "", "error", "skipped"}, 2, 1, 1},
    };
    for (const Case& c : cases) {
        RunReport report = SampleReport(c.result);
        if (c.abortBetweenSteps) {
            report.steps.push_back(Step(4, "pause", true, "good"));
            report.plannedSteps = 5;
        }
        std::string error;
        const Node xml = ParseXml(ReportJUnit(report), &error);
        ASSERT_EQ(error, "");
        ASSERT_EQ(xml.children.size(), 1u);
        const Node& suites = xml.children[0];
        EXPECT_EQ(suites.name, "testsuites");
        const std::vector<const Node*> suite = suites.Named("testsuite");
        ASSERT_EQ(suite.size(), 1u);
        for (const Node* counted : {&suites, suite[0]}) {
            EXPECT_EQ(counted->Attribute("tests"), std::to_string(c.outcomes.size()));
            EXPECT_EQ(counted->Attribute("failures"), std::to_string(c.failures));
            EXPECT_EQ(counted->Attribute("errors"), std::to_string(c.errors));
            EXPECT_EQ(counted->Attribute("time"), "3.377");
        }
        // Jenkins' schema has the count of skipped test cases on the suite only.
        EXPECT_EQ(suite[0]->Attribute("skipped"), std::to_string(c.skipped));
        EXPECT_EQ(suites.Attribute("skipped"), "<absent>");
        EXPECT_EQ(suite[0]->Attribute("timestamp"), "2026-12-16T16:58:29");
        const std::vector<const Node*> testCases = suite[0]->Named("testcase");
        ASSERT_EQ(testCases.size(), c.outcomes.size());
        for (std::size_t i = 0; i < testCases.size(); ++i) {
            std::string outcome;
            // What is left beside system-out is the outcome; a test case without one passed and
            // keeps the empty text.
            for (const Node& child : testCases[i]->children) {
                if (child.name != "system-out")
                    outcome = child.name;
            }
            EXPECT_EQ(outcome, c.outcomes[i]) << i;
        }
        EXPECT_EQ(testCases[0]->Attribute("name"), "1 read");
        EXPECT_EQ(testCases[0]->Attribute("time"), "0.120");
        EXPECT_EQ(testCases[1]->Named("failure").at(0)->Attribute("message"),
                  "value 1 is 650, expected 400..600");
    }
}

// A plan of many steps with a long name: the name is written once, not once a test case, and the file is
// handed over test case by test case, each piece small.
TEST(ReportJUnit, ThePlanNameStandsOnceAndTheFileComesInPieces) {
    RunReport report = SampleReport(RunResult::Passed);
    report.planName = std::string(200, 'N');
    report.steps.clear();
    report.plannedSteps = 1000;
    for (int i = 1; i <= report.plannedSteps; ++i)
        report.steps.push_back(Step(i, "pause", true, "good"));
    std::string whole;
    std::size_t pieces = 0;
    std::size_t largest = 0;
    WriteReportJUnit(report, [&](std::string_view piece) {
        whole += piece;
        ++pieces;
        largest = std::max(largest, piece.size());
        return true;
    });
    EXPECT_EQ(whole, ReportJUnit(report));
    std::size_t names = 0;
    // Stepping on by one character is enough: 200 N in a row match once, and a longer run would
    // count more than once and fail the test.
    for (std::size_t at = whole.find(report.planName); at != std::string::npos;
         at = whole.find(report.planName, at + 1))
        ++names;
    // <testsuites> and <testsuite>.
    EXPECT_EQ(names, 2u);
    EXPECT_GE(pieces, 1000u);
    EXPECT_LT(largest, 4096u);

    // An output that fails is given nothing more.
    std::size_t given = 0;
    // Calls 1 and 2 return true and call 3 returns false; a fourth call would raise the count to
    // 4.
    WriteReportJUnit(report, [&](std::string_view) { return ++given < 3; });
    EXPECT_EQ(given, 3u);
}

// What the console shows of a text from a plan, the command line or the line: all of it, and nothing a
// terminal takes as a command.
TEST(VisibleText, ControlsAreShownAsPicturesAndNothingIsCut) {
    using namespace std::string_literals;
    // Unlike in markup, tab and line breaks become pictures too: a raw line feed would let a text
    // put a line of its own, such as a false PASSED, on the console. Literals are split where the
    // next character is a hex digit, since \x07b would be read as one escape.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a\x1b]0;title\x07" "b", "a\u241b]0;title\u2407b"},
        {"\x1b[2J\x1b[1;1H", "\u241b[2J\u241b[1;1H"},
        {"x\nPASSED: 2 of 2 steps passed", "x\u240aPASSED: 2 of 2 steps passed"},
        {"cut\0here"s, "cut\u2400here"},
        {"\t\r\x7f", "\u2409\u240d\u2421"},
        {"\xc2\x9b" "31m", "\ufffd" "31m"}, // C1 control sequence introducer
        {"\xff\xfe", "\ufffd\ufffd"},
        {"温度 500 HHHH", "温度 500 HHHH"},
    };
    for (const auto& [text, shown] : cases)
        EXPECT_EQ(VisibleText(text), shown) << text;
}

TEST(ReportJUnit, HostileTextReadsBackAsItWas) {
    const std::string junit = ReportJUnit(SampleReport(RunResult::Aborted));
    std::string error;
    const Node xml = ParseXml(junit, &error);
    ASSERT_EQ(error, "") << junit;
    // Text is escaped instead: a CDATA section would end at the ]]> inside the hostile text.
    EXPECT_EQ(junit.find("<![CDATA["), std::string::npos);
    const Node& suite = *xml.Named("testsuite").at(0);
    EXPECT_EQ(suite.Attribute("name"), kHostileReadBack);
    EXPECT_EQ(suite.Attribute("hostname"), kHostileReadBack);
    const Node& hostileCase = *suite.Named("testcase").at(2);
    EXPECT_EQ(hostileCase.Attribute("name"), "3 expect-error: " + kHostileReadBack);
    // The plan's name stands once, on the suite: every test case has the one short class.
    EXPECT_EQ(hostileCase.Attribute("classname"), "plan");
    const Node& abort = *hostileCase.Named("error").at(0);
    // The same reason stands in an attribute and as element text. The line feed survives in the
    // attribute only as a reference; a raw one would come back as a space.
    EXPECT_EQ(abort.Attribute("message"), kHostileReadBack);
    EXPECT_EQ(abort.text, kHostileReadBack);
    EXPECT_NE(hostileCase.Named("system-out").at(0)->text.find("Response: " + kHostileReadBack + "\n"),
              std::string::npos);
    std::set<std::string> hostileProperties;
    for (const Node* property : suite.Named("property")) {
        // Plan name and host are not in the expected set: they stand in the suite's name and
        // hostname attributes, checked above.
        if (property->Attribute("value") == kHostileReadBack)
            hostileProperties.insert(property->Attribute("name"));
    }
    EXPECT_EQ(hostileProperties,
              (std::set<std::string>{"plan file", "serial number", "operator", "port", "abort reason"}));
}
