// The standard command page: the order of the send refusals, cyclic sending and the ways it stops, the
// read-only states of the data fields, clearing, and a frame sent and answered over a pseudo-terminal.
#include "ui_test_support.h"

#include <QPlainTextEdit>

namespace {

// The page with COM1 open on a controller, as the technician has it before sending.
struct OpenStdPage {
    PtyController controller;
    Window w;
    CStdProtocolPage& page = w.dlg->StdPage();

    OpenStdPage() { ok = controller.IsOpen() && w.OpenPortByButton(); }
    QLineEdit* Edit(int id) const { return w.Find<QLineEdit>(&page, id); }
    QCheckBox* Cyclic() const { return w.Find<QCheckBox>(&page, 1068); }
    QPushButton* Send() const { return page.SendButton(); }
    QTimer* Timer() const { return page.findChild<QTimer*>("cyclicTimer"); }
    QRadioButton* Radio(int id) const { return w.Find<QRadioButton>(&page, id); }
    // "1010000000": which of the ten data fields are editable.
    QString EditableMask() const {
        QString mask;
        for (int i = 0; i < 10; ++i)
            mask += Edit(1033 + i)->isReadOnly() ? '0' : '1';
        return mask;
    }
    bool DataFieldsEmpty() const {
        for (int i = 0; i < 10; ++i)
            if (!Edit(1033 + i)->text().isEmpty())
                return false;
        return true;
    }
    void FillDataFields(const QString& text) const {
        for (int i = 0; i < 10; ++i)
            Edit(1033 + i)->setText(text);
    }
    // A read of one value at data address 0100 of instrument 1.
    void ComposeRead() const {
        Edit(1017)->setText("1");
        Edit(1020)->setText("1");
        Edit(1031)->setText("0100");
        Edit(1032)->setText("0");
        Radio(1025)->click();
    }
    void StartCyclic(const QString& period) const {
        Edit(1044)->setText(period);
        Cyclic()->click();
        Send()->click();
    }

    bool ok = false;
};

const std::vector<std::uint8_t> kReadFrame = {0x02, 0x30, 0x31, 0x31, 0x52, 0x30, 0x31,
                                              0x30, 0x30, 0x30, 0x03, 0x44, 0x41, 0x0D};

} // namespace

class StdPageTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { PointAllPortsNowhere(); }
    void StartsWithStxWriteAddAndEmptyEditableFields();
    void EachRadioGroupChoosesOnItsOwn();
    void WithoutDeviceSendOnlySaysPortNotOpen();
    void SendRefusalsComeInOrder_data();
    void SendRefusalsComeInOrder();
    void CyclicPeriodMustLieFrom200To9999_data();
    void CyclicPeriodMustLieFrom200To9999();
    void SingleSendWritesFrameShowsAndCountsIt();
    void ReadResponseFillsDataFieldsAndCounts();
    void CyclicSendsFirstFrameWithFirstTick();
    void SendAgainStopsCyclicLeavingBoxChecked();
    void UncheckingStopsCyclicAndCheckingStartsNothing();
    void TickFindingRxErrorStopsAndUnchecks();
    void TickDuringReceiverErrorBoxStopsSending();
    void FieldErrorDuringTickStopsBeforeItsMessage();
    void DataCountDecidesEditableFields_data();
    void DataCountDecidesEditableFields();
    void ReadLocksAndWriteOpensAllFields();
    void ClearAndRefillEmptiesEverythingAndZeroesCount();
    void ClearAndRefillRefusedDuringCyclicSending();
    void ClearDisplaysDiscardsResponseInProgress();
    void ReceiveDisplayKeepsWindowsLineEnds();
    void TabMovesOnFromTheDisplays_data();
    void TabMovesOnFromTheDisplays();
    void ChangingCaptionsAndCountersAreAnnouncedAsShown();
    void TickWithoutDeviceStopsCyclicWithoutCounting();
};

void StdPageTest::StartsWithStxWriteAddAndEmptyEditableFields() {
    Window w;
    CStdProtocolPage& page = w.dlg->StdPage();
    QString checked;
    for (int id = 1023; id <= 1030; ++id)
        checked += w.Find<QRadioButton>(&page, id)->isChecked() ? '1' : '0';
    // STX ATT | 读 写 | ADD ADD2 XOR NON
    QCOMPARE(checked, QString("10011000"));
    for (int id : {1017, 1020, 1031, 1032, 1033, 1038, 1042}) {
        QVERIFY(w.Find<QLineEdit>(&page, id)->text().isEmpty());
        QVERIFY(!w.Find<QLineEdit>(&page, id)->isReadOnly());
    }
    QCOMPARE(w.Find<QLineEdit>(&page, 1044)->text(), QString("1000"));
    QVERIFY(!w.Find<QCheckBox>(&page, 1068)->isChecked());
    QCOMPARE(page.SendButton()->text(), QString("发 送(&S)"));
}

void StdPageTest::EachRadioGroupChoosesOnItsOwn() {
    Window w;
    CStdProtocolPage& page = w.dlg->StdPage();
    const auto radio = [&](int id) { return w.Find<QRadioButton>(&page, id); };
    radio(1024)->click(); // ATT
    radio(1025)->click(); // 读
    radio(1030)->click(); // NON
    QString checked;
    for (int id = 1023; id <= 1030; ++id)
        checked += radio(id)->isChecked() ? '1' : '0';
    QCOMPARE(checked, QString("01100001"));
}

void StdPageTest::WithoutDeviceSendOnlySaysPortNotOpen() {
    Window w;
    CStdProtocolPage& page = w.dlg->StdPage();
    // Every later test would refuse too; only the first is made.
    w.state.m_bModbusCyclic = true;
    w.Find<QRadioButton>(&w.dlg->PortPage(), 1072)->setChecked(true);
    w.Find<QCheckBox>(&page, 1068)->setChecked(true);
    page.SendButton()->click();
    QCOMPARE(w.boxes.Texts(), QStringList{"串口没有打开"});
    QCOMPARE(w.boxes.shown[0].caption, QString("错误提示"));
    QCOMPARE(w.boxes.shown[0].icon, MessageIcon::Error);
    QCOMPARE(w.boxes.shown[0].owner, MessageOwner::StdPage);
    w.state.m_bModbusCyclic = false;
}

void StdPageTest::SendRefusalsComeInOrder_data() {
    QTest::addColumn<bool>("modbusCyclic");
    QTest::addColumn<bool>("modbusChosen");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("caption");
    QTest::newRow("modbus cyclic running") << true << true << "请先关闭Modbus RTU通信循发送程序"
                                           << "错误提示";
    QTest::newRow("modbus chosen") << false << true << "协议选择错误"
                                   << "错误提示";
    QTest::newRow("period out of range") << false << false << "周期范围:200 - 9999"
                                         << "周期错误提示";
}

void StdPageTest::SendRefusalsComeInOrder() {
    QFETCH(bool, modbusCyclic);
    QFETCH(bool, modbusChosen);
    QFETCH(QString, text);
    QFETCH(QString, caption);
    OpenStdPage p;
    QVERIFY(p.ok);
    p.w.state.m_bModbusCyclic = modbusCyclic;
    if (modbusChosen)
        p.w.Find<QRadioButton>(&p.w.dlg->PortPage(), 1072)->setChecked(true);
    p.ComposeRead();
    p.StartCyclic("199");
    QCOMPARE(p.w.boxes.Texts(), QStringList{text});
    QCOMPARE(p.w.boxes.shown[0].caption, caption);
    QCOMPARE(p.w.boxes.shown[0].icon, MessageIcon::Error);
    QVERIFY(!p.w.state.m_bStdCyclic);
    QVERIFY(!p.Timer()->isActive());
    QCOMPARE(p.Send()->text(), QString("发 送(&S)"));
    QCOMPARE(p.w.state.m_nSendCount, 0);
    p.w.state.m_bModbusCyclic = false;
}

void StdPageTest::CyclicPeriodMustLieFrom200To9999_data() {
    QTest::addColumn<QString>("period");
    QTest::addColumn<int>("started"); // the timer's period, 0 when refused
    QTest::newRow("199") << "199" << 0;
    QTest::newRow("200") << "200" << 200;
    QTest::newRow("9999") << "9999" << 9999;
    QTest::newRow("10000") << "10000" << 0;
    QTest::newRow("500ms") << "500ms" << 500;
    QTest::newRow("leading blanks") << "  300" << 300;
    QTest::newRow("letters") << "abc" << 0;
    QTest::newRow("empty") << "" << 0;
    QTest::newRow("zero") << "0" << 0;
}

void StdPageTest::CyclicPeriodMustLieFrom200To9999() {
    QFETCH(QString, period);
    QFETCH(int, started);
    OpenStdPage p;
    QVERIFY(p.ok);
    p.ComposeRead();
    p.StartCyclic(period);
    QCOMPARE(p.w.state.m_bStdCyclic, started != 0);
    QCOMPARE(p.Timer()->isActive(), started != 0);
    if (started) {
        QCOMPARE(p.Timer()->interval(), started);
        QCOMPARE(p.Send()->text(), QString("取消循环发送"));
        QVERIFY(p.w.boxes.shown.empty());
    } else {
        QCOMPARE(p.w.boxes.Texts(), QStringList{"周期范围:200 - 9999"});
    }
    // Nothing goes out at once either way.
    QCOMPARE(p.w.state.m_nSendCount, 0);
    p.Cyclic()->click();
}

void StdPageTest::SingleSendWritesFrameShowsAndCountsIt() {
    OpenStdPage p;
    QVERIFY(p.ok);
    p.ComposeRead();
    p.Send()->click();
    QCOMPARE(p.controller.ReadUntil(0x0D), kReadFrame);
    QCOMPARE(p.w.Find<QPlainTextEdit>(&p.page, 1086)->toPlainText(),
             QString("02 30 31 31 52 30 31 30 30 30 03 44 41 0d "));
    QCOMPARE(p.w.Main<QLabel>(1087)->text(), QString("发送计数:1"));
    QVERIFY(p.w.boxes.shown.empty());
}

void StdPageTest::ReadResponseFillsDataFieldsAndCounts() {
    OpenStdPage p;
    QVERIFY(p.ok);
    p.ComposeRead();
    p.Send()->click();
    QCOMPARE(p.controller.ReadUntil(0x0D), kReadFrame);
    // STX, address 01, sub address 1, R, code 00, separator, value 0064, ETX, block check, CR.
    p.controller.Write(
        {0x02, 0x30, 0x31, 0x31, 0x52, 0x30, 0x30, 0x2C, 0x30, 0x30, 0x36, 0x34, 0x03, 0x30, 0x30, 0x0D});
    QVERIFY(WaitFor([&] { return p.w.state.m_nReceiveCount == 1; }));
    QVERIFY(p.w.boxes.shown.empty());
    QCOMPARE(p.Edit(1033)->text(), QString("100"));
    QCOMPARE(p.w.Main<QLabel>(1088)->text(), QString("接收计数:1"));
    QCOMPARE(p.w.Find<QPlainTextEdit>(&p.page, 1012)->toPlainText(),
             QString("02 30 31 31 52 30 30 2c 30 30 36 34 03 30 30 0d \n"));
}

void StdPageTest::CyclicSendsFirstFrameWithFirstTick() {
    OpenStdPage p;
    QVERIFY(p.ok);
    p.ComposeRead();
    p.StartCyclic("200");
    QCOMPARE(p.w.state.m_nSendCount, 0);
    QCOMPARE(p.controller.ReadUntil(0x0D), kReadFrame);
    QCOMPARE(p.controller.ReadUntil(0x0D), kReadFrame);
    QVERIFY(p.w.state.m_nSendCount >= 2);
    p.Send()->click();
}

void StdPageTest::SendAgainStopsCyclicLeavingBoxChecked() {
    OpenStdPage p;
    QVERIFY(p.ok);
    p.ComposeRead();
    p.StartCyclic("300");
    QVERIFY(p.w.state.m_bStdCyclic);
    p.Send()->click();
    QVERIFY(!p.w.state.m_bStdCyclic);
    QVERIFY(!p.Timer()->isActive());
    QVERIFY(p.Cyclic()->isChecked());
    // The mnemonic is gone for good once a cyclic run has been.
    QCOMPARE(p.Send()->text(), QString("发 送"));
    // The next Send starts again, with the period then in the field.
    p.Edit(1044)->setText("400");
    p.Send()->click();
    QVERIFY(p.w.state.m_bStdCyclic);
    QCOMPARE(p.Timer()->interval(), 400);
    p.Send()->click();
}

void StdPageTest::UncheckingStopsCyclicAndCheckingStartsNothing() {
    OpenStdPage p;
    QVERIFY(p.ok);
    p.ComposeRead();
    p.StartCyclic("300");
    p.Cyclic()->click();
    QVERIFY(!p.Cyclic()->isChecked());
    QVERIFY(!p.w.state.m_bStdCyclic);
    QVERIFY(!p.Timer()->isActive());
    QCOMPARE(p.Send()->text(), QString("发 送"));
    p.Cyclic()->click();
    QVERIFY(p.Cyclic()->isChecked());
    QVERIFY(!p.w.state.m_bStdCyclic);
    QVERIFY(!p.Timer()->isActive());
}

void StdPageTest::TickFindingRxErrorStopsAndUnchecks() {
    OpenStdPage p;
    QVERIFY(p.ok);
    p.ComposeRead();
    p.StartCyclic("9999");
    p.page.OnTimer(2); // not the cyclic timer: ignored
    QCOMPARE(p.w.state.m_nSendCount, 0);
    p.w.state.m_nRxError = 3;
    p.page.OnTimer(CStdProtocolPage::kCyclicTimerId);
    QCOMPARE(p.w.state.m_nRxError, 0);
    QVERIFY(!p.Cyclic()->isChecked());
    QVERIFY(!p.w.state.m_bStdCyclic);
    QVERIFY(!p.Timer()->isActive());
    QCOMPARE(p.Send()->text(), QString("发 送"));
    QCOMPARE(p.w.state.m_nSendCount, 0);
}

void StdPageTest::TickDuringReceiverErrorBoxStopsSending() {
    OpenStdPage p;
    QVERIFY(p.ok);
    bool stoppedWhileOpen = false;
    p.w.boxes.onShow = [&](const ShownBox& box) {
        if (box.caption == "错误!")
            stoppedWhileOpen = WaitFor([&] { return !p.w.state.m_bStdCyclic; });
    };
    p.ComposeRead();
    p.StartCyclic("200");
    QCOMPARE(p.controller.ReadUntil(0x0D), kReadFrame);
    // A response from the wrong instrument: 02 then address 02.
    p.controller.Write(
        {0x02, 0x30, 0x32, 0x31, 0x52, 0x30, 0x30, 0x2C, 0x30, 0x30, 0x36, 0x34, 0x03, 0x30, 0x30, 0x0D});
    QVERIFY(WaitFor([&] { return !p.w.boxes.shown.empty(); }));
    QCOMPARE(p.w.boxes.shown[0].owner, MessageOwner::None);
    QVERIFY(stoppedWhileOpen);
    QVERIFY(!p.Cyclic()->isChecked());
    QVERIFY(!p.Timer()->isActive());
}

void StdPageTest::FieldErrorDuringTickStopsBeforeItsMessage() {
    OpenStdPage p;
    QVERIFY(p.ok);
    p.ComposeRead();
    p.StartCyclic("9999");
    p.Edit(1017)->setText("x");
    bool stoppedBefore = false;
    p.w.boxes.onShow = [&](const ShownBox&) {
        stoppedBefore = !p.w.state.m_bStdCyclic && !p.Cyclic()->isChecked() && !p.Timer()->isActive() &&
                        p.Send()->text() == "发 送";
    };
    p.page.OnTimer(CStdProtocolPage::kCyclicTimerId);
    QCOMPARE(p.w.boxes.Texts(), QStringList{"仪表地址错误，请重新输入"});
    QCOMPARE(p.w.boxes.shown[0].owner, MessageOwner::StdPage);
    QVERIFY(stoppedBefore);
}

void StdPageTest::DataCountDecidesEditableFields_data() {
    QTest::addColumn<bool>("read");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("editable");
    QTest::addColumn<int>("count");
    QTest::newRow("write 0") << false << "0"
                             << "1000000000" << 0;
    QTest::newRow("write 3") << false << "3"
                             << "1111000000" << 3;
    QTest::newRow("write 8") << false << "8"
                             << "1111111110" << 8;
    QTest::newRow("write 9") << false << "9"
                             << "1111111111" << 9;
    QTest::newRow("write 1 then 12 keeps states") << false << "12"
                                                  << "1100000000" << 12;
    QTest::newRow("write -1 keeps states of -") << false << "-1"
                                                << "1000000000" << -1;
    QTest::newRow("write 5ms") << false << "5ms"
                               << "1111110000" << 5;
    QTest::newRow("read locks all") << true << "3"
                                    << "0000000000" << 3;
}

void StdPageTest::DataCountDecidesEditableFields() {
    QFETCH(bool, read);
    QFETCH(QString, typed);
    QFETCH(QString, editable);
    QFETCH(int, count);
    Window w;
    CStdProtocolPage& page = w.dlg->StdPage();
    auto edit = [&](int id) { return w.Find<QLineEdit>(&page, id); };
    if (read)
        w.Find<QRadioButton>(&page, 1025)->click();
    for (int i = 0; i < 10; ++i)
        edit(1033 + i)->setText("5");
    QTest::keyClicks(edit(1032), typed);
    QString mask;
    for (int i = 0; i < 10; ++i) {
        mask += edit(1033 + i)->isReadOnly() ? '0' : '1';
        QVERIFY(edit(1033 + i)->text().isEmpty());
    }
    QCOMPARE(mask, editable);
    QCOMPARE(w.state.m_nDataCount, count);
}

void StdPageTest::ReadLocksAndWriteOpensAllFields() {
    OpenStdPage p;
    p.FillDataFields("7");
    p.Radio(1025)->click();
    QCOMPARE(p.EditableMask(), QString("0000000000"));
    QVERIFY(p.DataFieldsEmpty());
    QTest::keyClicks(p.Edit(1032), "2");
    QCOMPARE(p.EditableMask(), QString("0000000000"));
    // Write opens all ten whatever the count says, until the count changes again.
    p.Radio(1026)->click();
    QCOMPARE(p.EditableMask(), QString("1111111111"));
    QTest::keyClicks(p.Edit(1032), "\b");
    QTest::keyClicks(p.Edit(1032), "1");
    QCOMPARE(p.EditableMask(), QString("1100000000"));
}

void StdPageTest::ClearAndRefillEmptiesEverythingAndZeroesCount() {
    Window w;
    CStdProtocolPage& page = w.dlg->StdPage();
    auto edit = [&](int id) { return w.Find<QLineEdit>(&page, id); };
    edit(1017)->setText("1");
    edit(1020)->setText("1");
    edit(1031)->setText("0100");
    QTest::keyClicks(edit(1032), "2");
    for (int i = 0; i < 10; ++i)
        edit(1033 + i)->setText("5");
    edit(1044)->setText("700");
    w.Find<QRadioButton>(&page, 1029)->click();
    w.Find<QPushButton>(&page, 1008)->click();
    for (int id = 1017; id <= 1042; ++id)
        if (QLineEdit* field = edit(id)) {
            QVERIFY2(field->text().isEmpty(), qPrintable(field->objectName()));
            QVERIFY(!field->isReadOnly());
        }
    QCOMPARE(w.state.m_nDataCount, 0);
    QCOMPARE(edit(1044)->text(), QString("700"));
    QVERIFY(w.Find<QRadioButton>(&page, 1029)->isChecked());

    // The count is reset also when its field was empty already.
    w.state.m_nDataCount = 4;
    w.Find<QPushButton>(&page, 1008)->click();
    QCOMPARE(w.state.m_nDataCount, 0);
    QVERIFY(w.boxes.shown.empty());
}

void StdPageTest::ClearAndRefillRefusedDuringCyclicSending() {
    Window w;
    CStdProtocolPage& page = w.dlg->StdPage();
    w.Find<QLineEdit>(&page, 1017)->setText("1");
    w.state.m_bStdCyclic = true;
    w.Find<QPushButton>(&page, 1008)->click();
    QCOMPARE(w.boxes.Texts(), QStringList{"循环发送执行过程中不可清空设定参数值"});
    QCOMPARE(w.boxes.shown[0].caption, QString("错误提示"));
    QCOMPARE(w.Find<QLineEdit>(&page, 1017)->text(), QString("1"));
    w.state.m_bStdCyclic = false;
}

void StdPageTest::ClearDisplaysDiscardsResponseInProgress() {
    Window w;
    CStdProtocolPage& page = w.dlg->StdPage();
    page.SetReceiveDisplayText("02 \r\n");
    page.SetSendDisplayText("02 30 ");
    w.state.m_strStdRxText = "02 30 ";
    w.state.m_strModbusRxText = "01 ";
    w.Find<QPushButton>(&page, 1019)->click();
    QCOMPARE(page.ReceiveDisplayText(), std::string());
    QVERIFY(w.Find<QPlainTextEdit>(&page, 1086)->toPlainText().isEmpty());
    QVERIFY(w.state.m_strStdRxText.empty());
    QCOMPARE(w.state.m_strModbusRxText, std::string("01 "));
}

void StdPageTest::ReceiveDisplayKeepsWindowsLineEnds() {
    Window w;
    CStdProtocolPage& page = w.dlg->StdPage();
    QCOMPARE(page.ReceiveDisplayLineCount(), 1);
    page.SetReceiveDisplayText("02 30 \r\n03 0d \r\n");
    QCOMPARE(page.ReceiveDisplayText(), std::string("02 30 \r\n03 0d \r\n"));
    QCOMPARE(page.ReceiveDisplayLineCount(), 3);
    QVERIFY(!w.Find<QPlainTextEdit>(&page, 1012)->toPlainText().contains('\r'));
}

void StdPageTest::TabMovesOnFromTheDisplays_data() {
    QTest::addColumn<int>("display");
    QTest::addColumn<int>("next");
    QTest::newRow("receive display") << 1012 << 1086;
    QTest::newRow("send display") << 1086 << 1019;
}

void StdPageTest::TabMovesOnFromTheDisplays() {
    QFETCH(int, display);
    QFETCH(int, next);
    Window w;
    w.dlg->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.dlg.get()));
    w.dlg->OnTabChanged(1);
    auto* edit = w.Find<QPlainTextEdit>(&w.dlg->StdPage(), display);
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_Tab);
    QVERIFY(edit->toPlainText().isEmpty());
    QCOMPARE(QApplication::focusWidget(), w.Find<QWidget>(&w.dlg->StdPage(), next));
}

// Every caption or counter that changes while the program runs is announced as it is shown.
void StdPageTest::ChangingCaptionsAndCountersAreAnnouncedAsShown() {
    OpenStdPage p;
    QVERIFY(p.ok);
    QLabel* sent = p.w.Main<QLabel>(1087);
    QLabel* received = p.w.Main<QLabel>(1088);
    const auto check = [&](const QString& send, const QString& sentText, const QString& receivedText) {
        QCOMPARE(p.Send()->text(), send);
        QCOMPARE(Announced(p.Send()), WithoutMnemonic(send));
        QCOMPARE(sent->text(), sentText);
        QCOMPARE(Announced(sent), sentText);
        QCOMPARE(received->text(), receivedText);
        QCOMPARE(Announced(received), receivedText);
    };
    check("发 送(&S)", "发送计数:0", "接收计数:0");
    p.ComposeRead();
    p.Send()->click();
    QCOMPARE(p.controller.ReadUntil(0x0D), kReadFrame);
    p.controller.Write(
        {0x02, 0x30, 0x31, 0x31, 0x52, 0x30, 0x30, 0x2C, 0x30, 0x30, 0x36, 0x34, 0x03, 0x30, 0x30, 0x0D});
    QVERIFY(WaitFor([&] { return p.w.state.m_nReceiveCount == 1; }));
    check("发 送(&S)", "发送计数:1", "接收计数:1");
    p.StartCyclic("9999");
    check("取消循环发送", "发送计数:1", "接收计数:1");
    p.Send()->click();
    check("发 送", "发送计数:1", "接收计数:1");
    p.w.Main<QPushButton>(1041)->click();
    check("发 送", "发送计数:0", "接收计数:0");
}

// A tick that finds the port without a device (lost, or lost to a failed re-open) stops cyclic sending as
// an error does, rather than counting a frame that goes nowhere.
void StdPageTest::TickWithoutDeviceStopsCyclicWithoutCounting() {
    OpenStdPage p;
    QVERIFY(p.ok);
    p.ComposeRead();
    p.StartCyclic("9999");
    p.w.dlg->SetSendIndicatorLit(false);
    p.w.state.m_Port.ClosePort(); // the device goes; the page is not told
    QVERIFY(WaitFor([&] { return !p.w.state.m_Port.HoldsDevice(); }));
    QVERIFY(p.w.state.m_bPortOpen);
    p.page.OnTimer(CStdProtocolPage::kCyclicTimerId);
    QCOMPARE(p.w.state.m_nSendCount, 0);
    QCOMPARE(p.w.IconOf(p.w.Main<QLabel>(1062)), 155);
    QVERIFY(!p.w.state.m_bStdCyclic);
    QVERIFY(!p.Timer()->isActive());
    QVERIFY(!p.Cyclic()->isChecked());
    QCOMPARE(Announced(p.Send()), QString("发 送"));
    QVERIFY(p.w.boxes.shown.empty());
}

QTEST_MAIN(StdPageTest)
#include "std_page_test.moc"
