// Where the windows of the top strip open, on the screen sizes technicians have: each of "搜索仪表...",
// "记录..." and "趋势..." opens its window whole on the screen and off the main window, whose controls stay
// visible; a second click brings the window back where it was. The screen is the offscreen platform's,
// given its size by the test's configuration (screens.json beside the test: the CTest entries name it).
#include "ui/record_window.h"
#include "ui/parameter_window.h"
#include "ui/scan_window.h"
#include "ui/trend_window.h"
#include "widget_test_support.h"

#include <QGuiApplication>
#include <QScreen>

class WindowPlacementTest : public QObject {
    Q_OBJECT

private slots:
    void SideWindowsLeaveTheMainWindowVisible();
};

void WindowPlacementTest::SideWindowsLeaveTheMainWindowVisible() {
    Window w;
    w.dlg->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.dlg.get()));
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    qInfo("screen %dx%d, main window %dx%d", screen.width(), screen.height(), w.dlg->frameGeometry().width(),
          w.dlg->frameGeometry().height());

    const std::pair<const char*, std::function<QWidget*()>> buttons[] = {
        {"buttonScan", [&]() -> QWidget* { return w.dlg->ScanWindow(); }},
        {"buttonParameters", [&]() -> QWidget* { return w.dlg->ParameterWindow(); }},
        {"buttonRecord", [&]() -> QWidget* { return w.dlg->RecordWindow(); }},
        {"buttonTrend", [&]() -> QWidget* { return &w.dlg->TrendWindow(); }},
    };
    for (const auto& [name, window] : buttons) {
        QPushButton* button = w.dlg->findChild<QPushButton*>(name);
        QVERIFY(button != nullptr);
        Click(button);
        QWidget* opened = window();
        QVERIFY(opened != nullptr && opened->isVisible());
        QTRY_VERIFY(opened->frameGeometry().isValid());
        const QRect main = w.dlg->frameGeometry();
        const QRect side = opened->frameGeometry();
        const QString where = QString("%1 at %2,%3 %4x%5 (smallest %6x%7), main window at %8,%9")
                                  .arg(name)
                                  .arg(side.x())
                                  .arg(side.y())
                                  .arg(side.width())
                                  .arg(side.height())
                                  .arg(opened->minimumSizeHint().width())
                                  .arg(opened->minimumSizeHint().height())
                                  .arg(main.x())
                                  .arg(main.y());
        QVERIFY2(screen.contains(main), qPrintable(where + ": the main window is off screen"));
        QVERIFY2(screen.contains(side), qPrintable(where + ": off screen"));
        QVERIFY2(!side.intersects(main), qPrintable(where + ": over the main window"));
        // On a real display, a picture of the screen for each window to look at.
        if (const QString dir = qEnvironmentVariable("KESTRAVON_PLACEMENT_SCREENSHOT_DIR"); !dir.isEmpty()) {
            QTest::qWait(200);
            QVERIFY(QGuiApplication::primaryScreen()->grabWindow(0).save(
                QString("%1/placement_%2x%3_%4.png").arg(dir).arg(screen.width()).arg(screen.height()).arg(name)));
        }
        // A second click brings it back where it was.
        Click(button);
        QCOMPARE(opened->frameGeometry(), side);
    }
}

QTEST_MAIN(WindowPlacementTest)
#include "window_placement_test.moc"
