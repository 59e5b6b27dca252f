/*
 * Checks how exchange events become the text of the session record: a UTC time stamp, a quoted
 * JSON string, and the one-line JSON object that ExchangeJsonLine builds with both kinds of text
 * in it. The expected texts are compared byte for byte, so key order, hex case and escape style
 * are all part of what is fixed here.
 */
#include "core/exchange_record.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

// A time before the epoch is clamped to it, so -5 gives the same text as 0. The milliseconds keep
// three digits: a remainder of 1 is written as .001.
TEST(ExchangeRecord, UtcTimesAreIsoWithMilliseconds) {
    const std::vector<std::pair<std::int64_t, std::string>> cases = {
        {0, "1970-01-01T00:00:00.000Z"},
        {-5, "1970-01-01T00:00:00.000Z"},
        {951782400999, "2000-02-29T00:00:00.999Z"},  // a leap day
        {1797440309123, "2026-12-16T16:58:29.123Z"}, // a working day of the tool
        {4102444799001, "2099-12-31T23:59:59.001Z"},
    };
    for (const auto& [ms, text] : cases)
        EXPECT_EQ(UtcIsoMillis(ms), text) << ms;
}

TEST(ExchangeRecord, JsonStringsStayValidWhateverTheTextHolds) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", R"("")"},
        {"say \"hi\"\\", R"("say \"hi\"\\")"},
        {"line\nend\r\t\x01\x7f", R"("line\u000aend\u000d\u0009\u0001\u007f")"},
        {"接收到的仪表地址错误", "\"接收到的仪表地址错误\""},
        // A lone continuation byte, a cut-off sequence, an overlong '/', a surrogate: each becomes U+FFFD.
        {"a\x80z", "\"a\xef\xbf\xbdz\""},
        {"\xe6\x8e", "\"\xef\xbf\xbd\xef\xbf\xbd\""},
        {"\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\""},
        {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
    };
    for (const auto& [text, json] : cases)
        EXPECT_EQ(JsonQuoted(text), json) << text;
}

TEST(ExchangeRecord, LinesCarryOnlyTheKeysOfTheirKind) {
    ExchangeEvent response;
    response.kind = ExchangeKind::Received;
    response.utcMs = 1797440309123;
    response.monotonicMs = 1520;
    response.protocol = std::string(kRecordProtocolStd);
    response.bytes = {0x02, 0x30, 0x0d};
    response.verdict = std::string(kRecordVerdictGood);
    response.values = {"500", "HHHH"};
    EXPECT_EQ(ExchangeJsonLine(response),
              R"({"utc":"2026-12-16T16:58:29.123Z","t_ms":1520,"dir":"received","protocol":"standard",)"
              R"("bytes":"02 30 0d","verdict":"good","values":["500","HHHH"]})");

    // No protocol, bytes, verdict or values are set here, and their keys are absent rather than
    // empty.
    ExchangeEvent opened;
    opened.kind = ExchangeKind::Opened;
    opened.text = "COM1 9600 E 7 1";
    EXPECT_EQ(ExchangeJsonLine(opened),
              R"({"utc":"1970-01-01T00:00:00.000Z","t_ms":0,"dir":"opened","text":"COM1 9600 E 7 1"})");

    // A sent event keeps its bytes key even when no bytes were sent.
    ExchangeEvent sentNothing;
    sentNothing.kind = ExchangeKind::Sent;
    EXPECT_NE(ExchangeJsonLine(sentNothing).find(R"("bytes":"")"), std::string::npos);
}

// Whatever name is written for a kind must read back as that kind.
TEST(ExchangeRecord, KindNamesGoBothWays) {
    for (ExchangeKind kind :
         {ExchangeKind::Sent, ExchangeKind::Received, ExchangeKind::Opened, ExchangeKind::Closed,
          ExchangeKind::Settings, ExchangeKind::Lost, ExchangeKind::Note})
        EXPECT_EQ(ExchangeKindFromName(ExchangeKindName(kind)), kind);
    // Names are matched with their case; an unknown one gives an empty optional.
    EXPECT_FALSE(ExchangeKindFromName("SENT").has_value());
}
