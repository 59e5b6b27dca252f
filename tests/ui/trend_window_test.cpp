// The trend window on the offscreen platform: its controls, what they do to the chart, the cursor readout,
// the mouse on the chart, and what the chart draws (read back from its PNG export).
#include "ui/trend_chart.h"
#include "ui/trend_window.h"

#include "../support/trend_events.h"
#include "ui_test_support.h"

#include <QApplication>
#include <QGroupBox>
#include <QImage>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QToolTip>

namespace {

constexpr std::int64_t kStart = kTrendTestStart;
constexpr TrendSeriesId kStd0{TrendProtocol::Std, 0};

// A set-point change as a controller answers it at 200 ms reads: 100 for 20 s, a rise to 300 with an
// overshoot to about 330, settling by 60 s; 数据 1 reads HHHH throughout.
int StepValue(int i) {
    if (i < 100)
        return 100;
    const double t = (i - 100) / 5.0;
    return static_cast<int>(300 - 200 * std::exp(-0.25 * t) * std::cos(0.4 * t));
}

void FeedStep(CTrendWindow& window, int readings) {
    for (int i = 0; i < readings; ++i)
        window.AddEvent(TrendResponse(kStart + i * 200, {std::to_string(StepValue(i)), "HHHH"}));
}

template <class Control> Control* Find(QWidget& window, const QString& name) {
    auto* control = window.findChild<Control*>(name);
    if (control == nullptr)
        qFatal("no control %s", qPrintable(name));
    return control;
}

QPoint ChartPoint(CTrendChart& chart, std::int64_t t, double value) {
    const QRect plot = chart.PlotRect();
    const auto [lo, hi] = chart.ValueRange();
    return QPoint(static_cast<int>(chart.XAtTime(t)),
                  static_cast<int>(plot.bottom() + 1 - (value - lo) / (hi - lo) * plot.height()));
}

} // namespace

class TrendWindowTest : public QObject {
    Q_OBJECT

private slots:
    void IsATopLevelWindowWithNamedControls();
    void SpansPauseAndAutoScaleChooseWhatIsShown();
    void CursorReadoutShowsValuesAndStatistics();
    void MouseZoomsAndDoubleClickLeavesTheZoom();
    void ExportedChartShowsLineGapMarksAndErrors();
};

void TrendWindowTest::IsATopLevelWindowWithNamedControls() {
    QWidget main;
    CTrendWindow window(&main);
    QVERIFY(window.isWindow());
    QCOMPARE(window.windowTitle(), QString("趋势"));
    QVERIFY(!window.isModal());

    const QStringList captions = {"数据 0",    "数据 9", "数据 1", "数据10",   "最近1分钟", "最近10分钟",
                                  "最近1小时", "全部",   "暂停",   "自动量程", "光标",      "导出PNG..."};
    QStringList found;
    for (QAbstractButton* button : window.findChildren<QAbstractButton*>()) {
        QCOMPARE(Announced(button), button->text());
        found << button->text();
    }
    for (const QString& caption : captions)
        QVERIFY2(found.contains(caption), qPrintable(caption));
    for (QGroupBox* group : window.findChildren<QGroupBox*>())
        QCOMPARE(Announced(group), group->title());
    QCOMPARE(found.count("数据 1"), 2); // the standard page's and the Modbus RTU page's

    // Before the first reading it shows the span ending now, paused or not.
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    Click(Find<QCheckBox>(window, "trendPause"));
    const auto [t0, t1] = window.Chart().TimeRange();
    QCOMPARE(t1 - t0, std::int64_t{600'000});
    QVERIFY(std::abs(t1 - UtcNowMillis()) < 60'000);
    QVERIFY(!window.grab().isNull());
}

void TrendWindowTest::SpansPauseAndAutoScaleChooseWhatIsShown() {
    CTrendWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    CTrendChart& chart = window.Chart();
    FeedStep(window, 400); // 80 s
    const std::int64_t latest = kStart + 399 * 200;

    QCOMPARE(chart.TimeRange(), std::pair(latest - 600'000, latest)); // 10 minutes at first
    Click(Find<QRadioButton>(window, "trendSpan0"));
    QCOMPARE(chart.TimeRange(), std::pair(latest - 60'000, latest));
    Click(Find<QRadioButton>(window, "trendSpan3"));
    QCOMPARE(chart.TimeRange(), std::pair(kStart, latest));

    // Auto-scale: the values shown and no more; the HHHH series adds no number to scale to.
    const auto [lo, hi] = chart.ValueRange();
    QVERIFY(lo >= 50 && lo < 100);
    QVERIFY(hi > 328 && hi <= 400);

    // Paused, the view stays while readings keep coming in, and they are kept.
    Click(Find<QCheckBox>(window, "trendPause"));
    window.AddEvent(TrendResponse(latest + 200, {"5000"}));
    QCOMPARE(chart.TimeRange(), std::pair(kStart, latest));
    QCOMPARE(window.Model().LatestMs(), latest + 200);
    Click(Find<QCheckBox>(window, "trendPause"));
    QCOMPARE(chart.TimeRange().second, latest + 200);
    QVERIFY(chart.ValueRange().second >= 5000);

    // Auto-scale off keeps the value axis where it was.
    const auto kept = chart.ValueRange();
    Click(Find<QCheckBox>(window, "trendAutoScale"));
    window.AddEvent(TrendResponse(latest + 400, {"-9000"}));
    QCOMPARE(chart.ValueRange(), kept);
    Click(Find<QCheckBox>(window, "trendAutoScale"));
    QVERIFY(chart.ValueRange().first <= -9000);

    // Unticking a series takes it off the chart.
    Click(Find<QCheckBox>(window, "trendSeries0_0"));
    QVERIFY(!chart.IsShown(kStd0));
    QVERIFY(chart.ShownSeries().size() == 1); // 数据 1 of the Modbus RTU page, still ticked
}

void TrendWindowTest::CursorReadoutShowsValuesAndStatistics() {
    CTrendWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    FeedStep(window, 400);
    Click(Find<QCheckBox>(window, "trendSeries0_1")); // the HHHH series
    auto* readout = Find<QTableWidget>(window, "trendReadout");
    QVERIFY(!readout->isVisible());
    Click(Find<QCheckBox>(window, "trendCursors"));
    QVERIFY(readout->isVisible());

    // Cursor 1 on the last reading before the step, cursor 2 60 s later: a rise time can be read off.
    const std::int64_t a = kStart + 99 * 200;
    const std::int64_t b = a + 60'000;
    window.Chart().SetCursors(a, b);
    const TrendCursorStats stats = window.Model().CursorStats(kStd0, a, b);
    QCOMPARE(readout->rowCount(), 2);
    const QStringList header = {"数据", "光标1", "光标2", "差值", "最小", "最大", "平均"};
    for (int c = 0; c < header.size(); ++c)
        QCOMPARE(readout->horizontalHeaderItem(c)->text(), header[c]);
    const auto cell = [&](int row, int column) { return readout->item(row, column)->text(); };
    QCOMPARE(cell(0, 0), QString("标准 数据 0"));
    QCOMPARE(cell(0, 1), QString("100"));
    QCOMPARE(cell(0, 2), QString::number(StepValue(399)));
    QCOMPARE(cell(0, 3), QString::number(StepValue(399) - 100));
    QCOMPARE(cell(0, 4), QString("100"));
    QCOMPARE(cell(0, 5), QString::number(*stats.max));
    QVERIFY(*stats.max > 320);
    QCOMPARE(cell(0, 6), QString::number(*stats.mean, 'g', 8));
    QCOMPARE(cell(1, 0), QString("标准 数据 1"));
    QCOMPARE(cell(1, 1), QString("HHHH"));
    QCOMPARE(cell(1, 3), QString(""));
    QCOMPARE(cell(1, 4), QString(""));
    auto* times = Find<QLabel>(window, "trendCursorTimes");
    QVERIFY2(times->text().endsWith("Δt: 60.000 s"), qPrintable(times->text()));
    QCOMPARE(Announced(times), times->text());
}

void TrendWindowTest::MouseZoomsAndDoubleClickLeavesTheZoom() {
    CTrendWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    FeedStep(window, 400);
    Click(Find<QRadioButton>(window, "trendSpan0"));
    CTrendChart& chart = window.Chart();
    const QRect plot = chart.PlotRect();
    const auto before = chart.TimeRange();

    // Dragging over the middle third of the plot shows that third, and pauses.
    const int x0 = plot.left() + plot.width() / 3;
    const int x1 = plot.left() + plot.width() * 2 / 3;
    const std::int64_t t0 = chart.TimeAtX(x0);
    const std::int64_t t1 = chart.TimeAtX(x1);
    QTest::mousePress(&chart, Qt::LeftButton, {}, QPoint(x0, plot.center().y()));
    QTest::mouseMove(&chart, QPoint(x1, plot.center().y() + 40));
    QTest::mouseRelease(&chart, Qt::LeftButton, {}, QPoint(x1, plot.center().y() + 40));
    QCOMPARE(chart.TimeRange(), std::pair(t0, t1));
    QVERIFY(Find<QCheckBox>(window, "trendPause")->isChecked());
    QVERIFY(chart.AutoScale()); // with auto-scale on, a drag zooms the time axis only

    // A wheel notch towards the user zooms out around the pointer.
    const QPoint middle((x0 + x1) / 2, plot.center().y());
    QWheelEvent wheel(middle, chart.mapToGlobal(middle), {}, QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(&chart, &wheel);
    const auto zoomedOut = chart.TimeRange();
    QVERIFY(zoomedOut.first < t0 && zoomedOut.second > t1);
    QVERIFY(std::abs((zoomedOut.second - zoomedOut.first) * 0.8 - (t1 - t0)) < 5);

    // With Ctrl the wheel zooms the value axis, and auto-scale goes off.
    QWheelEvent valueWheel(middle, chart.mapToGlobal(middle), {}, QPoint(0, 120), Qt::NoButton,
                           Qt::ControlModifier, Qt::NoScrollPhase, false);
    const auto values = chart.ValueRange();
    QApplication::sendEvent(&chart, &valueWheel);
    QVERIFY(!Find<QCheckBox>(window, "trendAutoScale")->isChecked());
    QVERIFY(chart.ValueRange().second - chart.ValueRange().first < (values.second - values.first) * 0.81);

    QTest::mouseDClick(&chart, Qt::LeftButton, {}, middle);
    QCOMPARE(chart.TimeRange(), before); // still paused at the first zoom's moment
    Click(Find<QCheckBox>(window, "trendPause"));
    window.AddEvent(TrendResponse(before.second + 1'000, {"1"}));
    QCOMPARE(chart.TimeRange().second, before.second + 1'000);
}

// What the technician sees, read back from the exported PNG: the line through its readings (a spike within
// one pixel column drawn to its top), a grey band where the port was closed with no line across it, a
// triangle at the top for HHHH and a red mark under the axis for an error response.
void TrendWindowTest::ExportedChartShowsLineGapMarksAndErrors() {
    CTrendWindow window;
    window.resize(1000, 640);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    Click(Find<QRadioButton>(window, "trendSpan0"));
    for (int i = 0; i <= 100; ++i)
        window.AddEvent(TrendResponse(kStart + i * 200, {i == 50 ? "400" : "100"}));
    window.AddEvent(TrendResponse(kStart + 20'100, {}, "校验码错误"));
    window.AddEvent(TrendPortEvent(ExchangeKind::Closed, kStart + 20'300));
    window.AddEvent(TrendPortEvent(ExchangeKind::Opened, kStart + 40'000));
    for (int i = 0; i < 100; ++i) // HHHH at 50 s
        window.AddEvent(TrendResponse(kStart + 40'200 + i * 200, {i == 49 ? "HHHH" : "200"}));
    Click(Find<QCheckBox>(window, "trendSeries1_0")); // no Modbus RTU series: the chart shows one line

    QTemporaryDir dir;
    const QString path = dir.filePath("trend.png");
    QVERIFY(window.ExportPng(path));
    QImage image(path);
    CTrendChart& chart = window.Chart();
    QCOMPARE(image.size(), chart.size() * chart.devicePixelRatio());
    image = image.scaled(chart.size()).convertToFormat(QImage::Format_RGB32);
    const QColor line = CTrendChart::SeriesColor(kStd0);
    const auto isLine = [&](QPoint p) {
        for (int dy = -2; dy <= 2; ++dy) {
            const QColor c = image.pixelColor(p.x(), p.y() + dy);
            if (std::abs(c.red() - line.red()) + std::abs(c.green() - line.green()) +
                    std::abs(c.blue() - line.blue()) <
                90)
                return true;
        }
        return false;
    };
    QVERIFY(isLine(ChartPoint(chart, kStart + 5'000, 100)));
    QVERIFY(isLine(ChartPoint(chart, kStart + 10'000, 400))); // the one-reading spike
    QVERIFY(isLine(ChartPoint(chart, kStart + 45'000, 200)));
    // Inside the gap: grey, and no line between the last reading before it and the first after.
    const QPoint inGap = ChartPoint(chart, kStart + 31'000, 175); // off the grid lines
    QCOMPARE(image.pixelColor(inGap), QColor(224, 224, 224));
    for (int y = chart.PlotRect().top() + 30; y < chart.PlotRect().bottom() - 2; ++y)
        QVERIFY2(!isLine(QPoint(inGap.x(), y)), qPrintable(QString::number(y)));
    // HHHH: a triangle in the series' colour at the top edge.
    const QPoint over(static_cast<int>(chart.XAtTime(kStart + 50'000)), chart.PlotRect().top() + 6);
    QVERIFY(isLine(over));
    // The error response: red under the time axis.
    const QColor error =
        image.pixelColor(static_cast<int>(chart.XAtTime(kStart + 20'100)), chart.PlotRect().bottom() + 5);
    QVERIFY2(error.red() > 150 && error.green() < 80, qPrintable(error.name()));
    // Its tooltip says which response it was.
    const QPoint lane(static_cast<int>(chart.XAtTime(kStart + 20'100)), chart.PlotRect().bottom() + 5);
    QHelpEvent help(QEvent::ToolTip, lane, chart.mapToGlobal(lane));
    QApplication::sendEvent(&chart, &help);
    QVERIFY2(QToolTip::text().endsWith("标准  校验码错误"), qPrintable(QToolTip::text()));
}

QTEST_MAIN(TrendWindowTest)
#include "trend_window_test.moc"
