// kestravon_bench_trend: the trend window holding a day of cyclic reads every 200 ms (432,000 responses of
// ten values: ten series of 432,000 points), on the offscreen platform. It measures the time to take the
// day in, the memory the series take (the model's own count, and the process's resident memory before and
// after), and the time to draw the chart with all ten series shown, for each time span and zoomed into a
// minute in the middle of the day. Prints "RESULT <key> <value>" lines for scripts/bench.sh.
#include "bench_support.h"

#include "ui/trend_chart.h"
#include "ui/trend_window.h"
#include "ui/ui_support.h"

#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QPainter>
#include <QRadioButton>

#include <cmath>

using namespace bench;

namespace {

constexpr int kReadMs = 200;
constexpr int kReadsADay = 24 * 60 * 60 * 1000 / kReadMs;
constexpr int kDraws = 20;

// Ten values as a controller's read gives them: slow swings of different periods with some noise, and now
// and then an HHHH.
std::vector<std::string> DayValues(int read) {
    std::vector<std::string> values;
    for (int field = 0; field < kDataFields; ++field) {
        if (field == 9 && read % 5000 < 3) {
            values.emplace_back("HHHH");
            continue;
        }
        const double slow = std::sin(read / (900.0 + 400 * field)) * (100 + 50 * field);
        const double noise = ((read * 2654435761u + field * 97u) >> 7) % 7 - 3.0;
        values.push_back(std::to_string(std::lround(500 + 100 * field + slow + noise)));
    }
    return values;
}

double MedianDrawMs(CTrendChart& chart) {
    QImage image(chart.size(), QImage::Format_ARGB32_Premultiplied);
    std::vector<double> samples;
    for (int i = 0; i < kDraws; ++i) {
        const auto start = Clock::now();
        chart.render(&image);
        samples.push_back(Ms(Clock::now() - start));
    }
    return Percentile(samples, 0.5);
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    InstallFontSubstitutions();
    CTrendWindow window;
    window.resize(1100, 680);
    window.show();
    QApplication::processEvents();
    for (int field = 0; field < kDataFields; ++field)
        window.findChild<QCheckBox*>(QString("trendSeries0_%1").arg(field))->setChecked(true);
    window.findChild<QCheckBox*>("trendSeries1_0")->setChecked(false);
    window.findChild<QCheckBox*>("trendCursors")->setChecked(true);

    // The events are made before the clock starts: what is timed is the window taking them in.
    const std::int64_t start = 1'797'000'000'000;
    const long rssBeforeKb = StatusKb(::getpid(), "VmRSS");
    std::vector<ExchangeEvent> events(kReadsADay / 10);
    double fillMs = 0;
    for (int batch = 0; batch < 10; ++batch) {
        for (std::size_t i = 0; i < events.size(); ++i) {
            const int read = batch * static_cast<int>(events.size()) + static_cast<int>(i);
            ExchangeEvent& event = events[i];
            event.kind = ExchangeKind::Received;
            event.utcMs = start + static_cast<std::int64_t>(read) * kReadMs;
            event.protocol = std::string(kRecordProtocolStd);
            event.verdict = std::string(kRecordVerdictGood);
            event.values = DayValues(read);
        }
        const auto begin = Clock::now();
        for (const ExchangeEvent& event : events)
            window.AddEvent(event);
        fillMs += Ms(Clock::now() - begin);
    }
    events.clear();
    events.shrink_to_fit();
    QApplication::processEvents();
    const long rssAfterKb = StatusKb(::getpid(), "VmRSS");

    CTrendChart& chart = window.Chart();
    const std::int64_t latest = window.Model().LatestMs();
    window.Chart().SetCursors(latest - 12 * 3'600'000, latest - 30'000);
    Result("trend_points",
           static_cast<double>(window.Model().Rows(TrendProtocol::Std)) * kDataFields);
    Result("trend_fill_ms", fillMs);
    Result("trend_fill_ns_per_response", fillMs * 1e6 / kReadsADay);
    Result("trend_model_mb", static_cast<double>(window.Model().MemoryBytes()) / (1024 * 1024));
    Result("trend_rss_growth_mb", static_cast<double>(rssAfterKb - rssBeforeKb) / 1024);
    Result("trend_plot_width_px", chart.PlotRect().width());

    const char* const spanKeys[] = {"trend_draw_minute_ms", "trend_draw_10min_ms", "trend_draw_hour_ms",
                                    "trend_draw_day_ms"};
    for (int span = 0; span < 4; ++span) {
        window.findChild<QRadioButton*>(QString("trendSpan%1").arg(span))->setChecked(true);
        Result(spanKeys[span], MedianDrawMs(chart));
    }
    // The decimation alone, ten series of the whole day: the part of a drawing that grows with the data.
    std::vector<double> samples;
    for (int i = 0; i < kDraws; ++i) {
        const auto begin = Clock::now();
        for (int field = 0; field < kDataFields; ++field)
            (void)window.Model().Decimate({TrendProtocol::Std, field}, start, latest,
                                          chart.PlotRect().width());
        samples.push_back(Ms(Clock::now() - begin));
    }
    Result("trend_decimate_day_ms", Percentile(samples, 0.5));
    chart.ZoomTo(start + 12 * 3'600'000, start + 12 * 3'600'000 + 60'000);
    Result("trend_draw_zoomed_minute_ms", MedianDrawMs(chart));

    // The cursors' statistics over half a day of ten series, as the readout computes them.
    const auto begin = Clock::now();
    for (int field = 0; field < kDataFields; ++field)
        (void)window.Model().CursorStats({TrendProtocol::Std, field}, latest - 12 * 3'600'000, latest);
    Result("trend_cursor_stats_half_day_ms", Ms(Clock::now() - begin));
    return 0;
}
