// The main window: start-up state, page switching, the lamps' return to idle, the counters, the exit
// question, and the names by which screen readers and tests find every control.
#include "ui_test_support.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTabBar>
#include <QTimer>

// The tests share no window: each builds its own, puts state or widgets into a known condition,
// acts through a click, a tab change or a direct call, and then reads labels, icons, geometry or
// state back. Most go through Window, which bundles the dialog with its state and a record of the
// boxes asked for. The last three build CTesterDlg over an AppState instead and work with real Qt
// message boxes, so they arm a zero-delay timer before the call that opens the box. A slot ending
// in _data supplies the rows for the slot of the same name.
class MainWindowTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this slot once, before the first test, so the call is in effect before any
    // window is built.
    void initTestCase() { PointAllPortsNowhere(); }
    void StartsWithPortPageClosedPortIdleLampsAndZeroCounters();
    void KeepsDialogUnitProportionsOfItsFont();
    void ShowsExactlyOnePagePerTab_data();
    void ShowsExactlyOnePagePerTab();
    void StandardTabPutsFocusOnSend();
    void LampReturnsToIdleOnThirdTickAfterFlag_data();
    void LampReturnsToIdleOnThirdTickAfterFlag();
    void FlagSeenAgainDoesNotLengthenTheFlash();
    void LampTimersRunOnTheirOwn();
    void ClearCountersTouchesNothingElse();
    void ExitQuestionEndsOnlyOnOk_data();
    void ExitQuestionEndsOnlyOnOk();
    void EveryControlHasNameAndAccessibleName();
    void MakerPageDrawsOnlyCompanyNamesInBrushFont();
    void ReadOnlyFieldsAreDrawnGrey();
    void BoxWithoutOwnerLeavesMainWindowUsable();
    void OwnedBoxIsModalToMainWindow();
    void ClosingMainWindowClosesBoxWithoutOwner();
};

void MainWindowTest::StartsWithPortPageClosedPortIdleLampsAndZeroCounters() {
    Window w;
    QCOMPARE(w.dlg->windowTitle(), QString("日本KESTRAVON温控器通信功能测试软件"));
    auto* tabs = w.dlg->findChild<QTabBar*>("tabBar1000");
    QCOMPARE(tabs->count(), 4);
    const QStringList captions = {"通信参数设定", "KESTRAVON标准协议", "MODBUS RTU通信协议", "关于KESTRAVON"};
    for (int i = 0; i < 4; ++i)
        QCOMPARE(tabs->tabText(i), captions[i]);
    QCOMPARE(tabs->currentIndex(), 0);
    // The dialog is not shown in this test, so isVisible() would be false even for the selected
    // page; isHidden() tells the pages apart without showing anything.
    QVERIFY(!w.dlg->PortPage().isHidden());
    QVERIFY(w.dlg->StdPage().isHidden());
    // 155 and 153 are the idle icons of the send and receive lamps, the same numbers as in the
    // idle column of the lamp test below.
    QCOMPARE(w.IconOf(w.Main<QLabel>(1062)), 155);
    QCOMPARE(w.IconOf(w.Main<QLabel>(1063)), 153);
    QCOMPARE(w.Main<QLabel>(1087)->text(), QString("发送计数:0"));
    QCOMPARE(w.Main<QLabel>(1088)->text(), QString("接收计数:0"));
    // The flag and the port object are checked separately, because one could say closed while the
    // other still held a device.
    QVERIFY(!w.state.m_bPortOpen);
    QVERIFY(!w.state.m_Port.HoldsDevice());
    QVERIFY(w.boxes.shown.empty());
}

void MainWindowTest::KeepsDialogUnitProportionsOfItsFont() {
    Window w;
    // The expected pixels are computed from the font the dialog really has, so the test does not
    // depend on which font the machine supplies.
    const DialogUnits dlu(w.dlg->font());
    QCOMPARE(w.dlg->size(), QSize(dlu.X(390), dlu.Y(298)));
    // Equal minimum and maximum sizes mean that the user cannot resize the window.
    QCOMPARE(w.dlg->minimumSize(), w.dlg->maximumSize());
    QCOMPARE(w.Main<QWidget>(1000)->size(), QSize(dlu.X(380), dlu.Y(249)));
    // The pages fill the tab area below the tabs and 8 pixels in from its sides.
    const QRect tabArea = w.Main<QWidget>(1000)->rect();
    // geometry() is relative to the page's parent, while rect() starts at 0,0. With a tab area 400
    // pixels wide, the page must start at 8 and be 384 wide, which leaves 8 pixels on the right as
    // well.
    const QRect page = w.dlg->StdPage().geometry();
    QCOMPARE(page.left(), 8);
    QCOMPARE(page.width(), tabArea.width() - 16);
    QCOMPARE(tabArea.bottom() - page.bottom(), 8);
    QVERIFY(page.top() >= w.dlg->findChild<QTabBar*>("tabBar1000")->geometry().bottom());
}

void MainWindowTest::ShowsExactlyOnePagePerTab_data() {
    QTest::addColumn<int>("tab");
    QTest::newRow("port settings") << 0;
    QTest::newRow("standard") << 1;
    QTest::newRow("modbus") << 2;
    QTest::newRow("maker") << 3;
}

void MainWindowTest::ShowsExactlyOnePagePerTab() {
    QFETCH(int, tab);
    Window w;
    // Tab 0 is already current in a new window, so for that row the call changes nothing and the
    // pages are checked as construction left them.
    w.dlg->findChild<QTabBar*>("tabBar1000")->setCurrentIndex(tab);
    // The list must stay in tab order, since the position in it is compared with the tab index.
    const QList<QWidget*> pages = {&w.dlg->PortPage(), &w.dlg->StdPage(), &w.dlg->ModbusPage(),
                                   &w.dlg->MakerPage()};
    for (int i = 0; i < pages.size(); ++i)
        QCOMPARE(pages[i]->isHidden(), i != tab);
}

void MainWindowTest::StandardTabPutsFocusOnSend() {
    Window w;
    w.dlg->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.dlg.get()));
    auto* tabs = w.dlg->findChild<QTabBar*>("tabBar1000");
    // Going to another tab first makes sure that Send does not hold the focus beforehand;
    // otherwise the last check could pass without the tab change doing anything.
    tabs->setCurrentIndex(2);
    QVERIFY(w.dlg->focusWidget() != w.dlg->StdPage().SendButton());
    tabs->setCurrentIndex(1);
    QCOMPARE(w.dlg->focusWidget(), w.dlg->StdPage().SendButton());
}

void MainWindowTest::LampReturnsToIdleOnThirdTickAfterFlag_data() {
    QTest::addColumn<int>("timerId");
    QTest::addColumn<int>("lamp");
    QTest::addColumn<int>("lit");
    QTest::addColumn<int>("idle");
    // The lit icon is one above the idle one for sending (156, 155) but one below for receiving
    // (152, 153), so neither can be derived from the other by a common rule.
    QTest::newRow("send, timer 3") << 3 << 1062 << 156 << 155;
    QTest::newRow("receive, timer 4") << 4 << 1063 << 152 << 153;
}

void MainWindowTest::LampReturnsToIdleOnThirdTickAfterFlag() {
    QFETCH(int, timerId);
    QFETCH(int, lamp);
    QFETCH(int, lit);
    QFETCH(int, idle);
    Window w;
    // Driven by hand: the window's own timers must not tick in between.
    for (QTimer* timer : w.dlg->findChildren<QTimer*>(Qt::FindDirectChildrenOnly))
        timer->stop();
    QLabel* indicator = w.Main<QLabel>(lamp);
    // A reference, so that setting the flag below writes into the window's state and not into a
    // copy.
    std::atomic<int>& flag = timerId == 3 ? w.state.m_bTxFlash : w.state.m_bRxFlash;
    if (timerId == 3)
        w.dlg->SetSendIndicatorLit(true);
    else
        w.dlg->SetReceiveIndicatorLit(true);

    // The lamp was lit by the setter alone. A tick without a flag must not start the countdown, or
    // the lamp would go out one tick too early below.
    w.dlg->OnTimer(timerId); // no flag yet: nothing pending
    QCOMPARE(w.IconOf(indicator), lit);
    flag = 1;
    w.dlg->OnTimer(timerId);
    // The first tick takes the flag back to 0; the remaining two ticks count down without it.
    QCOMPARE(flag.load(), 0);
    w.dlg->OnTimer(timerId);
    QCOMPARE(w.IconOf(indicator), lit);
    // The other timer's tick leaves this lamp alone.
    w.dlg->OnTimer(timerId == 3 ? 4 : 3);
    QCOMPARE(w.IconOf(indicator), lit);
    // Third tick of this timer since the flag was set; the other timer's tick in between does not
    // count.
    w.dlg->OnTimer(timerId);
    QCOMPARE(w.IconOf(indicator), idle);
}

void MainWindowTest::FlagSeenAgainDoesNotLengthenTheFlash() {
    Window w;
    for (QTimer* timer : w.dlg->findChildren<QTimer*>(Qt::FindDirectChildrenOnly))
        timer->stop();
    w.dlg->SetSendIndicatorLit(true);
    w.state.m_bTxFlash = 1;
    w.dlg->OnTimer(3);
    // The flag is raised again between the first and second tick. If that restarted the count, the
    // second tick would become the first of three and the lamp would still show 156 after the
    // third.
    w.state.m_bTxFlash = 1;
    w.dlg->OnTimer(3);
    w.dlg->OnTimer(3);
    QCOMPARE(w.IconOf(w.Main<QLabel>(1062)), 155);
}

void MainWindowTest::LampTimersRunOnTheirOwn() {
    Window w;
    // No OnTimer call follows: the window's own timers must bring both lamps back while WaitFor
    // polls, and both have to be idle at the same moment.
    w.dlg->SetSendIndicatorLit(true);
    w.dlg->SetReceiveIndicatorLit(true);
    w.state.m_bTxFlash = 1;
    w.state.m_bRxFlash = 1;
    QVERIFY(WaitFor(
        [&] { return w.IconOf(w.Main<QLabel>(1062)) == 155 && w.IconOf(w.Main<QLabel>(1063)) == 153; }));
}

void MainWindowTest::ClearCountersTouchesNothingElse() {
    Window w;
    w.state.m_nSendCount = 7;
    w.state.m_nReceiveCount = 5;
    // Values a reset would change, so that a clear reaching too far shows up in the checks after
    // the click.
    w.state.m_bStdCyclic = true;
    w.state.m_nRxIndex = 3;
    // The labels get non-zero texts first, so that the zeros read later prove the click rewrote
    // them.
    w.dlg->SetSendCounterText("发送计数:7");
    w.dlg->SetReceiveCounterText("接收计数:5");
    w.dlg->SetSendIndicatorLit(true);
    w.Main<QPushButton>(1041)->click();
    QCOMPARE(w.state.m_nSendCount, 0);
    QCOMPARE(w.state.m_nReceiveCount, 0);
    QCOMPARE(w.Main<QLabel>(1087)->text(), QString("发送计数:0"));
    QCOMPARE(w.Main<QLabel>(1088)->text(), QString("接收计数:0"));
    // A screen reader announces what the counters show, also after clearing.
    QCOMPARE(w.Main<QLabel>(1087)->accessibleName(), QString("发送计数:0"));
    QCOMPARE(w.Main<QLabel>(1088)->accessibleName(), QString("接收计数:0"));
    QVERIFY(w.state.m_bStdCyclic);
    QCOMPARE(w.state.m_nRxIndex, 3);
    QCOMPARE(w.IconOf(w.Main<QLabel>(1062)), 156);
    // Put back before the window goes out of scope, so that it is torn down with the flag off.
    w.state.m_bStdCyclic = false;
}

void MainWindowTest::ExitQuestionEndsOnlyOnOk_data() {
    QTest::addColumn<bool>("ok");
    QTest::newRow("cancel keeps the window") << false;
    QTest::newRow("ok ends it") << true;
}

void MainWindowTest::ExitQuestionEndsOnlyOnOk() {
    QFETCH(bool, ok);
    Window w;
    // The answer has to be in place before the click, because the question is asked and answered
    // within it.
    w.boxes.okCancelAnswer = ok ? MessageResult::Ok : MessageResult::Cancel;
    w.dlg->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.dlg.get()));
    w.state.m_bStdCyclic = true;
    w.Main<QPushButton>(1008)->click();
    // QCOMPARE leaves the test function on failure, so front() below is not reached with an empty
    // list.
    QCOMPARE(w.boxes.shown.size(), std::size_t{1});
    const ShownBox& box = w.boxes.shown.front();
    QCOMPARE(box.text, QString("确定要退出吗"));
    QCOMPARE(box.caption, QString("提示"));
    QCOMPARE(box.icon, MessageIcon::None);
    QCOMPARE(box.buttons, MessageButtons::OkCancel);
    QCOMPARE(box.owner, MessageOwner::MainWindow);
    QCOMPARE(w.dlg->isVisible(), !ok);
    if (ok)
        QCOMPARE(w.dlg->result(), int(QDialog::Rejected));
    // Neither answer may change the cyclic flag: asking does not pause it, and leaving does not
    // clear it.
    QVERIFY(w.state.m_bStdCyclic);
    w.state.m_bStdCyclic = false;
}

void MainWindowTest::EveryControlHasNameAndAccessibleName() {
    Window w;
    const QList<QWidget*> controls = w.dlg->findChildren<QWidget*>();
    int checked = 0;
    for (QWidget* control : controls) {
        const bool isControl = qobject_cast<QAbstractButton*>(control) || qobject_cast<QLineEdit*>(control) ||
                               qobject_cast<QComboBox*>(control) || qobject_cast<QPlainTextEdit*>(control) ||
                               qobject_cast<QLabel*>(control);
        // Widgets that Qt builds inside a control (a combo's edit, a scroll area's parts, a table's corner
        // button) are not ours.
        if (!isControl || control->objectName().startsWith("qt_") ||
            qobject_cast<QComboBox*>(control->parent()) ||
            qobject_cast<QAbstractItemView*>(control->parent()))
            continue;
        ++checked;
        // The class name serves as the message here because the object name is empty when this
        // fails; the next check can already use the object name.
        QVERIFY2(!control->objectName().isEmpty(), qPrintable(control->metaObject()->className()));
        QVERIFY2(!control->accessibleName().isEmpty(), qPrintable(control->objectName()));
    }
    // Without a lower bound the test would also pass if the search or the filter left nothing to
    // check.
    QVERIFY(checked > 80);

    // The edit beside a label is announced by that label, the buttons by their captions.
    QCOMPARE(w.Find<QLineEdit>(&w.dlg->StdPage(), 1017)->accessibleName(), QString("仪表地址:"));
    // Ids are unique only within a page: 1062 is an edit on the Modbus page and the send lamp on
    // the main window. Hence the page is passed along.
    QCOMPARE(w.Find<QLineEdit>(&w.dlg->StdPage(), 1033)->accessibleName(), QString("数据 0:"));
    QCOMPARE(w.Find<QLineEdit>(&w.dlg->ModbusPage(), 1062)->accessibleName(), QString("数据10:"));
    QCOMPARE(w.Find<QComboBox>(&w.dlg->PortPage(), 1005)->accessibleName(), QString("校  验:"));
    QCOMPARE(w.Find<QPushButton>(&w.dlg->StdPage(), 1013)->accessibleName(), QString("发 送(S)"));
    QCOMPARE(w.Main<QPushButton>(1008)->accessibleName(), QString("退出"));
}

void MainWindowTest::MakerPageDrawsOnlyCompanyNamesInBrushFont() {
    Window w;
    CMakerPage& page = w.dlg->MakerPage();
    for (QLabel* label : page.findChildren<QLabel*>()) {
        const bool name = label->objectName() == "ctl1077" || label->objectName() == "ctl1082";
        // family() returns the requested family, so this holds even where the font is not
        // installed and another is drawn in its place.
        QCOMPARE(label->font().family(), name ? QString("隶书") : QString("新宋体"));
        QCOMPARE(label->font().pointSize(), name ? 30 : 11);
    }
    // A number in the range kept for fiction (555-0100 to 555-0199 of the North American plan) rings nobody.
    const QString phone = page.findChild<QLabel*>("ctl1079")->text();
    // The anchors make the pattern cover the whole label, caption included, and "01" followed by
    // two digits admits exactly 0100 to 0199.
    QVERIFY2(QRegularExpression("^电话:\\+1-\\d{3}-555-01\\d\\d$").match(phone).hasMatch(),
             qPrintable(phone));
    // Nor do web addresses under the top-level domain kept for examples (.example) lead anywhere.
    for (const char* id : {"ctl1085", "ctl1080"}) {
        const QString web = page.findChild<QLabel*>(id)->text();
        QVERIFY2(QRegularExpression("^网址:[a-z0-9.-]+\\.example$").match(web).hasMatch(), qPrintable(web));
    }
    QCOMPARE(page.findChild<QLabel*>("staticProducer")->text(), QString("(生产商)"));
}

void MainWindowTest::ReadOnlyFieldsAreDrawnGrey() {
    Window w;
    // Called directly to bring up the standard page; the tab bar itself stays where it was.
    w.dlg->OnTabChanged(1);
    auto* field = w.Find<QLineEdit>(&w.dlg->StdPage(), 1033);
    // Samples the middle pixel of what the field really paints, so a style that ignores the
    // palette is noticed. grab() renders the widget without the window being on screen.
    const auto background = [](QWidget* edit) {
        return edit->grab().toImage().pixelColor(edit->width() / 2, edit->height() / 2);
    };
    // Taken before the click that locks the fields, as the reference for both the change and the
    // return.
    const QColor editable = background(field);
    w.Find<QRadioButton>(&w.dlg->StdPage(), 1025)->click(); // "读" locks the data fields
    QVERIFY(field->isReadOnly());
    QCOMPARE(background(field), w.dlg->palette().color(QPalette::Window));
    // Needed besides the previous check: if the editable colour equalled the window colour, that
    // one would pass with no visible difference.
    QVERIFY(background(field) != editable);
    w.Find<QRadioButton>(&w.dlg->StdPage(), 1026)->click();
    QCOMPARE(background(field), editable);
}

namespace {

// The message box that the Qt service has open, once it is shown; null when none came before the deadline.
QMessageBox* WaitForOpenBox() {
    QMessageBox* found = nullptr;
    WaitFor([&] {
        // A box with a parent is still a top-level window, so this finds owned and ownerless boxes
        // alike. Boxes not yet visible are passed over until a later poll.
        for (QWidget* window : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(window); box && box->isVisible())
                found = box;
        return found != nullptr;
    });
    return found;
}

} // namespace

void MainWindowTest::BoxWithoutOwnerLeavesMainWindowUsable() {
    // Declared before the dialog, which works on it by reference, so that it is destroyed after
    // the dialog.
    AppState state;
    CTesterDlg dlg(state); // the Qt box service
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    CQtMessageBoxService boxes;
    // Starts at the failing value: if no box is found, the callback returns early and the test
    // must not pass.
    bool blockedMainWindow = true;
    QString caption;
    // Has to be armed before ShowMessage, which returns only when the box is closed. The callback
    // runs from the event loop turning inside that call.
    QTimer::singleShot(0, [&] {
        QMessageBox* box = WaitForOpenBox();
        if (!box)
            return;
        caption = box->windowTitle();
        // A parent, modality of the box itself or any other active modal window each count as
        // blocking. This is checked apart from the click below, because click() runs a button's
        // handler even when a modal window blocks user input.
        blockedMainWindow =
            box->parentWidget() != nullptr || box->isModal() || QApplication::activeModalWidget();
        // The main window still answers while the box is open.
        dlg.findChild<QPushButton*>("ctl1041")->click();
        box->button(QMessageBox::Ok)->click();
    });
    // The click on ctl1041 during the open box brings this 3 to 0, which the last check uses as
    // proof that the handler ran.
    state.m_nSendCount = 3;
    const MessageResult result = boxes.ShowMessage(MessageOwner::None, "数据格式错误", "错误!",
                                                   MessageIcon::Error, MessageButtons::Ok);
    QCOMPARE(result, MessageResult::Ok);
    QCOMPARE(caption, QString("错误!"));
    QVERIFY(!blockedMainWindow);
    QCOMPARE(state.m_nSendCount, 0);
}

void MainWindowTest::OwnedBoxIsModalToMainWindow() {
    AppState state;
    CTesterDlg dlg(state);
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    CQtMessageBoxService boxes;
    // The registered owner is the page, yet the parent expected below is the dialog: the box
    // attaches to the window that contains the page.
    boxes.SetOwnerWindow(MessageOwner::StdPage, &dlg.StdPage());
    // Both start at values the checks reject, so a box that never appears fails the test.
    Qt::WindowModality modality = Qt::NonModal;
    QWidget* parent = nullptr;
    QTimer::singleShot(0, [&] {
        QMessageBox* box = WaitForOpenBox();
        if (!box)
            return;
        // Read before the click, since the box need not outlive its own closing.
        modality = box->windowModality();
        parent = box->parentWidget();
        box->button(QMessageBox::Cancel)->click();
    });
    const MessageResult result = boxes.ShowMessage(MessageOwner::StdPage, "确定要退出吗", "提示",
                                                   MessageIcon::None, MessageButtons::OkCancel);
    QCOMPARE(result, MessageResult::Cancel);
    QCOMPARE(modality, Qt::WindowModal);
    QCOMPARE(parent, &dlg);
}

void MainWindowTest::ClosingMainWindowClosesBoxWithoutOwner() {
    AppState state;
    CTesterDlg dlg(state);
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    // Fires once, within the event loop of the box that the loop below brings up. Nothing here
    // presses the box's button; only reject() can end it.
    QTimer::singleShot(0, [&] {
        if (WaitForOpenBox())
            dlg.reject();
    });
    // A wrong response ends in the receiver's box without owner, inside the byte's handler; closing the
    // window must let that handler return.
    for (int i = 0; i < 20 && state.m_nReceiveCount == 0; ++i)
        dlg.PortPage().OnPortRxChar(0x41, 1);
    // Getting here shows that the handler returned. The loop feeds at most 20 bytes and stops as
    // soon as one response is counted, so exactly one is expected.
    QCOMPARE(state.m_nReceiveCount, 1);
    QVERIFY(!dlg.isVisible());
}

QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
