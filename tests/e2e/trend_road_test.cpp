// The trend of a set-point change on the real road: the simulator's measured value follows its set point
// (--ramp), the main window reads both cyclically every 200 ms, the set point is written from the standard
// page, and the main window's trend window shows every response as the session record hands it over.
// With KESTRAVON_TREND_SCREENSHOT_DIR set, the trend window is also saved there as trend_window_road.png.
#include "e2e_support.h"

#include "ui/std_protocol_page.h"
#include "ui/trend_chart.h"
#include "ui/trend_window.h"

#include <QDir>

namespace {

// Data address 0100 on: the measured value, HHHH, LLLL, -5, and the set point in 0104.
constexpr int kValuesRead = 5;
constexpr int kValueField = 0;
constexpr int kSetPointField = 4;
constexpr int kSettleSeconds = 4;

// The standard page as a technician works it; the trend window is the main window's own, fed by the
// session record from the port's opening on.
struct TrendRoad : Road {
    TrendRoad()
        : Road({"--ramp", QString("0100:0104,%1").arg(kSettleSeconds), "--reg", "0100=200", "--reg",
                "0104=200"}) {}

    QWidget& Page() const { return w.dlg->StdPage(); }
    CTrendWindow& Trend() const { return w.dlg->TrendWindow(); }
    QLineEdit* Edit(int id) const { return w.Find<QLineEdit>(&Page(), id); }
    QCheckBox* CyclicBox() const { return w.Find<QCheckBox>(&Page(), 1068); }

    void Compose(bool write, const QString& dataAddress, const QString& count, const QString& value = {}) {
        Click(w.Find<QRadioButton>(&Page(), write ? 1026 : 1025));
        Type(Edit(1017), "1");
        Type(Edit(1020), "1");
        Type(Edit(1031), dataAddress);
        Type(Edit(1032), count);
        if (!value.isEmpty())
            Type(Edit(1033), value);
    }
    void Send() { Click(w.Find<QPushButton>(&Page(), 1013)); }
    bool WaitForResponses(int count) {
        return WaitFor([&] { return w.state.m_nReceiveCount >= count; });
    }
};

} // namespace

class TrendRoadTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { PointAllPortsNowhere(); }
    void SetPointChangeShowsRiseOvershootAndSettling();
};

void TrendRoadTest::SetPointChangeShowsRiseOvershootAndSettling() {
    TrendRoad r;
    QVERIFY2(r.OpenCom1(false), qPrintable(r.sim.Log()));
    r.ShowTab(Tab::Std);

    // Cyclic reads of the five values, settled at 200 before the change.
    r.Compose(false, "0100", QString::number(kValuesRead - 1));
    Type(r.Edit(1044), "200");
    Click(r.CyclicBox());
    r.Send();
    QTest::qWait(1500);
    QVERIFY(r.w.boxes.shown.empty());

    // The set point written: cyclic sending stopped, one write, cyclic reads again.
    Click(r.CyclicBox());
    QVERIFY(r.WaitForResponses(r.w.state.m_nSendCount));
    const std::int64_t writtenAt = UtcNowMillis();
    r.Compose(true, "0104", "0", "700");
    const int beforeWrite = r.w.state.m_nReceiveCount;
    r.Send();
    QVERIFY(r.WaitForResponses(beforeWrite + 1));
    r.Compose(false, "0100", QString::number(kValuesRead - 1));
    Click(r.CyclicBox());
    r.Send();
    QTest::qWait(kSettleSeconds * 1000 + 1500);
    QVERIFY2(r.w.boxes.shown.empty(), qPrintable(r.w.boxes.Texts().join(", ")));

    // "趋势..." shows the window that has taken every response since the port was opened.
    QPushButton* trendButton = r.w.dlg->findChild<QPushButton*>("buttonTrend");
    QCOMPARE(trendButton->accessibleName(), QString("趋势..."));
    Click(trendButton);
    QVERIFY(r.Trend().isVisible());
    const CTrendModel& model = r.Trend().Model();
    QVERIFY(model.Rows(TrendProtocol::Std) >= 20);
    QVERIFY(model.Errors(TrendProtocol::Std).empty());
    const TrendSeriesId value{TrendProtocol::Std, kValueField};
    const TrendSeriesId setPoint{TrendProtocol::Std, kSetPointField};
    const TrendCursorStats before = model.CursorStats(value, model.FirstMs(), writtenAt);
    QCOMPARE(*before.min, 200.0f);
    QCOMPARE(*before.max, 200.0f);
    const TrendCursorStats after = model.CursorStats(value, writtenAt, model.LatestMs());
    // The overshoot (its peak is 802; a loaded machine may read it late, hence the margin).
    QVERIFY2(*after.max > 730 && *after.max < 850, qPrintable(QString::number(*after.max)));
    QVERIFY2(std::abs(*after.valueB - 700) <= 14, qPrintable(QString::number(*after.valueB))); // settled
    QCOMPARE(model.CursorStats(setPoint, writtenAt, model.LatestMs()).valueB, 700.0f);
    // 0101 and 0102 read HHHH and LLLL throughout: marks, no numbers.
    const TrendCursorStats over =
        model.CursorStats({TrendProtocol::Std, 1}, model.FirstMs(), model.LatestMs());
    QCOMPARE(over.count, 0u);
    QCOMPARE(over.overCount, model.Rows(TrendProtocol::Std));

    const QByteArray dir = qgetenv("KESTRAVON_TREND_SCREENSHOT_DIR");
    if (!dir.isEmpty()) {
        CTrendWindow& trend = r.Trend();
        trend.resize(1100, 680);
        QVERIFY(QTest::qWaitForWindowExposed(&trend));
        trend.findChild<QRadioButton*>("trendSpan3")->setChecked(true);
        for (const char* box : {"trendSeries0_1", "trendSeries0_2", "trendSeries0_4", "trendCursors"})
            trend.findChild<QCheckBox*>(box)->setChecked(true);
        std::int64_t peakAt = writtenAt;
        float peak = 0;
        for (std::int64_t t = writtenAt; t <= model.LatestMs(); t += 50) {
            const auto stats = model.CursorStats(value, t, t);
            if (stats.valueA && *stats.valueA > peak)
                peak = *stats.valueA, peakAt = t;
        }
        trend.Chart().SetCursors(writtenAt, peakAt);
        QTest::qWait(200);
        const QString path = QDir(QString::fromLocal8Bit(dir)).filePath("trend_window_road.png");
        QVERIFY2(trend.grab().save(path), qPrintable(path));
    }
}

QTEST_MAIN(TrendRoadTest)
#include "trend_road_test.moc"
