// What the two command pages do alike, each case a row for either page: the strip with the cyclic period,
// the check box and Send in its first state; the order of Send's refusals; the cyclic period's range;
// a read request sent and answered over a pseudo-terminal; cyclic sending and the ways it stops (Send
// again, the check box, a receiver error, a field error, a lost device); clearing refused while sending
// cyclically; emptying the displays; the displays' line ends and Tab; captions and counters announced.
#include "ui_test_support.h"

#include <QPlainTextEdit>

#include <utility>

namespace {

// What tells the two command pages apart here: where their controls are and what they send and receive.
struct PageKind {
    const char* name;
    int tab; // the page's tab in the main window
    QWidget& (*page)(CTesterDlg& dlg);
    ICommandPage& (*commands)(CTesterDlg& dlg); // the same page, as the protocol code sees it
    void (*onTimer)(CTesterDlg& dlg, int id);
    int cyclicTimerId;
    int protocol;      // the page's protocol on the port page
    int otherProtocol; // the other page's
    bool SharedState::*cyclic;
    bool SharedState::*otherCyclic;
    std::string SharedState::*rxText;
    std::string SharedState::*otherRxText;
    QString otherCyclicText; // Send's refusal while the other page sends cyclically
    MessageOwner owner;
    QString receiverCaption; // the caption of the receiver's error boxes
    // The controls of the command column.
    int receiveDisplay, sendDisplay, clearDisplays, period, cyclicBox, send;
    int clearFields; // "清空并重新输入"
    int address;     // the instrument address field
    int firstData;   // data field 1
    // A read of one value from instrument 1: the fields typed, then the radio button clicked, if any.
    std::vector<std::pair<int, QString>> readFields;
    int readRadio;
    std::vector<std::uint8_t> readRequest;
    QString readRequestShown;               // in the send display
    std::vector<std::uint8_t> readResponse; // the value 100
    QString readResponseShown;              // in the receive display
    std::vector<std::uint8_t> otherAddressResponse;
    // A field that a tick finds wrong, what is typed there and the box that says so.
    int badField;
    QString badText;
    QString badFieldMessage;
};

const PageKind kKinds[] = {
    {
        .name = "std",
        .tab = 1,
        .page = [](CTesterDlg& dlg) -> QWidget& { return dlg.StdPage(); },
        .commands = [](CTesterDlg& dlg) -> ICommandPage& { return dlg.StdPage(); },
        .onTimer = [](CTesterDlg& dlg, int id) { dlg.StdPage().OnTimer(id); },
        .cyclicTimerId = CStdProtocolPage::kCyclicTimerId,
        .protocol = 1071,
        .otherProtocol = 1072,
        .cyclic = &SharedState::m_bStdCyclic,
        .otherCyclic = &SharedState::m_bModbusCyclic,
        .rxText = &SharedState::m_strStdRxText,
        .otherRxText = &SharedState::m_strModbusRxText,
        .otherCyclicText = "请先关闭Modbus RTU通信循发送程序",
        .owner = MessageOwner::StdPage,
        .receiverCaption = "错误!",
        .receiveDisplay = 1012,
        .sendDisplay = 1086,
        .clearDisplays = 1019,
        .period = 1044,
        .cyclicBox = 1068,
        .send = 1013,
        .clearFields = 1008,
        .address = 1017,
        .firstData = 1033,
        .readFields = {{1017, "1"}, {1020, "1"}, {1031, "0100"}, {1032, "0"}},
        .readRadio = 1025,
        .readRequest = {0x02, 0x30, 0x31, 0x31, 0x52, 0x30, 0x31, 0x30, 0x30, 0x30, 0x03, 0x44, 0x41, 0x0D},
        .readRequestShown = "02 30 31 31 52 30 31 30 30 30 03 44 41 0d ",
        // STX, address 01, sub address 1, R, code 00, separator, value 0064, ETX, block check, CR.
        .readResponse = {0x02, 0x30, 0x31, 0x31, 0x52, 0x30, 0x30, 0x2C, 0x30, 0x30, 0x36, 0x34, 0x03, 0x30,
                         0x30, 0x0D},
        .readResponseShown = "02 30 31 31 52 30 30 2c 30 30 36 34 03 30 30 0d \n",
        // The same from address 02.
        .otherAddressResponse = {0x02, 0x30, 0x32, 0x31, 0x52, 0x30, 0x30, 0x2C, 0x30, 0x30, 0x36, 0x34, 0x03,
                                 0x30, 0x30, 0x0D},
        .badField = 1017,
        .badText = "x",
        .badFieldMessage = "仪表地址错误，请重新输入",
    },
    {
        .name = "modbus",
        .tab = 2,
        .page = [](CTesterDlg& dlg) -> QWidget& { return dlg.ModbusPage(); },
        .commands = [](CTesterDlg& dlg) -> ICommandPage& { return dlg.ModbusPage(); },
        .onTimer = [](CTesterDlg& dlg, int id) { dlg.ModbusPage().OnTimer(id); },
        .cyclicTimerId = CModbusPage::kCyclicTimerId,
        .protocol = 1072,
        .otherProtocol = 1071,
        .cyclic = &SharedState::m_bModbusCyclic,
        .otherCyclic = &SharedState::m_bStdCyclic,
        .rxText = &SharedState::m_strModbusRxText,
        .otherRxText = &SharedState::m_strStdRxText,
        .otherCyclicText = "请先关闭KESTRAVON协议循发送程序",
        .owner = MessageOwner::ModbusPage,
        .receiverCaption = "错误提示",
        .receiveDisplay = 1017,
        .sendDisplay = 1089,
        .clearDisplays = 1079,
        .period = 1082,
        .cyclicBox = 1083,
        .send = 1008,
        .clearFields = 1075,
        .address = 1018,
        .firstData = 1052,
        // Function 03, one register from address 0000.
        .readFields = {{1018, "1"}, {1021, "03"}, {1049, "0000"}, {1061, "1"}},
        .readRadio = 0,
        .readRequest = {0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A},
        .readRequestShown = "01 03 00 00 00 01 84 0A ",
        .readResponse = {0x01, 0x03, 0x02, 0x00, 0x64, 0xB9, 0xAF},
        .readResponseShown = "01 03 02 00 64 b9 af \n",
        // The same from address 02 (the CRC is never looked at).
        .otherAddressResponse = {0x02, 0x03, 0x02, 0x00, 0x64, 0xB9, 0xAF},
        .badField = 1049,
        .badText = "00G0",
        .badFieldMessage = "输入的数据地址格式错误,请重新输入",
    },
};

// A column "kind" in the current data table, and the rows' kind.
void AddKindColumn() {
    QTest::addColumn<int>("kind");
}
QTestData& NewRow(int kind, const char* tag) {
    return QTest::newRow(qPrintable(QString("%1: %2").arg(kKinds[kind].name, tag))) << kind;
}
// One row for each page, when a case has no other columns.
void OneRowEach() {
    AddKindColumn();
    for (int kind = 0; kind < 2; ++kind)
        QTest::newRow(kKinds[kind].name) << kind;
}
const PageKind& CurrentKind() {
    QFETCH(int, kind);
    return kKinds[kind];
}

// The main window on the page of the current row; with `open`, COM1 open on a controller with the
// page's protocol chosen, as the technician has it before sending.
struct PageRig {
    const PageKind& kind = CurrentKind();
    std::unique_ptr<PtyController> controller;
    Window w;
    QWidget& page = kind.page(*w.dlg);
    ICommandPage& commands = kind.commands(*w.dlg);
    bool ok = false;

    explicit PageRig(bool open = true) {
        if (!open)
            return;
        controller = std::make_unique<PtyController>();
        if (QRadioButton* protocol = w.Find<QRadioButton>(&w.dlg->PortPage(), kind.protocol);
            !protocol->isChecked())
            protocol->click();
        ok = controller->IsOpen() && w.OpenPortByButton();
    }
    QLineEdit* Edit(int id) const { return w.Find<QLineEdit>(&page, id); }
    QCheckBox* Cyclic() const { return w.Find<QCheckBox>(&page, kind.cyclicBox); }
    QPushButton* Send() const { return w.Find<QPushButton>(&page, kind.send); }
    QTimer* Timer() const { return page.findChild<QTimer*>("cyclicTimer"); }
    QPlainTextEdit* Display(int id) const { return w.Find<QPlainTextEdit>(&page, id); }
    bool& IsCyclic() { return w.state.*kind.cyclic; }
    bool& IsOtherCyclic() { return w.state.*kind.otherCyclic; }
    void Tick(int id) const { kind.onTimer(*w.dlg, id); }
    void Tick() const { Tick(kind.cyclicTimerId); }

    void ComposeRead() const {
        for (const auto& [id, text] : kind.readFields)
            Edit(id)->setText(text);
        if (kind.readRadio != 0)
            w.Find<QRadioButton>(&page, kind.readRadio)->click();
    }
    void StartCyclic(const QString& period) const {
        Edit(kind.period)->setText(period);
        Cyclic()->click();
        Send()->click();
    }
    std::vector<std::uint8_t> ReadRequestAtController() const {
        return controller->ReadUntil(kind.readRequest.back());
    }
    // Sends the read and answers it with the value 100; true when the page took the response.
    bool ReadAnswered() {
        ComposeRead();
        Send()->click();
        if (ReadRequestAtController() != kind.readRequest)
            return false;
        controller->Write(kind.readResponse);
        return WaitFor([&] { return w.state.m_nReceiveCount == 1; });
    }
};

} // namespace

class CommandPageTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { PointAllPortsNowhere(); }
    void CyclicStripStartsWithPeriod1000AndFirstCaption_data() { OneRowEach(); }
    void CyclicStripStartsWithPeriod1000AndFirstCaption();
    void SendRefusalsComeInOrder_data();
    void SendRefusalsComeInOrder();
    void CyclicPeriodMustLieFrom200To9999_data();
    void CyclicPeriodMustLieFrom200To9999();
    void ReadRequestGoesOutAndValueComesBack_data() { OneRowEach(); }
    void ReadRequestGoesOutAndValueComesBack();
    void CyclicSendsFirstFrameWithFirstTick_data() { OneRowEach(); }
    void CyclicSendsFirstFrameWithFirstTick();
    void SendAgainStopsCyclicLeavingBoxChecked_data() { OneRowEach(); }
    void SendAgainStopsCyclicLeavingBoxChecked();
    void UncheckingStopsCyclicAndCheckingStartsNothing_data() { OneRowEach(); }
    void UncheckingStopsCyclicAndCheckingStartsNothing();
    void TickFindingRxErrorStopsAndUnchecks_data() { OneRowEach(); }
    void TickFindingRxErrorStopsAndUnchecks();
    void TickDuringReceiverErrorBoxStopsSending_data() { OneRowEach(); }
    void TickDuringReceiverErrorBoxStopsSending();
    void FieldErrorDuringTickStopsBeforeItsMessage_data() { OneRowEach(); }
    void FieldErrorDuringTickStopsBeforeItsMessage();
    void TickWithoutDeviceStopsCyclicWithoutCounting_data() { OneRowEach(); }
    void TickWithoutDeviceStopsCyclicWithoutCounting();
    void ClearAndRefillRefusedDuringCyclicSending_data() { OneRowEach(); }
    void ClearAndRefillRefusedDuringCyclicSending();
    void ClearDisplaysDiscardsResponseInProgress_data() { OneRowEach(); }
    void ClearDisplaysDiscardsResponseInProgress();
    void ReceiveDisplayKeepsWindowsLineEnds_data() { OneRowEach(); }
    void ReceiveDisplayKeepsWindowsLineEnds();
    void TabMovesOnFromTheDisplays_data();
    void TabMovesOnFromTheDisplays();
    void ChangingCaptionsAndCountersAreAnnouncedAsShown_data() { OneRowEach(); }
    void ChangingCaptionsAndCountersAreAnnouncedAsShown();
};

void CommandPageTest::CyclicStripStartsWithPeriod1000AndFirstCaption() {
    PageRig p(false);
    QCOMPARE(p.Edit(p.kind.period)->text(), QString("1000"));
    QVERIFY(!p.Cyclic()->isChecked());
    QCOMPARE(p.Send()->text(), QString("发 送(&S)"));
}

void CommandPageTest::SendRefusalsComeInOrder_data() {
    AddKindColumn();
    QTest::addColumn<bool>("device");
    QTest::addColumn<bool>("otherCyclic");
    QTest::addColumn<bool>("otherChosen");
    QTest::addColumn<QString>("period");
    QTest::addColumn<QString>("text"); // empty: the other page's refusal
    QTest::addColumn<QString>("caption");
    for (int kind = 0; kind < 2; ++kind) {
        const char* period = kind == 0 ? "199" : "150";
        // Without a device every later check would refuse too; only the first is made.
        NewRow(kind, "no device") << false << true << true << period << "串口没有打开"
                                  << "错误提示";
        NewRow(kind, "other page's cyclic running")
            << true << true << true << period << QString() << "错误提示";
        NewRow(kind, "other protocol chosen") << true << false << true << period << "协议选择错误"
                                              << "错误提示";
        NewRow(kind, "period out of range") << true << false << false << period << "周期范围:200 - 9999"
                                            << "周期错误提示";
    }
}

void CommandPageTest::SendRefusalsComeInOrder() {
    QFETCH(bool, device);
    QFETCH(bool, otherCyclic);
    QFETCH(bool, otherChosen);
    QFETCH(QString, period);
    QFETCH(QString, text);
    QFETCH(QString, caption);
    PageRig p(device);
    QVERIFY(!device || p.ok);
    p.IsOtherCyclic() = otherCyclic;
    if (otherChosen)
        p.w.Find<QRadioButton>(&p.w.dlg->PortPage(), p.kind.otherProtocol)->setChecked(true);
    p.ComposeRead();
    p.StartCyclic(period);
    QCOMPARE(p.w.boxes.Texts(), QStringList{text.isEmpty() ? p.kind.otherCyclicText : text});
    QCOMPARE(p.w.boxes.shown[0].caption, caption);
    QCOMPARE(p.w.boxes.shown[0].icon, MessageIcon::Error);
    QCOMPARE(p.w.boxes.shown[0].owner, p.kind.owner);
    QVERIFY(!p.IsCyclic());
    QVERIFY(!p.Timer()->isActive());
    QCOMPARE(p.Send()->text(), QString("发 送(&S)"));
    QCOMPARE(p.w.state.m_nSendCount, 0);
    p.IsOtherCyclic() = false;
}

void CommandPageTest::CyclicPeriodMustLieFrom200To9999_data() {
    AddKindColumn();
    QTest::addColumn<QString>("period");
    QTest::addColumn<int>("started"); // the timer's period, 0 when refused
    struct Period {
        const char* tag;
        const char* text;
        int started;
    };
    const Period periods[] = {{"150", "150", 0},       {"199", "199", 0},
                              {"200", "200", 200},     {"9999", "9999", 9999},
                              {"10000", "10000", 0},   {"500ms", "500ms", 500},
                              {"800ms", "800ms", 800}, {"leading blanks", "  300", 300},
                              {"letters", "abc", 0},   {"empty", "", 0},
                              {"zero", "0", 0}};
    for (int kind = 0; kind < 2; ++kind)
        for (const Period& period : periods)
            NewRow(kind, period.tag) << QString(period.text) << period.started;
}

void CommandPageTest::CyclicPeriodMustLieFrom200To9999() {
    QFETCH(QString, period);
    QFETCH(int, started);
    PageRig p;
    QVERIFY(p.ok);
    p.ComposeRead();
    p.StartCyclic(period);
    QCOMPARE(p.IsCyclic(), started != 0);
    QCOMPARE(p.Timer()->isActive(), started != 0);
    if (started) {
        QCOMPARE(p.Timer()->interval(), started);
        QCOMPARE(p.Send()->text(), QString("取消循环发送"));
        QVERIFY(p.w.boxes.shown.empty());
    } else {
        QCOMPARE(p.w.boxes.Texts(), QStringList{"周期范围:200 - 9999"});
        QCOMPARE(p.w.boxes.shown[0].caption, QString("周期错误提示"));
    }
    // Nothing goes out at once either way.
    QCOMPARE(p.w.state.m_nSendCount, 0);
    p.Cyclic()->click();
}

void CommandPageTest::ReadRequestGoesOutAndValueComesBack() {
    PageRig p;
    QVERIFY(p.ok);
    p.ComposeRead();
    p.Send()->click();
    QCOMPARE(p.ReadRequestAtController(), p.kind.readRequest);
    p.w.BringViewsUpToDate();
    QCOMPARE(p.Display(p.kind.sendDisplay)->toPlainText(), p.kind.readRequestShown);
    QCOMPARE(p.w.Main<QLabel>(1087)->text(), QString("发送计数:1"));
    QVERIFY(p.w.boxes.shown.empty());
    p.controller->Write(p.kind.readResponse);
    QVERIFY(WaitFor([&] { return p.w.state.m_nReceiveCount == 1; }));
    QVERIFY(p.w.boxes.shown.empty());
    p.w.BringViewsUpToDate();
    QCOMPARE(p.Edit(p.kind.firstData)->text(), QString("100"));
    QCOMPARE(p.w.Main<QLabel>(1088)->text(), QString("接收计数:1"));
    QCOMPARE(p.Display(p.kind.receiveDisplay)->toPlainText(), p.kind.readResponseShown);
}

void CommandPageTest::CyclicSendsFirstFrameWithFirstTick() {
    PageRig p;
    QVERIFY(p.ok);
    p.ComposeRead();
    p.StartCyclic("200");
    // The first frame follows one period later.
    QCOMPARE(p.w.state.m_nSendCount, 0);
    QCOMPARE(p.ReadRequestAtController(), p.kind.readRequest);
    QCOMPARE(p.ReadRequestAtController(), p.kind.readRequest);
    QVERIFY(p.w.state.m_nSendCount >= 2);
    p.Send()->click();
}

void CommandPageTest::SendAgainStopsCyclicLeavingBoxChecked() {
    PageRig p;
    QVERIFY(p.ok);
    p.ComposeRead();
    p.StartCyclic("300");
    QVERIFY(p.IsCyclic());
    p.Send()->click();
    QVERIFY(!p.IsCyclic());
    QVERIFY(!p.Timer()->isActive());
    QVERIFY(p.Cyclic()->isChecked());
    // The mnemonic is gone for good once a cyclic run has been.
    QCOMPARE(p.Send()->text(), QString("发 送"));
    // The next Send starts again, with the period then in the field.
    p.Edit(p.kind.period)->setText("400");
    p.Send()->click();
    QVERIFY(p.IsCyclic());
    QCOMPARE(p.Timer()->interval(), 400);
    p.Send()->click();
}

void CommandPageTest::UncheckingStopsCyclicAndCheckingStartsNothing() {
    PageRig p;
    QVERIFY(p.ok);
    p.ComposeRead();
    p.StartCyclic("300");
    p.Cyclic()->click();
    QVERIFY(!p.Cyclic()->isChecked());
    QVERIFY(!p.IsCyclic());
    QVERIFY(!p.Timer()->isActive());
    QCOMPARE(p.Send()->text(), QString("发 送"));
    p.Cyclic()->click();
    QVERIFY(p.Cyclic()->isChecked());
    QVERIFY(!p.IsCyclic());
    QVERIFY(!p.Timer()->isActive());
    // Send starts it again.
    p.Send()->click();
    QVERIFY(p.IsCyclic());
    p.Send()->click();
}

void CommandPageTest::TickFindingRxErrorStopsAndUnchecks() {
    PageRig p;
    QVERIFY(p.ok);
    p.ComposeRead();
    p.StartCyclic("9999");
    p.Tick(2); // not the cyclic timer: ignored
    QCOMPARE(p.w.state.m_nSendCount, 0);
    p.w.state.m_nRxError = 3;
    p.Tick();
    QCOMPARE(p.w.state.m_nRxError, 0);
    QVERIFY(!p.Cyclic()->isChecked());
    QVERIFY(!p.IsCyclic());
    QVERIFY(!p.Timer()->isActive());
    QCOMPARE(p.Send()->text(), QString("发 送"));
    QCOMPARE(p.w.state.m_nSendCount, 0);
}

void CommandPageTest::TickDuringReceiverErrorBoxStopsSending() {
    PageRig p;
    QVERIFY(p.ok);
    bool stoppedWhileOpen = false;
    p.w.boxes.onShow = [&](const ShownBox& box) {
        if (box.caption == p.kind.receiverCaption)
            stoppedWhileOpen = WaitFor([&] { return !p.IsCyclic(); });
    };
    p.ComposeRead();
    p.StartCyclic("200");
    QCOMPARE(p.ReadRequestAtController(), p.kind.readRequest);
    // A response from the wrong instrument.
    p.controller->Write(p.kind.otherAddressResponse);
    QVERIFY(WaitFor([&] { return !p.w.boxes.shown.empty(); }));
    QCOMPARE(p.w.boxes.shown[0].owner, MessageOwner::None);
    QVERIFY(stoppedWhileOpen);
    QVERIFY(!p.Cyclic()->isChecked());
    QVERIFY(!p.Timer()->isActive());
}

void CommandPageTest::FieldErrorDuringTickStopsBeforeItsMessage() {
    PageRig p;
    QVERIFY(p.ok);
    p.ComposeRead();
    p.StartCyclic("9999");
    p.Edit(p.kind.badField)->setText(p.kind.badText);
    bool stoppedBefore = false;
    p.w.boxes.onShow = [&](const ShownBox&) {
        stoppedBefore = !p.IsCyclic() && !p.Cyclic()->isChecked() && !p.Timer()->isActive() &&
                        p.Send()->isEnabled() && p.Send()->text() == "发 送";
    };
    p.Tick();
    QCOMPARE(p.w.boxes.Texts(), QStringList{p.kind.badFieldMessage});
    QCOMPARE(p.w.boxes.shown[0].owner, p.kind.owner);
    QVERIFY(stoppedBefore);
}

// A tick that finds the port without a device (lost, or lost to a failed re-open) stops cyclic sending as
// an error does, rather than counting a frame that goes nowhere.
void CommandPageTest::TickWithoutDeviceStopsCyclicWithoutCounting() {
    PageRig p;
    QVERIFY(p.ok);
    p.ComposeRead();
    p.StartCyclic("9999");
    p.w.dlg->SetSendIndicatorLit(false);
    p.w.state.m_Port.ClosePort(); // the device goes; the page is not told
    QVERIFY(WaitFor([&] { return !p.w.state.m_Port.HoldsDevice(); }));
    QVERIFY(p.w.state.m_bPortOpen);
    p.Tick();
    QCOMPARE(p.w.state.m_nSendCount, 0);
    QCOMPARE(p.w.IconOf(p.w.Main<QLabel>(1062)), 155);
    QVERIFY(!p.IsCyclic());
    QVERIFY(!p.Timer()->isActive());
    QVERIFY(!p.Cyclic()->isChecked());
    QCOMPARE(Announced(p.Send()), QString("发 送"));
    QVERIFY(p.w.boxes.shown.empty());
}

void CommandPageTest::ClearAndRefillRefusedDuringCyclicSending() {
    PageRig p(false);
    p.Edit(p.kind.address)->setText("1");
    p.IsCyclic() = true;
    p.w.Find<QPushButton>(&p.page, p.kind.clearFields)->click();
    QCOMPARE(p.w.boxes.Texts(), QStringList{"循环发送执行过程中不可清空设定参数值"});
    QCOMPARE(p.w.boxes.shown[0].caption, QString("错误提示"));
    QCOMPARE(p.Edit(p.kind.address)->text(), QString("1"));
    p.IsCyclic() = false;
}

void CommandPageTest::ClearDisplaysDiscardsResponseInProgress() {
    PageRig p(false);
    p.commands.SetReceiveDisplayText("02 \r\n");
    p.commands.SetSendDisplayText("02 30 ");
    p.w.state.*p.kind.rxText = "02 30 ";
    p.w.state.*p.kind.otherRxText = "01 ";
    p.w.Find<QPushButton>(&p.page, p.kind.clearDisplays)->click();
    QCOMPARE(p.commands.ReceiveDisplayText(), std::string());
    QVERIFY(p.Display(p.kind.sendDisplay)->toPlainText().isEmpty());
    QVERIFY((p.w.state.*p.kind.rxText).empty());
    QCOMPARE(p.w.state.*p.kind.otherRxText, std::string("01 "));
}

void CommandPageTest::ReceiveDisplayKeepsWindowsLineEnds() {
    PageRig p(false);
    ICommandPage& page = p.commands;
    QCOMPARE(page.ReceiveDisplayLineCount(), 1);
    page.SetReceiveDisplayText("02 30 \r\n03 0d \r\n");
    QCOMPARE(page.ReceiveDisplayText(), std::string("02 30 \r\n03 0d \r\n"));
    QCOMPARE(page.ReceiveDisplayLineCount(), 3);
    QVERIFY(!p.Display(p.kind.receiveDisplay)->toPlainText().contains('\r'));
}

void CommandPageTest::TabMovesOnFromTheDisplays_data() {
    AddKindColumn();
    QTest::addColumn<bool>("fromReceive");
    for (int kind = 0; kind < 2; ++kind) {
        NewRow(kind, "receive display") << true;
        NewRow(kind, "send display") << false;
    }
}

void CommandPageTest::TabMovesOnFromTheDisplays() {
    QFETCH(bool, fromReceive);
    PageRig p(false);
    const int display = fromReceive ? p.kind.receiveDisplay : p.kind.sendDisplay;
    const int next = fromReceive ? p.kind.sendDisplay : p.kind.clearDisplays;
    p.w.dlg->show();
    QVERIFY(QTest::qWaitForWindowExposed(p.w.dlg.get()));
    p.w.dlg->OnTabChanged(p.kind.tab);
    QPlainTextEdit* edit = p.Display(display);
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_Tab);
    QVERIFY(edit->toPlainText().isEmpty());
    QCOMPARE(QApplication::focusWidget(), p.w.Find<QWidget>(&p.page, next));
}

// Every caption or counter that changes while the program runs is announced as it is shown.
void CommandPageTest::ChangingCaptionsAndCountersAreAnnouncedAsShown() {
    PageRig p;
    QVERIFY(p.ok);
    QLabel* sent = p.w.Main<QLabel>(1087);
    QLabel* received = p.w.Main<QLabel>(1088);
    const auto check = [&](const QString& send, const QString& sentText, const QString& receivedText) {
        p.w.BringViewsUpToDate();
        QCOMPARE(p.Send()->text(), send);
        QCOMPARE(Announced(p.Send()), WithoutMnemonic(send));
        QCOMPARE(sent->text(), sentText);
        QCOMPARE(Announced(sent), sentText);
        QCOMPARE(received->text(), receivedText);
        QCOMPARE(Announced(received), receivedText);
    };
    check("发 送(&S)", "发送计数:0", "接收计数:0");
    QVERIFY(p.ReadAnswered());
    check("发 送(&S)", "发送计数:1", "接收计数:1");
    p.StartCyclic("9999");
    check("取消循环发送", "发送计数:1", "接收计数:1");
    p.Send()->click();
    check("发 送", "发送计数:1", "接收计数:1");
    p.w.Main<QPushButton>(1041)->click();
    check("发 送", "发送计数:0", "接收计数:0");
}

QTEST_MAIN(CommandPageTest)
#include "command_page_test.moc"
