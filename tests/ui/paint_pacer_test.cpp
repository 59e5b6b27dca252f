// The main window drawn at the screen's pace: what the protocol code sets is there at once, the picture
// follows at most once per frame, at once on a quiet window, and after the response to a request.
#include "ui_test_support.h"

#include "../support/paint_counter.h"

#include "core/frame_flow.h"
#include "ui/paint_pacer.h"

#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTabBar>

class PaintPacerTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { PointAllPortsNowhere(); }
    void BurstOfResponsesIsExactAtOnceAndDrawnOnce();
    void ResponseOnAQuietWindowIsDrawnWithoutWaitingForAFrame();
    void ResponseToARequestIsTakenInBeforeTheRequestIsDrawn();
    void LampFlashIsDrawnLit();
};

namespace {

// A standard read response; with no request outstanding the receiver counts it, shows it and reports it.
const std::vector<std::uint8_t> kStdResponse = {0x02, '0', '1', '1', 'R',  '0', '0', ',',
                                                '0',  '0', '6', '4', 0x03, '0', '0', 0x0D};

// The main window shown, the standard page in front, and nothing left to draw.
struct ShownWindow : Window {
    ShownWindow() {
        dlg->show();
        dlg->findChild<QTabBar*>()->setCurrentIndex(1);
        if (!QTest::qWaitForWindowExposed(dlg.get()))
            qWarning("the main window was not exposed");
        Settle();
    }
    // Lets every pending frame be drawn and a frame's time pass, so that the window counts as quiet.
    static void Settle() { QTest::qWait(3 * CPaintPacer::kFrameMs); }
    QPlainTextEdit* ReceiveDisplay() const { return Find<QPlainTextEdit>(&dlg->StdPage(), 1012); }
    QLabel* ReceiveCounter() const { return Main<QLabel>(1088); }
    void FeedResponse() const {
        for (const std::uint8_t byte : kStdResponse)
            dlg->PortPage().OnPortRxChar(byte, 1);
    }
};

// Runs the event loop a few times without waiting: no timer that waits for a frame can fire meanwhile.
void ProcessEventsWithoutWaiting() {
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

} // namespace

void PaintPacerTest::BurstOfResponsesIsExactAtOnceAndDrawnOnce() {
    ShownWindow w;
    QPlainTextEdit* display = w.ReceiveDisplay();
    PaintCounter paints(display->viewport());
    constexpr int kResponses = 30;
    // Each response in a delivery of its own, the event loop running in between, as on a fast line; the
    // frames that can have passed meanwhile bound the paints.
    QElapsedTimer burst;
    burst.start();
    while (w.state.m_nReceiveCount < kResponses) {
        w.FeedResponse();
        ProcessEventsWithoutWaiting();
    }
    const long frames = burst.elapsed() / CPaintPacer::kFrameMs + 1;

    // What the protocol code reads is exact without waiting for a picture, and so is what the widgets and
    // assistive technology show once brought up to date.
    const int responses = w.state.m_nReceiveCount;
    w.BringViewsUpToDate();
    QCOMPARE(w.ReceiveCounter()->text(), ToQ(ReceiveCounterText(responses)));
    QCOMPARE(Announced(w.ReceiveCounter()), w.ReceiveCounter()->text());
    const std::string shown = w.dlg->StdPage().ReceiveDisplayText();
    QCOMPARE(w.dlg->StdPage().ReceiveDisplayLineCount(), responses + 1);
    QCOMPARE(display->toPlainText(), QString::fromStdString(shown).replace("\r\n", "\n"));
    QCOMPARE(AnnouncedValue(display), display->toPlainText());

    ShownWindow::Settle();
    // At most one picture per frame, and the last one after the burst.
    QVERIFY2(paints.count >= 1 && paints.count <= frames + 1,
             qPrintable(QString("%1 paints in %2 frames").arg(paints.count).arg(frames)));
    // Drawn at its newest line.
    QCOMPARE(display->verticalScrollBar()->value(), display->verticalScrollBar()->maximum());
    QVERIFY(display->verticalScrollBar()->maximum() > 0);
}

void PaintPacerTest::ResponseOnAQuietWindowIsDrawnWithoutWaitingForAFrame() {
    ShownWindow w;
    PaintCounter paints(w.ReceiveDisplay()->viewport());
    w.FeedResponse();
    ProcessEventsWithoutWaiting();
    QVERIFY(paints.count >= 1);
}

void PaintPacerTest::ResponseToARequestIsTakenInBeforeTheRequestIsDrawn() {
    ShownWindow w;
    QLabel* counter = w.ReceiveCounter();
    QString counterWhenDrawn;
    // The send counter changes with the request: its first paint is the request's picture.
    PaintCounter paints(w.Main<QLabel>(1087));
    paints.onPaint = [&] {
        if (counterWhenDrawn.isEmpty())
            counterWhenDrawn = counter->text();
    };
    // As the protocol code sends a request: the send lamp lit, the frame counted and shown.
    IMainWindowIndicators& indicators = *w.dlg;
    QElapsedTimer sinceRequest;
    sinceRequest.start();
    indicators.SetSendIndicatorLit(true);
    indicators.SetSendCounterText(SendCounterText(1));
    w.dlg->StdPage().SetSendDisplayText("02 30 31 0D");
    // The response comes before the next frame; meanwhile the window is not drawn.
    ProcessEventsWithoutWaiting();
    if (sinceRequest.elapsed() >= CPaintPacer::kFrameMs)
        QSKIP("the machine stalled for a whole frame, after which the request's picture is due");
    QCOMPARE(paints.count, 0);
    indicators.SetReceiveCounterText(ReceiveCounterText(1));
    QVERIFY(WaitFor([&] { return paints.count > 0; }));
    QCOMPARE(counterWhenDrawn, ToQ(ReceiveCounterText(1)));
}

void PaintPacerTest::LampFlashIsDrawnLit() {
    ShownWindow w;
    QLabel* lamp = w.Main<QLabel>(1063);
    const int idle = w.IconOf(lamp);
    bool drawnLit = false;
    PaintCounter paints(lamp);
    paints.onPaint = [&] { drawnLit = drawnLit || w.IconOf(lamp) != idle; };
    // As bytes arrive: the lamp is lit, and the flash flag takes it back to idle a few ticks later.
    for (int i = 0; i < 10; ++i) {
        w.dlg->SetReceiveIndicatorLit(true);
        w.state.m_bRxFlash = 1;
    }
    QVERIFY(WaitFor([&] { return w.IconOf(lamp) == idle; }));
    QVERIFY(drawnLit);
    ShownWindow::Settle();
}

QTEST_MAIN(PaintPacerTest)
#include "paint_pacer_test.moc"
