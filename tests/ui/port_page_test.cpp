// The port settings page: opening and closing, the refusals and failures with their boxes, the data bits
// that follow the protocol, which selections re-open the device, and where received bytes go.
#include "ui_test_support.h"

#include "../support/ser2net_process.h"
#include "ui/network_port_dialog.h"

#include <QApplication>
#include <QLineEdit>
#include <QTimer>

#include <atomic>
#include <fcntl.h>
#include <iterator>
#include <sys/file.h>
#include <termios.h>
#include <thread>
#include <utility>

// Drives the port page of a real main window the way a user does, by clicking its buttons and
// choosing from its lists, with pseudo-terminals in place of controllers. Each test builds its own
// Window and then compares four views of the port: the open flag, the device held by m_Port, the
// lamp icon (139 closed, 140 open) and the button text. These can differ on purpose, as after a
// failed re-open. Message boxes are recorded in w.boxes, so a test reads them afterwards. Device
// paths come from environment variables that are read when the window is built, so they must be
// set before it.
class PortPageTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { PointAllPortsNowhere(); }
    void StartsWithDefaultSettingsAndNothingOpen();
    void EachBaudEntryOpensTheLineAtItsSpeed();
    void PortEntriesNameTheirDevicesInTooltips();
    void OpeningForcesDataBitsOfProtocol_data();
    void OpeningForcesDataBitsOfProtocol();
    void ClosingShowsClosedAndReleasesDevice();
    void FailedOpenByButtonSaysErrorWithExclamation();
    void PortNumberChoiceOpensThatPort();
    void FailedPortNumberChoiceSaysErrorAndIdlesSendLamp();
    void CloseRefusedWhileCyclicSendingRuns_data();
    void CloseRefusedWhileCyclicSendingRuns();
    void FailedReopenAfterSettingKeepsPortOpenFlag();
    void SettingChangeWhileClosedHoldsDeviceUnmonitored();
    void OnlyRealChoiceChangesReopen_data();
    void OnlyRealChoiceChangesReopen();
    void SevenDataBitsRefusedWithModbus();
    void ProtocolClickSetsDataBits();
    void ProtocolClickThatLosesDeviceShowsClosedLamp_data();
    void ProtocolClickThatLosesDeviceShowsClosedLamp();
    void TypingIntoComboChoosesNothing();
    void ReceivedByteGoesToChosenProtocol_data();
    void ReceivedByteGoesToChosenProtocol();
    void BytesFromLineReachPageOneByOne();
    void ClosingAndReopeningWhileBytesStreamNeverDeadlocks();
    void OpenCloseButtonIsAnnouncedAsShown_data();
    void OpenCloseButtonIsAnnouncedAsShown();
    void CombosAreAnnouncedByLabelWithTheirEntry();
    void FailedOpenSaysWhyTheDeviceWouldNotOpen_data();
    void FailedOpenSaysWhyTheDeviceWouldNotOpen();
    void LostDeviceShowsPortClosedBeforeItIsReported_data();
    void LostDeviceShowsPortClosedBeforeItIsReported();
    void NetworkPortNamedInTheDialogIsUsedLikeAComPort_data();
    void NetworkPortNamedInTheDialogIsUsedLikeAComPort();

private:
    // Looked up within the port page, not the whole window, because ids repeat between pages: 1008
    // is the send button on the Modbus page.
    static QPushButton* OpenClose(Window& w) { return w.Find<QPushButton>(&w.dlg->PortPage(), 1008); }
    static QLabel* Lamp(Window& w) { return w.Find<QLabel>(&w.dlg->PortPage(), 1021); }
    static QComboBox* Combo(Window& w, int id) { return w.Find<QComboBox>(&w.dlg->PortPage(), id); }
    static QRadioButton* Radio(Window& w, int id) { return w.Find<QRadioButton>(&w.dlg->PortPage(), id); }
};

void PortPageTest::StartsWithDefaultSettingsAndNothingOpen() {
    Window w;
    QCOMPARE(Combo(w, 1003)->currentText(), QString("COM1"));
    QCOMPARE(Combo(w, 1004)->currentText(), QString("9600"));
    QCOMPARE(Combo(w, 1005)->currentText(), QString("EVEN"));
    QCOMPARE(Combo(w, 1007)->currentText(), QString("7"));
    QCOMPARE(Combo(w, 1006)->currentText(), QString("1"));
    // Later tests choose entries by index and rely on these defaults: 9600 and EVEN are entry 2 of
    // their lists, 7 data bits and 1 stop bit are entry 0.
    QCOMPARE(Combo(w, 1003)->count(), 8);
    QVERIFY(Radio(w, 1071)->isChecked());
    QVERIFY(!Radio(w, 1072)->isChecked());
    QCOMPARE(OpenClose(w)->text(), QString("打开串口"));
    QCOMPARE(w.IconOf(Lamp(w)), 139);
    QVERIFY(!w.state.m_Port.HoldsDevice());
}

void PortPageTest::EachBaudEntryOpensTheLineAtItsSpeed() {
    const std::pair<QString, speed_t> entries[] = {
        {"2400", B2400}, {"4800", B4800}, {"9600", B9600}, {"19200", B19200}, {"38400", B38400}};
    PtyController controller;
    Window w;
    QVERIFY(w.OpenPortByButton());
    QComboBox* baud = Combo(w, 1004);
    // Checked before the loop, which uses the same index for the list and for the table.
    QCOMPARE(baud->count(), static_cast<int>(std::size(entries)));
    for (int i = 0; i < baud->count(); ++i) {
        QCOMPARE(baud->itemText(i), entries[i].first);
        // Choosing the entry already shown would not re-open the device. The walk starts at 2400
        // while 9600 is shown and moves on by one each time, so each choice is a real change.
        ChooseFromList(baud, i);
        termios line{};
        // Line settings belong to the terminal and not to one descriptor, so the controller's own
        // slave descriptor shows what the page has set.
        QCOMPARE(::tcgetattr(controller.Slave(), &line), 0);
        QCOMPARE(cfgetospeed(&line), entries[i].second);
        QCOMPARE(cfgetispeed(&line), entries[i].second);
    }
    QVERIFY(w.state.m_bPortOpen);
}

void PortPageTest::PortEntriesNameTheirDevicesInTooltips() {
    qputenv(PortVariable(3), "/dev/ttyUSB7");
    qunsetenv(PortVariable(4));
    Window w;
    // The window has taken the paths in by now. Restoring the variables before the first check
    // keeps them from leaking into later tests, since a failed check returns at once.
    PointAllPortsNowhere();
    QComboBox* ports = Combo(w, 1003);
    QCOMPARE(ports->itemText(2), QString("COM3"));
    QCOMPARE(ports->itemData(2, Qt::ToolTipRole).toString(), QString("/dev/ttyUSB7"));
    QCOMPARE(ports->itemText(3), QString("COM4"));
    // Without a variable, a COM port falls back to the serial device numbered one lower: COM4 is
    // /dev/ttyS3.
    QCOMPARE(ports->itemData(3, Qt::ToolTipRole).toString(), QString("/dev/ttyS3"));
    QCOMPARE(ports->itemData(0, Qt::ToolTipRole).toString(), QString(kNoDevicePath));
    // The closed box names the device of the entry chosen, also after a choice.
    QCOMPARE(ports->toolTip(), QString(kNoDevicePath));
    ports->setCurrentIndex(2);
    QCOMPARE(ports->toolTip(), QString("/dev/ttyUSB7"));
}

void PortPageTest::OpeningForcesDataBitsOfProtocol_data() {
    QTest::addColumn<bool>("modbus");
    QTest::addColumn<int>("shownBefore");
    QTest::addColumn<QString>("shownAfter");
    // shownBefore is a list index: entry 1 is 8 bits and entry 0 is 7. Each row starts from the
    // value that its protocol does not use, so the opening has to change it.
    QTest::newRow("standard forces 7") << false << 1 << "7";
    QTest::newRow("modbus forces 8") << true << 0 << "8";
}

void PortPageTest::OpeningForcesDataBitsOfProtocol() {
    QFETCH(bool, modbus);
    QFETCH(int, shownBefore);
    QFETCH(QString, shownAfter);
    PtyController controller;
    QVERIFY(controller.IsOpen());
    Window w;
    Radio(w, modbus ? 1072 : 1071)->setChecked(true); // from code: no click handler, data bits untouched
    Combo(w, 1007)->setCurrentIndex(shownBefore);
    QVERIFY(w.OpenPortByButton());
    QCOMPARE(Combo(w, 1007)->currentText(), shownAfter);
    QCOMPARE(OpenClose(w)->text(), QString("关闭串口"));
    QCOMPARE(w.IconOf(Lamp(w)), 140);
    QVERIFY(w.state.m_Port.HoldsDevice());
    // The data bits are corrected silently, without a box.
    QVERIFY(w.boxes.shown.empty());
}

void PortPageTest::ClosingShowsClosedAndReleasesDevice() {
    PtyController controller;
    Window w;
    QVERIFY(w.OpenPortByButton());
    OpenClose(w)->click();
    QVERIFY(!w.state.m_bPortOpen);
    QCOMPARE(OpenClose(w)->text(), QString("打开串口"));
    QCOMPARE(w.IconOf(Lamp(w)), 139);
    // The flag, the text and the lamp change with the click, but the device may be let go slightly
    // later, so this one is waited for.
    QVERIFY(WaitFor([&] { return !w.state.m_Port.HoldsDevice(); }));
    // Opened again, it is served again.
    QVERIFY(w.OpenPortByButton());
    QVERIFY(w.state.m_Port.HoldsDevice());
}

void PortPageTest::FailedOpenByButtonSaysErrorWithExclamation() {
    Window w;
    QVERIFY(!w.OpenPortByButton());
    // The count is checked first, because the next lines index into the list and a failed check
    // leaves the test.
    QCOMPARE(w.boxes.shown.size(), std::size_t{1});
    QCOMPARE(w.boxes.shown[0].text, QString("没有发现此串口"));
    // The exclamation mark sets this caption apart from the one shown after a failed port number
    // choice, which is the same word without it.
    QCOMPARE(w.boxes.shown[0].caption, QString("错误!"));
    QCOMPARE(w.boxes.shown[0].icon, MessageIcon::Error);
    QCOMPARE(OpenClose(w)->text(), QString("打开串口"));
    QCOMPARE(w.IconOf(Lamp(w)), 139);
    QVERIFY(!w.state.m_Port.HoldsDevice());
}

void PortPageTest::PortNumberChoiceOpensThatPort() {
    // The controller is on COM2, which is entry 1 of the list. Choosing it opens the port without
    // the button being pressed.
    PtyController controller(2);
    Window w;
    ChooseFromList(Combo(w, 1003), 1);
    QVERIFY(w.state.m_bPortOpen);
    QCOMPARE(OpenClose(w)->text(), QString("关闭串口"));
    QCOMPARE(w.IconOf(Lamp(w)), 140);
    QVERIFY(w.boxes.shown.empty());
}

void PortPageTest::FailedPortNumberChoiceSaysErrorAndIdlesSendLamp() {
    PtyController controller;
    Window w;
    QVERIFY(w.OpenPortByButton());
    w.dlg->SetSendIndicatorLit(true);
    // Entry 2 is COM3, which has no device. The choice gives up COM1 all the same: the port counts
    // as closed afterwards, although COM1 was open and working.
    ChooseFromList(Combo(w, 1003), 2);
    QCOMPARE(w.boxes.Texts(), QStringList{"没有发现此串口"});
    QCOMPARE(w.boxes.shown[0].caption, QString("错误"));
    QCOMPARE(w.boxes.shown[0].icon, MessageIcon::Error);
    QVERIFY(!w.state.m_bPortOpen);
    QCOMPARE(OpenClose(w)->text(), QString("打开串口"));
    QCOMPARE(w.IconOf(Lamp(w)), 139);
    // Icon 155 is the send lamp at rest; it was lit above so that the change can be seen.
    QCOMPARE(w.IconOf(w.Main<QLabel>(1062)), 155);
}

void PortPageTest::CloseRefusedWhileCyclicSendingRuns_data() {
    QTest::addColumn<bool>("modbus");
    QTest::newRow("standard cyclic") << false;
    QTest::newRow("modbus cyclic") << true;
}

void PortPageTest::CloseRefusedWhileCyclicSendingRuns() {
    QFETCH(bool, modbus);
    PtyController controller;
    Window w;
    QVERIFY(w.OpenPortByButton());
    (modbus ? w.state.m_bModbusCyclic : w.state.m_bStdCyclic) = true;
    // Setting the flag is enough to stand for cyclic sending: the button looks at it before it
    // closes, and either protocol's flag makes it refuse.
    OpenClose(w)->click();
    QCOMPARE(w.boxes.Texts(), QStringList{"请先关闭循环发送"});
    QCOMPARE(w.boxes.shown[0].caption, QString("提示"));
    QCOMPARE(w.boxes.shown[0].icon, MessageIcon::Information);
    QVERIFY(w.state.m_bPortOpen);
    QCOMPARE(OpenClose(w)->text(), QString("关闭串口"));
    QCOMPARE(w.IconOf(Lamp(w)), 140);
    QVERIFY(w.state.m_Port.HoldsDevice());
    // The flags were set by hand with no cyclic sending behind them, so they are taken back before
    // the window is destroyed.
    w.state.m_bModbusCyclic = w.state.m_bStdCyclic = false;
}

void PortPageTest::FailedReopenAfterSettingKeepsPortOpenFlag() {
    auto controller = std::make_unique<PtyController>();
    Window w;
    QVERIFY(w.OpenPortByButton());
    controller.reset(); // COM1 has no device any more
    // Entry 3 is 19200, a real change from 9600, so the page re-opens COM1 and finds nothing
    // there.
    ChooseFromList(Combo(w, 1004), 3);
    QCOMPARE(w.boxes.Texts(), QStringList{"没有成功，请重试"});
    QCOMPARE(w.boxes.shown[0].caption, QString("日本KESTRAVON温控器通信功能测试软件"));
    QCOMPARE(w.boxes.shown[0].icon, MessageIcon::None);
    QCOMPARE(w.IconOf(Lamp(w)), 139);
    // The one case where the views disagree: the lamp shows closed, while the flag and the button
    // still say open. A change that lines them up would alter what the next click does.
    QVERIFY(w.state.m_bPortOpen);
    QCOMPARE(OpenClose(w)->text(), QString("关闭串口"));
    // The next click closes, as the flag says.
    OpenClose(w)->click();
    QVERIFY(!w.state.m_bPortOpen);
    QCOMPARE(OpenClose(w)->text(), QString("打开串口"));
}

void PortPageTest::SettingChangeWhileClosedHoldsDeviceUnmonitored() {
    PtyController controller;
    Window w;
    // Entry 0 differs from EVEN, so the page opens the device to apply the setting even though the
    // port is closed. The device is then held, while the flag, the lamp and the button still say
    // closed.
    ChooseFromList(Combo(w, 1005), 0);
    QVERIFY(w.boxes.shown.empty());
    QVERIFY(w.state.m_Port.HoldsDevice());
    QVERIFY(!w.state.m_bPortOpen);
    QCOMPARE(w.IconOf(Lamp(w)), 139);
    QCOMPARE(OpenClose(w)->text(), QString("打开串口"));
}

// An index equal to the default (baud 2, parity 2, data bits 0, stop bits 0) is the same entry.
// Stop bits are the exception: choosing the entry already shown re-opens there too.
void PortPageTest::OnlyRealChoiceChangesReopen_data() {
    QTest::addColumn<int>("combo");
    QTest::addColumn<int>("index");
    QTest::addColumn<bool>("reopens");
    QTest::newRow("baud, same entry") << 1004 << 2 << false;
    QTest::newRow("baud, other entry") << 1004 << 0 << true;
    QTest::newRow("parity, same entry") << 1005 << 2 << false;
    QTest::newRow("parity, other entry") << 1005 << 1 << true;
    QTest::newRow("data bits, same entry") << 1007 << 0 << false;
    QTest::newRow("data bits, other entry") << 1007 << 1 << true;
    QTest::newRow("stop bits, same entry") << 1006 << 0 << true;
    QTest::newRow("stop bits, other entry") << 1006 << 1 << true;
}

void PortPageTest::OnlyRealChoiceChangesReopen() {
    QFETCH(int, combo);
    QFETCH(int, index);
    QFETCH(bool, reopens);
    Window w; // no device anywhere: a re-open shows its failure
    ChooseFromList(Combo(w, combo), index);
    // Compares the whole list, so a re-open must give exactly one box and an ignored choice none.
    QCOMPARE(w.boxes.Texts(), reopens ? QStringList{"没有成功，请重试"} : QStringList{});
}

void PortPageTest::SevenDataBitsRefusedWithModbus() {
    Window w;
    Radio(w, 1072)->click();
    QCOMPARE(Combo(w, 1007)->currentText(), QString("8"));
    // Entry 0 is 7 bits; the page puts the list back to 8 after refusing it.
    ChooseFromList(Combo(w, 1007), 0);
    QCOMPARE(Combo(w, 1007)->currentText(), QString("8"));
    QVERIFY(!w.boxes.shown.empty());
    QCOMPARE(w.boxes.shown[0].text, QString("MODBUS RTU协议数据位固定为8位"));
    QCOMPARE(w.boxes.shown[0].caption, QString("错误提示"));
    QCOMPARE(w.boxes.shown[0].icon, MessageIcon::Error);
    // Then the handler goes on with its re-open, which finds no device.
    QCOMPARE(w.boxes.Texts(), (QStringList{"MODBUS RTU协议数据位固定为8位", "没有成功，请重试"}));
}

void PortPageTest::ProtocolClickSetsDataBits() {
    Window w;
    Radio(w, 1072)->click();
    QCOMPARE(Combo(w, 1007)->currentText(), QString("8"));
    Radio(w, 1071)->click();
    QCOMPARE(Combo(w, 1007)->currentText(), QString("7"));
    // With the standard protocol both may be chosen.
    ChooseFromList(Combo(w, 1007), 1);
    QCOMPARE(Combo(w, 1007)->currentText(), QString("8"));
    // The one box comes from the choice of 8 bits; the two protocol clicks before it set the data
    // bits without trying a device, since the port was closed.
    QCOMPARE(w.boxes.Texts(), QStringList{"没有成功，请重试"});
}

void PortPageTest::ProtocolClickThatLosesDeviceShowsClosedLamp_data() {
    QTest::addColumn<int>("radio");
    QTest::newRow("modbus") << 1072;
    // A click on the button that is already checked changes no selection but still makes the page
    // re-open, so it finds the loss as well.
    QTest::newRow("standard, already checked") << 1071;
}

void PortPageTest::ProtocolClickThatLosesDeviceShowsClosedLamp() {
    QFETCH(int, radio);
    Window w;
    {
        PtyController controller;
        QVERIFY(controller.IsOpen());
        QVERIFY(w.OpenPortByButton());
        QCOMPARE(w.IconOf(Lamp(w)), 140);
    } // the controller is unplugged: COM1 leads nowhere now
    // The click re-opens the port with the data bits of the protocol and fails, which leaves no
    // device held.
    Radio(w, radio)->click();
    QVERIFY(!w.state.m_Port.HoldsDevice());
    QCOMPARE(w.IconOf(Lamp(w)), 139);
    // As after a failed re-open for a line setting: the flag stays, and the button then closes.
    QVERIFY(w.state.m_bPortOpen);
    OpenClose(w)->click();
    QVERIFY(!w.state.m_bPortOpen);
    QCOMPARE(OpenClose(w)->text(), QString("打开串口"));
}

void PortPageTest::TypingIntoComboChoosesNothing() {
    Window w;
    w.dlg->show();
    // Keys reach the edit field just when the window is on screen and has the focus.
    QVERIFY(QTest::qWaitForWindowExposed(w.dlg.get()));
    QComboBox* portNumber = Combo(w, 1003);
    portNumber->setFocus();
    // With the old text selected, the typed "COM2" replaces "COM1" instead of being added to it.
    portNumber->lineEdit()->selectAll();
    QTest::keyClicks(portNumber, "COM2");
    QTest::keyClick(portNumber, Qt::Key_Return);
    // The typed text matches an entry, yet neither the typing nor Return selects it, so no port is
    // tried.
    QCOMPARE(portNumber->currentIndex(), 0);
    QVERIFY(w.boxes.shown.empty());
    QVERIFY(!w.state.m_bPortOpen);
    // A choice from the list still counts.
    QTest::keyClick(portNumber, Qt::Key_Down);
    QCOMPARE(w.boxes.Texts(), QStringList{"没有发现此串口"});
}

void PortPageTest::ReceivedByteGoesToChosenProtocol_data() {
    QTest::addColumn<bool>("modbus");
    QTest::newRow("standard") << false;
    QTest::newRow("modbus") << true;
}

void PortPageTest::ReceivedByteGoesToChosenProtocol() {
    QFETCH(bool, modbus);
    Window w;
    Radio(w, modbus ? 1072 : 1071)->click();
    // Handed to the page directly, so the routing is tested without a device or a monitor.
    w.dlg->PortPage().OnPortRxChar(0x0D, 1);
    QCOMPARE(w.state.m_nRxIndex, 1);
    // A received byte is kept as two lower-case hex digits and a space, three characters in all.
    // Other tests count received bytes by the length of this text.
    QCOMPARE(QString::fromStdString(modbus ? w.state.m_strModbusRxText : w.state.m_strStdRxText),
             QString("0d "));
    // The other protocol's text must stay empty, or one byte would have been taken in twice.
    QVERIFY((modbus ? w.state.m_strStdRxText : w.state.m_strModbusRxText).empty());
    // The receiver has judged it: it is not what either protocol's first byte may be.
    QVERIFY(w.state.m_nRxError != 0);
    QCOMPARE(w.IconOf(w.Main<QLabel>(1063)), 152);
}

void PortPageTest::BytesFromLineReachPageOneByOne() {
    PtyController controller;
    Window w;
    QVERIFY(w.OpenPortByButton());
    controller.Write({0x02, 0x30, 0x31});
    // The bytes arrive through the port's monitor, so the text grows while the event loop runs and
    // has to be waited for.
    QVERIFY(WaitFor([&] { return w.state.m_strStdRxText == "02 30 31 "; }));
}

void PortPageTest::ClosingAndReopeningWhileBytesStreamNeverDeadlocks() {
    PtyController controller;
    Window w;
    QVERIFY(w.OpenPortByButton());
    // Shared with the writing thread, hence atomic.
    std::atomic<bool> streaming{true};
    std::thread line([&] {
        while (streaming) {
            controller.Write({0x41});
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    // Every 14 bytes end a (wrong) response, which counts.
    QVERIFY(WaitFor([&] { return w.state.m_nReceiveCount > 0; }));
    for (int round = 0; round < 20; ++round) {
        // round % 5 walks through the five baud entries and never names the same one twice in a
        // row, so each round re-opens the device before closing and opening it.
        ChooseFromList(Combo(w, 1004), round % 5);
        // The waits run the event loop, so received bytes are delivered between the steps while
        // the other thread keeps writing.
        QTest::qWait(2);
        OpenClose(w)->click(); // close
        QTest::qWait(2);
        OpenClose(w)->click(); // open again
        QTest::qWait(2);
    }
    QVERIFY(w.state.m_bPortOpen);
    const int reached = w.state.m_nReceiveCount;
    // A count that still grows after the last opening shows that the port is being served, not
    // just marked open.
    QVERIFY(WaitFor([&] { return w.state.m_nReceiveCount > reached; }));
    // Cleared before the join, which would otherwise wait forever. The join must come before the
    // function ends, because the thread uses controller and streaming by reference.
    streaming = false;
    line.join();
}

// scenario selects the steps in the test below, and shown is the button text expected after them.
// The text names the next action, so 关闭串口 means that the port counts as open.
void PortPageTest::OpenCloseButtonIsAnnouncedAsShown_data() {
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<QString>("shown");
    QTest::newRow("at start") << "start"
                              << "打开串口";
    QTest::newRow("opened") << "open"
                            << "关闭串口";
    QTest::newRow("closed again") << "close"
                                  << "打开串口";
    QTest::newRow("failed open") << "failed open"
                                 << "打开串口";
    QTest::newRow("port number chosen") << "port number"
                                        << "关闭串口";
    QTest::newRow("failed port number choice") << "failed port number"
                                               << "打开串口";
    QTest::newRow("protocol switched while open") << "protocol"
                                                  << "关闭串口";
    QTest::newRow("failed re-open for a line setting") << "failed reopen"
                                                       << "关闭串口";
    QTest::newRow("device lost") << "lost"
                                 << "打开串口";
    QTest::newRow("opened again after the loss") << "lost and back"
                                                 << "关闭串口";
}

void PortPageTest::OpenCloseButtonIsAnnouncedAsShown() {
    QFETCH(QString, scenario);
    QFETCH(QString, shown);
    auto controller = std::make_unique<PtyController>();
    // COM2 has a device for the port number choice that succeeds; COM3 has none and serves for the
    // one that fails.
    PtyController com2(2);
    Window w;
    if (scenario == "failed open")
        controller.reset();
    // The scenarios other than these two begin with a click that opens COM1, or fails to if the
    // controller was removed just above.
    if (scenario != "start" && scenario != "port number")
        OpenClose(w)->click();
    if (scenario == "close") {
        OpenClose(w)->click();
    } else if (scenario == "port number") {
        ChooseFromList(Combo(w, 1003), 1);
    } else if (scenario == "failed port number") {
        ChooseFromList(Combo(w, 1003), 2);
    } else if (scenario == "protocol") {
        Radio(w, 1072)->click();
    } else if (scenario == "failed reopen") {
        controller.reset();
        ChooseFromList(Combo(w, 1004), 3);
    } else if (scenario.startsWith("lost")) {
        controller.reset(); // the line hangs up
        // Nothing is clicked here: the page notices the hang-up by itself and drops the flag,
        // unlike a failed re-open, which keeps it.
        QVERIFY(WaitFor([&] { return !w.state.m_bPortOpen; }));
        if (scenario == "lost and back") {
            controller = std::make_unique<PtyController>();
            OpenClose(w)->click();
        }
    }
    QCOMPARE(OpenClose(w)->text(), shown);
    // The name given to assistive technology must follow each change of the text, or a screen
    // reader would offer the wrong action.
    QCOMPARE(Announced(OpenClose(w)), shown);
}

// Qt on Linux announces a combo box by the entry it shows, and its label through the label relation (its
// buddy): both must follow a choice made from code, such as the data bits set by a protocol switch.
void PortPageTest::CombosAreAnnouncedByLabelWithTheirEntry() {
    PtyController controller;
    Window w;
    // A failed QCOMPARE returns from the lambda alone, but Qt Test still records the failure, so
    // the later checks run as well.
    const auto check = [&](int id, const QString& label, const QString& entry) {
        QComboBox* combo = Combo(w, id);
        QCOMPARE(combo->currentText(), entry);
        QCOMPARE(Announced(combo), entry);
        QCOMPARE(AnnouncedValue(combo), entry);
        QCOMPARE(AnnouncedLabel(combo), label);
    };
    check(1007, "数据位:", "7");
    Radio(w, 1072)->click();
    check(1007, "数据位:", "8");
    ChooseFromList(Combo(w, 1003), 1); // no device on COM2
    // The choice stays in the list although opening it failed, and it is announced that way.
    check(1003, "串口号:", "COM2");
    check(1005, "校  验:", "EVEN");
}

void PortPageTest::FailedOpenSaysWhyTheDeviceWouldNotOpen_data() {
    QTest::addColumn<bool>("byPortNumber");
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("cause");
    // Two ways of opening times three causes make six rows, because both ways must give the same
    // explanation.
    for (bool byPortNumber : {false, true}) {
        const char* how = byPortNumber ? "port number choice" : "open button";
        // "none" and "locked" are words that the test acts on; other values of device are used as
        // the path itself.
        QTest::addRow("%s, no device", how) << byPortNumber << "none"
                                            << "";
        QTest::addRow("%s, a second holder's lock", how)
            << byPortNumber << "locked"
            << ": Resource temporarily unavailable（设备已被其他程序锁定）";
        QTest::addRow("%s, not a terminal", how) << byPortNumber << "/dev/null"
                                                 << ": Inappropriate ioctl for device（不是串口）";
    }
}

void PortPageTest::FailedOpenSaysWhyTheDeviceWouldNotOpen() {
    QFETCH(bool, byPortNumber);
    QFETCH(QString, device);
    QFETCH(QString, cause);
    const int com = byPortNumber ? 2 : 1;
    std::unique_ptr<PtyController> controller;
    int holder = -1;
    if (device == "locked") {
        controller = std::make_unique<PtyController>(com);
        // The word is replaced by the real path of the pseudo-terminal, which the message must
        // name.
        device = QString::fromLocal8Bit(qgetenv(PortVariable(com)));
        holder = ::open(qPrintable(device), O_RDWR | O_NOCTTY | O_CLOEXEC);
        QVERIFY(holder >= 0);
        // flock locks belong to the open file, not to the process, so the page's own open of the
        // same device conflicts with this one even though both are in this program.
        QCOMPARE(::flock(holder, LOCK_EX | LOCK_NB), 0);
    } else if (device != "none") {
        // Set before the window is built, which is when the page takes in the paths.
        qputenv(PortVariable(com), device.toLocal8Bit());
    }
    Window w;
    if (byPortNumber)
        ChooseFromList(Combo(w, 1003), com - 1);
    else
        OpenClose(w)->click();
    // The lock is held until the attempt is over; closing its descriptor releases it.
    if (holder >= 0)
        ::close(holder);
    PointAllPortsNowhere();

    // When there is a device path, the box has a second line with the path, the system's error
    // text and a remark in brackets. Without a device, the first line stands alone.
    const QString expected =
        cause.isEmpty() ? QString("没有发现此串口") : "没有发现此串口\n" + device + cause;
    QCOMPARE(w.boxes.Texts(), QStringList{expected});
    QCOMPARE(w.boxes.shown[0].caption, QString(byPortNumber ? "错误" : "错误!"));
    QCOMPARE(w.boxes.shown[0].icon, MessageIcon::Error);
    QVERIFY(!w.state.m_bPortOpen);
    QVERIFY(!w.state.m_Port.HoldsDevice());
    QCOMPARE(Announced(OpenClose(w)), QString("打开串口"));
}

void PortPageTest::LostDeviceShowsPortClosedBeforeItIsReported_data() {
    QTest::addColumn<bool>("modbus");
    QTest::newRow("standard") << false;
    QTest::newRow("modbus") << true;
}

void PortPageTest::LostDeviceShowsPortClosedBeforeItIsReported() {
    QFETCH(bool, modbus);
    auto controller = std::make_unique<PtyController>();
    Window w;
    Radio(w, modbus ? 1072 : 1071)->click();
    QVERIFY(w.OpenPortByButton());
    // The start of a response.
    controller->Write(modbus ? std::vector<std::uint8_t>{0x01, 0x03} : std::vector<std::uint8_t>{0x02, 0x30});
    QVERIFY(
        WaitFor([&] { return (modbus ? w.state.m_strModbusRxText : w.state.m_strStdRxText).size() == 6; }));
    // What the page showed at the moment the loss was reported.
    bool shownOpenDuringReport = true;
    w.boxes.onShow = [&](const ShownBox&) {
        // Read while the box is being shown: the flag, the lamp and the button must have changed
        // already, because the user sees the page behind the box.
        shownOpenDuringReport =
            w.state.m_bPortOpen || w.IconOf(Lamp(w)) != 139 || OpenClose(w)->text() != "打开串口";
    };
    controller.reset();
    QVERIFY(WaitFor([&] { return !w.boxes.shown.empty(); }));
    // One loss gives one report, however long the line stays dead.
    QCOMPARE(w.boxes.shown.size(), std::size_t{1});
    QCOMPARE(w.boxes.shown[0].caption, QString("Application Error"));
    QVERIFY(!shownOpenDuringReport);
    QVERIFY(!w.state.m_Port.HoldsDevice());
    QCOMPARE(Announced(OpenClose(w)), QString("打开串口"));

    // The device is back: "打开串口" opens it again, as after a close.
    w.boxes.onShow = nullptr;
    controller = std::make_unique<PtyController>();
    QVERIFY(w.OpenPortByButton());
    const std::string& pending = modbus ? w.state.m_strModbusRxText : w.state.m_strStdRxText;
    // Measured after the re-open, so the check holds whether or not the start of the earlier
    // response is still there. One more byte adds three characters.
    const std::size_t received = pending.size();
    controller->Write({0x41});
    QVERIFY(WaitFor([&] { return pending.size() == received + 3; }));
    QCOMPARE(w.boxes.shown.size(), std::size_t{1});
}

void PortPageTest::NetworkPortNamedInTheDialogIsUsedLikeAComPort_data() {
    QTest::addColumn<bool>("rfc2217");
    QTest::newRow("raw TCP") << false;
    QTest::newRow("RFC 2217") << true;
}

// "网络..." names a device server's port for COM1; the page then opens it, sets its line (over RFC 2217; a raw
// TCP port keeps the server's 9600 baud), receives through it, shows the server's end as a lost device with
// one report, and opens it again once the server is back.
void PortPageTest::NetworkPortNamedInTheDialogIsUsedLikeAComPort() {
    QFETCH(bool, rfc2217);
    // Number 0 is none of the page's COM ports: this line belongs to the device server, and COM1
    // can reach it just through the network name.
    PtyController served(0);
    Ser2NetProcess server(served.Name());
    if (!server.Running())
        QSKIP(("no device server to test against: " + server.Problem()).c_str());
    const QString url = QString::fromStdString(server.Url(rfc2217));
    // The network name is kept outside the window, so it must be removed on each way out,
    // including a failed check. Declared before w, this runs after the window is gone.
    struct Unnamed {
        ~Unnamed() { CSerialPort::NameNetworkPort(1, {}); }
    } unnamed;

    Window w;
    auto* network = w.dlg->PortPage().findChild<QPushButton*>("btnNetworkPort");
    QVERIFY(network != nullptr);
    QCOMPARE(Announced(network), QString("网络..."));
    bool partialRefused = false;
    QVERIFY(w.NameNetworkPort(url, [&](QLineEdit* field, QPushButton* ok) {
        // Cuts the address at its last colon, which leaves out the port number. The dialog must
        // not accept that, so its OK button is disabled.
        field->setText(url.left(url.lastIndexOf(':')));
        partialRefused = !ok->isEnabled();
    }));
    QVERIFY(partialRefused);
    QComboBox* ports = Combo(w, 1003);
    // The entry names the new address at once, without the window being built again.
    QCOMPARE(ports->itemData(0, Qt::ToolTipRole).toString(), url);

    QVERIFY(w.OpenPortByButton());
    ChooseFromList(Combo(w, 1004), 3); // 19200
    QVERIFY(w.state.m_bPortOpen);
    // Over RFC 2217 the page's 19200 reaches the real line. With raw TCP there is no way to pass
    // it on, so the line stays at 9600.
    const speed_t wanted = rfc2217 ? B19200 : B9600;
    // The server applies the setting in its own time, so the speed is polled and not read once.
    QVERIFY(WaitFor([&] {
        termios line{};
        return ::tcgetattr(served.Slave(), &line) == 0 && cfgetospeed(&line) == wanted;
    }));
    // A byte to the controller first: the server has the line open for the new connection once it passes.
    const std::uint8_t mark = 'Z';
    w.state.m_Port.WriteBytes(&mark, 1);
    QCOMPARE(served.ReadUntil(mark), std::vector<std::uint8_t>{mark});
    served.Write({0x02, 0x30, 0x31});
    QVERIFY(WaitFor([&] { return w.state.m_strStdRxText == "02 30 31 "; }));
    QVERIFY(w.boxes.shown.empty());

    server.Kill();
    // Waits for the end of the monitor as well as for the box, because a monitor still running
    // could add a second report.
    QVERIFY(WaitFor([&] { return !w.boxes.shown.empty() && !w.state.m_Port.MonitorAlive(); }));
    QTest::qWait(100); // a monitor that went on would report again
    QCOMPARE(w.boxes.shown.size(), std::size_t{1});
    QCOMPARE(w.boxes.shown[0].caption, QString("Application Error"));
    QVERIFY(!w.state.m_bPortOpen);
    QCOMPARE(OpenClose(w)->text(), QString("打开串口"));

    QVERIFY(server.Restart());
    // The name given to COM1 is still in force, so the button connects to the restarted server
    // without the dialog.
    QVERIFY(w.OpenPortByButton());
    w.state.m_Port.WriteBytes(&mark, 1);
    QCOMPARE(served.ReadUntil(mark), std::vector<std::uint8_t>{mark});
    served.Write({0x41});
    // The text still holds the three bytes from before the loss, nine characters, so growth beyond
    // that proves that the new connection delivers.
    QVERIFY(WaitFor([&] { return w.state.m_strStdRxText.size() > std::string("02 30 31 ").size(); }));
}

QTEST_MAIN(PortPageTest)
#include "port_page_test.moc"
