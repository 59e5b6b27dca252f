#include "core/trend_model.h"

#include "../support/trend_events.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace {

constexpr std::int64_t kStart = kTrendTestStart;
constexpr TrendSeriesId kStd0{TrendProtocol::Std, 0};
constexpr TrendSeriesId kStd1{TrendProtocol::Std, 1};

std::string Text(float value) {
    return std::to_string(static_cast<int>(value));
}

} // namespace

TEST(TrendModel, ValueTextsAsTheWindowShowsThem) {
    EXPECT_EQ(TrendValueFromText("500"), 500.0f);
    EXPECT_EQ(TrendValueFromText("-5"), -5.0f);
    EXPECT_EQ(TrendValueFromText("12.5"), 12.5f);
    EXPECT_EQ(TrendValueFromText("HHHH"), std::numeric_limits<float>::infinity());
    EXPECT_EQ(TrendValueFromText("LLLL"), -std::numeric_limits<float>::infinity());
    for (const char* text : {"", "12a", "nan", "inf", " 5", "--1"})
        EXPECT_TRUE(std::isnan(TrendValueFromText(text))) << text;
}

TEST(TrendModel, FieldCaptionsAreThoseOfThePages) {
    EXPECT_EQ(TrendFieldCaption({TrendProtocol::Std, 0}), "数据 0");
    EXPECT_EQ(TrendFieldCaption({TrendProtocol::Std, 9}), "数据 9");
    EXPECT_EQ(TrendFieldCaption({TrendProtocol::Modbus, 0}), "数据 1");
    EXPECT_EQ(TrendFieldCaption({TrendProtocol::Modbus, 9}), "数据10");
}

// Each pixel column keeps the smallest and largest reading in it and its first and last, whether its rows are
// read one by one or through the block summaries (columns spanning many blocks, ranges cut mid-block).
TEST(TrendModel, DecimationKeepsMinimumAndMaximumOfEachColumn) {
    CTrendModel model;
    std::mt19937 random(7);
    std::uniform_int_distribution<int> value(-2000, 2000);
    std::vector<float> values;
    const int rows = 20'000;
    for (int i = 0; i < rows; ++i) {
        values.push_back(static_cast<float>(value(random)));
        model.AddEvent(TrendResponse(kStart + i * 200, {Text(values.back())}));
    }
    struct Case {
        std::int64_t t0, t1;
        int columns;
    };
    const std::int64_t end = kStart + (rows - 1) * 200;
    for (const Case& c :
         {Case{kStart, end, 1}, Case{kStart, end, 7}, Case{kStart, end, 800},
          Case{kStart + 12'345, end - 99'999, 333}, Case{kStart - 60'000, kStart + 60'000, 500},
          Case{kStart + 1'000'000, kStart + 1'060'000, 800}}) {
        SCOPED_TRACE(testing::Message() << c.t0 - kStart << ".." << c.t1 - kStart << " in " << c.columns);
        const auto columns = model.Decimate(kStd0, c.t0, c.t1, c.columns);
        ASSERT_EQ(columns.size(), static_cast<std::size_t>(c.columns));
        std::vector<TrendColumn> expected(c.columns);
        for (int i = 0; i < rows; ++i) {
            const std::int64_t t = kStart + i * 200;
            if (t < c.t0 || t > c.t1)
                continue;
            // The column whose span [start, end) holds t; the last one also holds t1.
            int col = c.columns - 1;
            for (int k = 0; k + 1 < c.columns; ++k) {
                if (t < c.t0 + static_cast<std::int64_t>(static_cast<double>(c.t1 - c.t0) * (k + 1) /
                                                         c.columns)) {
                    col = k;
                    break;
                }
            }
            TrendColumn& e = expected[col];
            if (!e.HasValue())
                e.min = e.max = e.first = values[i];
            e.min = std::min(e.min, values[i]);
            e.max = std::max(e.max, values[i]);
            e.last = values[i];
        }
        for (int k = 0; k < c.columns; ++k) {
            ASSERT_EQ(columns[k].HasValue(), expected[k].HasValue()) << "column " << k;
            if (!expected[k].HasValue())
                continue;
            EXPECT_EQ(columns[k].min, expected[k].min) << "column " << k;
            EXPECT_EQ(columns[k].max, expected[k].max) << "column " << k;
            EXPECT_EQ(columns[k].first, expected[k].first) << "column " << k;
            EXPECT_EQ(columns[k].last, expected[k].last) << "column " << k;
            EXPECT_FALSE(columns[k].breakBefore);
        }
    }
}

// A closed port is a gap: the line is not drawn across it, at any zoom, and a column that swallows the
// whole gap says so.
TEST(TrendModel, PortClosedIsAGapKeptThroughDecimation) {
    CTrendModel model;
    for (int i = 0; i < 300; ++i)
        model.AddEvent(TrendResponse(kStart + i * 200, {"100"}));
    model.AddEvent(TrendPortEvent(ExchangeKind::Closed, kStart + 60'000));
    model.AddEvent(
        TrendResponse(kStart + 60'500, {"999"}, "端口已关闭")); // nothing after the close counts as value
    model.AddEvent(TrendPortEvent(ExchangeKind::Opened, kStart + 90'000));
    for (int i = 0; i < 300; ++i)
        model.AddEvent(TrendResponse(kStart + 90'200 + i * 200, {"200"}));
    model.AddEvent(TrendPortEvent(ExchangeKind::Lost, kStart + 200'000));
    model.AddEvent(TrendPortEvent(ExchangeKind::Closed, kStart + 201'000)); // still the same gap

    ASSERT_EQ(model.Gaps().size(), 2u);
    EXPECT_EQ(model.Gaps()[0].start, kStart + 60'000);
    EXPECT_EQ(model.Gaps()[0].end, kStart + 90'000);
    EXPECT_EQ(model.Gaps()[1].start, kStart + 200'000);
    EXPECT_EQ(model.Gaps()[1].end, kTrendOpenEnd);

    const std::int64_t end = kStart + 150'000;
    for (const int columns : {1000, 150, 20}) {
        SCOPED_TRACE(columns);
        const auto decimated = model.Decimate(kStd0, kStart, end, columns);
        int breaks = 0;
        for (const TrendColumn& column : decimated) {
            if (!column.breakBefore)
                continue;
            ++breaks;
            EXPECT_EQ(column.first, 200.0f);
        }
        EXPECT_EQ(breaks, 1);
    }
    const auto one = model.Decimate(kStd0, kStart, end, 1);
    EXPECT_TRUE(one[0].gapWithin);
    EXPECT_EQ(one[0].min, 100.0f);
    EXPECT_EQ(one[0].max, 200.0f);
}

TEST(TrendModel, OverAndUnderRangeAreMarksNotNumbers) {
    CTrendModel model;
    // 200 rows: the marks sit inside whole blocks as well as in the rows read one by one.
    for (int i = 0; i < 200; ++i) {
        const std::string a = i == 70 ? "HHHH" : i == 150 ? "LLLL" : Text(static_cast<float>(i));
        model.AddEvent(TrendResponse(kStart + i * 1000, {a, i % 2 ? "HHHH" : "LLLL"}));
    }
    const auto whole = model.Decimate(kStd0, kStart, kStart + 199'000, 1);
    EXPECT_TRUE(whole[0].over);
    EXPECT_TRUE(whole[0].under);
    EXPECT_EQ(whole[0].min, 0.0f);
    EXPECT_EQ(whole[0].max, 199.0f);

    const auto columns = model.Decimate(kStd0, kStart, kStart + 199'000, 200);
    for (int k = 0; k < 200; ++k) {
        EXPECT_EQ(columns[k].over, k == 70) << k;
        EXPECT_EQ(columns[k].under, k == 150) << k;
        EXPECT_EQ(columns[k].HasValue(), k != 70 && k != 150) << k;
    }
    // A series of nothing but marks has no numeric value to scale to, and its marks are all there.
    const auto marks = model.Decimate(kStd1, kStart, kStart + 199'000, 10);
    for (const TrendColumn& column : marks) {
        EXPECT_FALSE(column.HasValue());
        EXPECT_TRUE(column.over && column.under);
    }
    const TrendCursorStats stats = model.CursorStats(kStd0, kStart, kStart + 199'000);
    EXPECT_EQ(stats.count, 198u);
    EXPECT_EQ(stats.overCount, 1u);
    EXPECT_EQ(stats.underCount, 1u);
    EXPECT_EQ(model.CursorStats(kStd0, kStart + 70'000, kStart + 70'500).valueA,
              std::numeric_limits<float>::infinity());
}

TEST(TrendModel, ErrorResponsesAreMarksOnTheTimeAxis) {
    CTrendModel model;
    model.AddEvent(TrendResponse(kStart, {"1"}));
    model.AddEvent(TrendResponse(kStart + 10'000, {}, "校验码错误"));
    model.AddEvent(TrendResponse(kStart + 10'100, {}, "校验码错误"));
    model.AddEvent(TrendResponse(kStart + 55'000, {"9", "9"}, "地址错误", kRecordProtocolModbus));
    model.AddEvent(TrendResponse(kStart + 60'000, {"2"}));
    ExchangeEvent unjudged = TrendResponse(kStart + 60'100, {"3"});
    unjudged.verdict.reset(); // bytes of a response the receiver has not ended
    model.AddEvent(unjudged);

    EXPECT_EQ(model.Rows(TrendProtocol::Std), 2u);
    EXPECT_EQ(model.Rows(TrendProtocol::Modbus), 0u);
    ASSERT_EQ(model.Errors(TrendProtocol::Std).size(), 2u);
    EXPECT_EQ(model.Errors(TrendProtocol::Std)[0].verdict, "校验码错误");
    EXPECT_EQ(model.ErrorColumns(TrendProtocol::Std, kStart, kStart + 60'000, 60), std::vector<int>{10});
    EXPECT_EQ(model.ErrorColumns(TrendProtocol::Modbus, kStart, kStart + 60'000, 60), std::vector<int>{55});
    EXPECT_TRUE(model.ErrorColumns(TrendProtocol::Std, kStart + 20'000, kStart + 50'000, 60).empty());

    // Which response was the bad one: the verdicts near a time, of both protocols, in time order.
    const auto near = model.ErrorsBetween(kStart + 10'100, kStart + 55'000);
    ASSERT_EQ(near.size(), 2u);
    EXPECT_EQ(near[0].first, TrendProtocol::Std);
    EXPECT_EQ(near[0].second.timeMs, kStart + 10'100);
    EXPECT_EQ(near[1].first, TrendProtocol::Modbus);
    EXPECT_EQ(near[1].second.verdict, "地址错误");
}

TEST(TrendModel, CursorStatisticsBetweenTwoTimes) {
    CTrendModel model;
    // A set-point step: 100 for 10 s, then 100 -> 300 with an overshoot to 330, settling at 300.
    const std::vector<int> values = {100, 100, 100, 180, 260, 330, 320, 305, 300, 300};
    for (std::size_t i = 0; i < values.size(); ++i)
        model.AddEvent(
            TrendResponse(kStart + static_cast<std::int64_t>(i) * 1000, {std::to_string(values[i])}));

    // Cursors between readings take the reading before them; the order of the cursors does not matter.
    for (const auto& [ta, tb] :
         {std::pair{kStart + 2'500, kStart + 8'000}, {kStart + 8'000, kStart + 2'500}}) {
        const TrendCursorStats stats = model.CursorStats(kStd0, ta, tb);
        EXPECT_EQ(stats.count, 6u); // 3 s ... 8 s
        EXPECT_EQ(stats.min, 180.0f);
        EXPECT_EQ(stats.max, 330.0f);
        EXPECT_DOUBLE_EQ(*stats.mean, (180 + 260 + 330 + 320 + 305 + 300) / 6.0);
        const float a = ta < tb ? 100.0f : 300.0f;
        EXPECT_EQ(stats.valueA, a);
        EXPECT_EQ(stats.valueB, 400.0f - a);
        EXPECT_EQ(stats.difference, 400.0f - 2 * a);
    }
    // Before the first reading there is no value; an empty stretch has no min, max or mean.
    const TrendCursorStats before = model.CursorStats(kStd0, kStart - 5'000, kStart - 1'000);
    EXPECT_FALSE(before.valueA || before.valueB || before.difference || before.min || before.mean);
    EXPECT_EQ(before.count, 0u);
    // A field never read has nothing.
    EXPECT_FALSE(model.CursorStats(kStd1, kStart, kStart + 9'000).valueA);

    // Once the port closed, the last reading no longer stands for the value.
    model.AddEvent(TrendPortEvent(ExchangeKind::Closed, kStart + 9'500));
    EXPECT_EQ(model.CursorStats(kStd0, kStart, kStart + 9'400).valueB, 300.0f);
    const TrendCursorStats closed = model.CursorStats(kStd0, kStart, kStart + 9'600);
    EXPECT_FALSE(closed.valueB);
    EXPECT_FALSE(closed.difference);
    EXPECT_EQ(closed.count, 10u);
}

TEST(TrendModel, SeriesOfEachProtocolAndFieldsReadLater) {
    CTrendModel model;
    for (int i = 0; i < 100; ++i)
        model.AddEvent(TrendResponse(kStart + i * 200, {"1"}));
    // From row 100 on three values are read; the second field had no value before.
    for (int i = 100; i < 200; ++i)
        model.AddEvent(TrendResponse(kStart + i * 200, {"1", "2", "3"}));
    model.AddEvent(TrendResponse(kStart + 50'000, {"7"}, "good", kRecordProtocolModbus));

    EXPECT_TRUE(model.HasSeries({TrendProtocol::Std, 2}));
    EXPECT_FALSE(model.HasSeries({TrendProtocol::Std, 3}));
    EXPECT_TRUE(model.HasSeries({TrendProtocol::Modbus, 0}));
    EXPECT_FALSE(model.HasSeries({TrendProtocol::Modbus, 1}));
    const auto first = model.Decimate(kStd1, kStart, kStart + 39'800, 2);
    EXPECT_FALSE(first[0].HasValue());
    EXPECT_EQ(first[1].min, 2.0f);
    EXPECT_EQ(model.CursorStats(kStd1, kStart, kStart + 39'800).count, 100u);
    EXPECT_EQ(model.CursorStats({TrendProtocol::Modbus, 0}, kStart, kStart + 60'000).valueB, 7.0f);
}

TEST(TrendModel, ReadingsStampedBeforeTheLatestStayInOrder) {
    CTrendModel model;
    model.AddEvent(TrendResponse(kStart + 10'000, {"1"}));
    model.AddEvent(TrendResponse(kStart + 5'000, {"2"})); // the clock was set back
    model.AddEvent(TrendResponse(kStart + 10'200, {"3"}));
    EXPECT_EQ(model.FirstMs(), kStart + 10'000);
    EXPECT_EQ(model.LatestMs(), kStart + 10'200);
    const auto columns = model.Decimate(kStd0, kStart + 10'000, kStart + 10'200, 3);
    EXPECT_EQ(columns[0].first, 1.0f);
    EXPECT_EQ(columns[0].last, 2.0f);
    EXPECT_EQ(columns[2].first, 3.0f);
}

TEST(TrendView, TimeRangeFollowsPausesAndZooms) {
    CTrendView view;
    const std::int64_t first = kStart;
    EXPECT_EQ(view.TimeRange(first, kStart + 700'000), std::pair(kStart + 100'000, kStart + 700'000));
    view.SetSpan(TrendSpan::LastMinute);
    EXPECT_EQ(view.TimeRange(first, kStart + 700'000), std::pair(kStart + 640'000, kStart + 700'000));
    view.SetSpan(TrendSpan::All);
    EXPECT_EQ(view.TimeRange(first, kStart + 700'000), std::pair(first, kStart + 700'000));
    // All with a single reading still spans some time.
    EXPECT_EQ(view.TimeRange(first, first), std::pair(first - CTrendView::kMinSpanMs, first));

    // Paused, the view stays while readings come in; going on follows again.
    view.SetSpan(TrendSpan::Hour);
    view.SetPaused(true, kStart + 4'000'000);
    EXPECT_EQ(view.TimeRange(first, kStart + 9'000'000), std::pair(kStart + 400'000, kStart + 4'000'000));
    view.SetPaused(true, kStart + 9'000'000); // pausing again keeps the first pause's range
    EXPECT_EQ(view.TimeRange(first, kStart + 9'000'000).second, kStart + 4'000'000);
    view.SetPaused(false, kStart + 9'000'000);
    EXPECT_EQ(view.TimeRange(first, kStart + 9'000'000).second, kStart + 9'000'000);

    // A zoom pauses and shows what was chosen, at least the smallest span; another span leaves it.
    view.ZoomTo(kStart + 2'000, kStart + 1'000, kStart + 9'000'000);
    EXPECT_TRUE(view.Paused() && view.Zoomed());
    EXPECT_EQ(view.TimeRange(first, kStart + 9'100'000), std::pair(kStart + 1'000, kStart + 2'000));
    view.ZoomTo(kStart + 5'000, kStart + 5'010, kStart + 9'000'000);
    EXPECT_EQ(view.TimeRange(first, kStart + 9'100'000), std::pair(kStart + 4'955, kStart + 5'055));
    view.ZoomAround(kStart + 5'005, 10.0, first, kStart + 9'000'000);
    EXPECT_EQ(view.TimeRange(first, kStart), std::pair(kStart + 4'505, kStart + 5'505));
    view.SetSpan(TrendSpan::LastMinute);
    EXPECT_FALSE(view.Zoomed());
    EXPECT_TRUE(view.Paused());
    EXPECT_EQ(view.TimeRange(first, kStart + 9'100'000).second, kStart + 9'000'000);
}

TEST(TrendAxes, AutoScaleCoversTheValuesOnWholeTicks) {
    struct Case {
        float min, max;
        double lo, hi;
    };
    for (const Case& c : {Case{100, 330, 50, 350}, Case{-5, 5, -6, 6}, Case{500, 500, 499, 501},
                          Case{0.2f, 0.9f, 0.1, 1.0}, Case{-32767, 32766, -40000, 40000}}) {
        SCOPED_TRACE(testing::Message() << c.min << ".." << c.max);
        const auto [lo, hi] = TrendAutoScale(c.min, c.max);
        EXPECT_NEAR(lo, c.lo, 1e-9);
        EXPECT_NEAR(hi, c.hi, 1e-9);
        EXPECT_LT(lo, c.min);
        EXPECT_GT(hi, c.max);
    }
    const auto none = TrendAutoScale(std::numeric_limits<float>::quiet_NaN(), 1);
    EXPECT_EQ(none, std::pair(0.0, 1.0));
}

TEST(TrendAxes, TickStepsAreRoundNumbers) {
    EXPECT_DOUBLE_EQ(TrendValueTickStep(0, 100, 10), 10);
    EXPECT_DOUBLE_EQ(TrendValueTickStep(0, 101, 10), 20);
    EXPECT_DOUBLE_EQ(TrendValueTickStep(-1, 1, 5), 0.5);
    EXPECT_DOUBLE_EQ(TrendValueTickStep(0, 0, 5), 1);
    EXPECT_EQ(TrendTimeTickStep(60'000, 8), 10'000);
    EXPECT_EQ(TrendTimeTickStep(600'000, 8), 120'000);
    EXPECT_EQ(TrendTimeTickStep(3'600'000, 8), 600'000);
    EXPECT_EQ(TrendTimeTickStep(86'400'000, 8), 21'600'000);
    EXPECT_EQ(TrendTimeTickStep(5'000, 8), 1'000);
    EXPECT_EQ(TrendTimeTickStep(30 * 86'400'000LL, 8), 604'800'000);
}
