/*
 * Builds the page of serial line settings, opens and closes the port with them, and passes
 * received bytes to the receiver of the chosen protocol. The selection handlers write the choice
 * to m_nPort or m_line; OpenWithPageSettings reads these members and not the combos, so code that
 * changes one must change the other too. Opening and monitoring are two steps: StartMonitor is a
 * separate call after the open. m_state.m_bPortOpen decides whether the button opens or closes.
 * Create must have run before the controls are used, and SetProtocols before a byte arrives.
 */
#include "ui/port_page.h"

#include "core/exchange_record.h"
#include "core/ui_services.h"
#include "protocols/protocol_set.h"
#include "serial/baud_rates.h"
#include "serial/com_ports.h"
#include "serial/open_failure.h"
#include "ui/main_window_indicators.h"
#include "ui/network_port_dialog.h"
#include "ui/ui_support.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <cstdio>

namespace {

constexpr unsigned kWriteBufferSize = 512;
// Positions in the data bits combo, not numbers of bits: OnDataBitsSelected takes entry 0 as 7
// bits and anything else as 8.
constexpr int kDataBits7 = 0;
constexpr int kDataBits8 = 1;

constexpr int kIconPortClosed = 139;
constexpr int kIconPortOpen = 140;

const char* const kOpenCaption = "打开串口";
const char* const kCloseCaption = "关闭串口";

// The combo boxes have an edit field, as the originals do, but only a choice from the list counts.
// Qt would choose the entry whose name was typed into a combo's edit when Return is pressed there; here
// typing chooses nothing, so the key is kept from the combo.
class TypedChoiceBlocker : public QObject {
public:
    using QObject::QObject;

protected:
    // Returning true ends the event here, so the combo never sees the key; other events go on to
    // it as usual.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter)
                return true;
        }
        return QObject::eventFilter(watched, event);
    }
};

// NoInsert keeps typed text out of the list. The handlers use an entry's position as an index into
// the table it was filled from, so an added entry would have no counterpart there.
QComboBox* MakeCombo(QWidget* parent, const QStringList& entries) {
    auto* combo = new QComboBox(parent);
    combo->setEditable(true);
    combo->setInsertPolicy(QComboBox::NoInsert);
    combo->addItems(entries);
    // The combo hands its keys to its edit directly, past any filter on the edit.
    combo->installEventFilter(new TypedChoiceBlocker(combo));
    return combo;
}

// Keeps the order of `choices`: entry n of the combo is element n of the table, which the
// selection handlers and UseLine rely on.
template <class Choices> QStringList Entries(const Choices& choices) {
    QStringList entries;
    for (auto choice : choices)
        entries << QString::number(choice);
    return entries;
}

QString PortDeviceText(unsigned portnr) {
    return QString::fromStdString(CSerialPort::DeviceName(portnr));
}

} // namespace

// Makes no controls: the pointers to them stay null until Create has run.
CPortPage::CPortPage(AppState& state, IMessageBoxService& boxes, IMainWindowIndicators& mainWindow)
    : m_state(state), m_boxes(boxes), m_mainWindow(mainWindow) {}

CPortPage::~CPortPage() {
    // The port outlives this page, and its monitor thread hands bytes and boxes to it: the monitor must
    // have ended before the page goes. A stop request also ends the monitor's wait for a delivery.
    m_state.m_Port.ClosePort();
    // Only after ClosePort, which asks the monitor to stop; without that request there would be
    // nothing to end the wait.
    m_state.m_Port.WaitForRelease();
}

void CPortPage::Create(QWidget* parent) {
    setParent(parent);
    setObjectName("page129");
    const DialogUnits dlu(font());

    auto* settings = new QGroupBox("串口参数", this);
    NameControl(settings, "frameSerialSettings", "串口参数");
    auto* grid = new QGridLayout(settings);
    grid->setHorizontalSpacing(dlu.X(6));
    grid->setVerticalSpacing(dlu.Y(5));
    grid->setContentsMargins(dlu.X(10), dlu.Y(8), dlu.X(10), dlu.Y(8));

    QStringList portNames;
    // Entry n stands for port kFirstComPort + n; OnPortSelected, OnNetworkPort and UseLine convert
    // between the two in the same way.
    for (unsigned number = kFirstComPort; number <= kLastComPort; ++number)
        portNames << ToQ(ComPortName(number));
    m_pPortNumber = MakeCombo(settings, portNames);
    // Each entry's tooltip names the device it opens (on Linux set by KESTRAVON_COMn where given).
    for (int entry = 0; entry < m_pPortNumber->count(); ++entry)
        m_pPortNumber->setItemData(entry, PortDeviceText(static_cast<unsigned>(entry) + kFirstComPort),
                                   Qt::ToolTipRole);
    // The connection that keeps this tooltip current is made further down, and it fires only when
    // the index changes, so the first entry's device is set by hand.
    m_pPortNumber->setToolTip(m_pPortNumber->itemData(0, Qt::ToolTipRole).toString());
    m_pBaud = MakeCombo(settings, Entries(kBaudRates));
    QStringList parityNames;
    for (char parity : kParities)
        parityNames << ParityName(parity);
    m_pParity = MakeCombo(settings, parityNames);
    m_pDataBits = MakeCombo(settings, Entries(kDataBitsChoices));
    m_pStopBits = MakeCombo(settings, Entries(kStopBitsChoices));

    // Pairs each combo with its control id in the order of the rows. `labels` is matched by
    // position, so both arrays must be reordered together; data bits (1007) stand above stop bits
    // (1006).
    const std::array<std::pair<QComboBox*, int>, 5> combos = {{{m_pPortNumber, 1003},
                                                               {m_pBaud, 1004},
                                                               {m_pParity, 1005},
                                                               {m_pDataBits, 1007},
                                                               {m_pStopBits, 1006}}};
    const std::array<const char*, 5> labels = {"串口号:", "波特率:", "校  验:", "数据位:", "停止位:"};
    for (int row = 0; row < 5; ++row) {
        auto [combo, id] = combos[row];
        auto* label = new QLabel(labels[row], settings);
        label->setBuddy(combo);
        NameControl(label, QString("lbl%1").arg(id), labels[row]);
        NameControl(combo, id, labels[row]);
        combo->setMinimumWidth(dlu.X(64));
        grid->addWidget(label, row, 0);
        grid->addWidget(combo, row, 1);
    }

    // A device server's port may be named for the COMn chosen, for this run.
    auto* network = new QPushButton(CNetworkPortDialog::kCaption, settings);
    network->setAutoDefault(false);
    NameControl(network, "btnNetworkPort", CNetworkPortDialog::kCaption);
    grid->addWidget(network, 0, 2);
    connect(network, &QPushButton::clicked, this, &CPortPage::OnNetworkPort);

    m_pPortLamp = new QLabel(settings);
    m_pPortLamp->setFixedSize(32, 32);
    NameControl(m_pPortLamp, 1021, "串口指示灯");
    m_pOpenClose = new QPushButton(kOpenCaption, settings);
    m_pOpenClose->setAutoDefault(false);
    m_pOpenClose->setMinimumHeight(dlu.Y(16));
    NameControl(m_pOpenClose, 1008, kOpenCaption);
    grid->addWidget(m_pPortLamp, 5, 0, Qt::AlignCenter);
    grid->addWidget(m_pOpenClose, 5, 1);

    auto* protocol = new QGroupBox("通信协议", this);
    NameControl(protocol, 1070, "通信协议");
    auto* protocolColumn = new QVBoxLayout(protocol);
    protocolColumn->setContentsMargins(dlu.X(10), dlu.Y(8), dlu.X(10), dlu.Y(8));
    protocolColumn->setSpacing(dlu.Y(8));
    m_pStdProtocol = new QRadioButton("KESTRAVON Standard", protocol);
    NameControl(m_pStdProtocol, 1071, "KESTRAVON Standard");
    m_pModbusProtocol = new QRadioButton("MODBUS RTU", protocol);
    NameControl(m_pModbusProtocol, 1072, "MODBUS RTU");
    protocolColumn->addWidget(m_pStdProtocol);
    protocolColumn->addWidget(m_pModbusProtocol);
    protocolColumn->addStretch();

    auto* row = new QHBoxLayout;
    row->setSpacing(dlu.X(12));
    row->addWidget(settings);
    row->addWidget(protocol, 0, Qt::AlignTop);
    row->addStretch();
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(dlu.X(16), dlu.Y(10), dlu.X(16), dlu.Y(10));
    page->addLayout(row);
    page->addStretch();

    // The closed box shows the device of the entry chosen.
    connect(m_pPortNumber, &QComboBox::currentIndexChanged, this, [this](int index) {
        m_pPortNumber->setToolTip(m_pPortNumber->itemData(index, Qt::ToolTipRole).toString());
    });
    connect(m_pOpenClose, &QPushButton::clicked, this, &CPortPage::OnOpenClose);
    ConnectSelectionChange(m_pPortNumber, &CPortPage::OnPortSelected);
    ConnectSelectionChange(m_pBaud, &CPortPage::OnBaudSelected);
    ConnectSelectionChange(m_pParity, &CPortPage::OnParitySelected);
    ConnectSelectionChange(m_pDataBits, &CPortPage::OnDataBitsSelected);
    // Stop bits answer every confirmed choice, also of the entry already chosen.
    connect(m_pStopBits, &QComboBox::activated, this, &CPortPage::OnStopBitsSelected);
    // Connected to clicked, not toggled: setChecked in OnInitDialog and UseLine then changes the
    // choice without re-opening the port or touching the data bits. A click on the button already
    // checked does run the handler.
    connect(m_pStdProtocol, &QRadioButton::clicked, this, &CPortPage::OnStdProtocolClicked);
    connect(m_pModbusProtocol, &QRadioButton::clicked, this, &CPortPage::OnModbusProtocolClicked);

    // Last, because it sets entries, lamp and caption on the controls made above.
    OnInitDialog();
}

// QComboBox::activated comes for each choice by the user, also of the entry already shown. The
// index remembered in "chosenIndex" filters those out: with 2 remembered, choosing 2 does nothing,
// while choosing 3 stores 3 and runs the handler.
void CPortPage::ConnectSelectionChange(QComboBox* combo, void (CPortPage::*handler)(int)) {
    connect(combo, &QComboBox::activated, this, [this, combo, handler](int index) {
        if (index == combo->property("chosenIndex").toInt())
            return;
        // Stored before the handler runs, since the handler may choose another entry itself. Under
        // Modbus, picking 7 data bits stores 0 here, then OnDataBitsSelected puts back 1; storing
        // afterwards would leave 0 remembered, and the next pick of 7 would be ignored.
        combo->setProperty("chosenIndex", index);
        (this->*handler)(index);
    });
}

// setCurrentIndex does not emit activated, so no selection handler runs and the port is left
// alone; the caller sets the matching member itself.
void CPortPage::ChooseEntry(QComboBox* combo, int index) {
    combo->setCurrentIndex(index);
    combo->setProperty("chosenIndex", index);
}

void CPortPage::OnInitDialog() {
    m_helpTextFont = QFont("隶书", 13);

    ChooseEntry(m_pPortNumber, 0);
    ChooseEntry(m_pBaud, 2);
    ChooseEntry(m_pParity, 2);
    ChooseEntry(m_pDataBits, kDataBits7);
    ChooseEntry(m_pStopBits, 0);
    m_pStdProtocol->setChecked(true);

    m_nEventMask = EV_RXCHAR | EV_RXFLAG;
    m_nPort = kFirstComPort;
    // Not read from the combos: the defaults of LineSettings have to be the values that the
    // entries chosen above stand for, or the page would open another line than it shows.
    m_line = LineSettings{};
    m_hIconOpen = IconPixmap(kIconPortOpen);
    m_hIconClosed = IconPixmap(kIconPortClosed);
    ShowPortLamp(false);

    SetShownText(m_pOpenClose, kOpenCaption);
    m_state.m_bPortOpen = false;
}

bool CPortPage::IsStdProtocolChecked() const {
    return m_pStdProtocol->isChecked();
}
bool CPortPage::IsModbusChecked() const {
    return m_pModbusProtocol->isChecked();
}

QString CPortPage::PortName() const {
    return ToQ(ComPortName(m_nPort));
}

QString CPortPage::LineSettingsText() const {
    return ToQ(Line().RecordText());
}

// Fills port and protocol into a copy at the time of the call. In m_line itself these two are not
// kept up to date, so whoever needs the whole line must ask here.
LineSettings CPortPage::Line() const {
    LineSettings line = m_line;
    line.port = ComPortName(m_nPort);
    line.protocol = m_pModbusProtocol->isChecked() ? LineProtocol::Modbus : LineProtocol::Std;
    return line;
}

// Only opens: the caller starts the monitor and updates lamp, flag and caption. It is also called
// while the port is open, to apply changed settings.
bool CPortPage::OpenWithPageSettings() {
    return m_state.m_Port.OpenPort(this, m_nPort, m_line, m_nEventMask, kWriteBufferSize);
}

void CPortPage::ShowPortLamp(bool open) {
    m_pPortLamp->setPixmap(open ? m_hIconOpen : m_hIconClosed);
    m_pPortLamp->setProperty("iconId", open ? kIconPortOpen : kIconPortClosed);
}

// One button for both directions, chosen by m_bPortOpen. A refusal to close during cyclic sending
// leaves that flag set, which is how ClosePortFor recognises it.
void CPortPage::OnOpenClose() {
    if (m_state.m_bPortOpen) {
        if (m_state.m_bStdCyclic || m_state.m_bModbusCyclic) {
            m_boxes.ShowMessage(MessageOwner::PortPage, "请先关闭循环发送", "提示", MessageIcon::Information);
            return;
        }
        SetShownText(m_pOpenClose, kOpenCaption);
        m_state.m_Port.ClosePort();
        ShowPortLamp(false);
        // Cleared before PortClosed goes out, so that its receivers already find the port marked
        // closed.
        m_state.m_bPortOpen = false;
        emit PortClosed();
        return;
    }

    // The data bits follow the protocol: Modbus RTU always has 8.
    if (m_pModbusProtocol->isChecked()) {
        // Overrides whatever data bits were chosen before; member and combo are set together so
        // that the page shows what is opened.
        m_line.dataBits = 8;
        ChooseEntry(m_pDataBits, kDataBits8);
    } else {
        m_line.dataBits = 7;
        ChooseEntry(m_pDataBits, kDataBits7);
    }
    if (OpenWithPageSettings())
        ShowOpened();
    else
        ShowOpenFailure("错误!");
}

// Waits for the release even when the page already shows the port closed: neither the button nor a
// lost device waits for the monitor, so an earlier close may still be under way.
bool CPortPage::ClosePortFor() {
    if (m_state.m_bPortOpen)
        OnOpenClose();
    if (m_state.m_bPortOpen)
        return false;
    // The other user opens the device next: the monitor must have let go of it.
    m_state.m_Port.WaitForRelease();
    return true;
}

bool CPortPage::UseLine(unsigned portnr, const LineSettings& line) {
    if (!ClosePortFor())
        return false;
    // Finds the combo entry of a value. The value must be in the table: one that is missing gives
    // the table's size, which is the index of no entry.
    const auto indexOf = [](const auto& choices, auto value) {
        return static_cast<int>(std::find(choices.begin(), choices.end(), value) - choices.begin());
    };
    m_nPort = portnr;
    m_line.baud = line.baud;
    m_line.parity = line.parity;
    // Taken from the line as found, whereas OnOpenClose derives the data bits from the protocol.
    // Checking the radio button below does not change them either.
    m_line.dataBits = line.dataBits;
    m_line.stopBits = line.stopBits;
    // Reverses the conversion in OnPortSelected: if the first port is 1, port 3 is entry 2.
    // `portnr` must lie within the listed ports.
    ChooseEntry(m_pPortNumber, static_cast<int>(portnr - kFirstComPort));
    m_pPortNumber->setToolTip(m_pPortNumber->itemData(m_pPortNumber->currentIndex(), Qt::ToolTipRole).toString());
    ChooseEntry(m_pBaud, indexOf(kBaudRates, line.baud));
    ChooseEntry(m_pParity, indexOf(kParities, line.parity));
    ChooseEntry(m_pDataBits, indexOf(kDataBitsChoices, line.dataBits));
    ChooseEntry(m_pStopBits, indexOf(kStopBitsChoices, line.stopBits));
    (line.protocol == LineProtocol::Modbus ? m_pModbusProtocol : m_pStdProtocol)->setChecked(true);
    if (!OpenWithPageSettings()) {
        ShowOpenFailure("错误!");
        return false;
    }
    ShowOpened();
    return true;
}

// Gives the chosen COMn another device but neither closes nor opens the port. Cancelling the
// dialog changes nothing.
void CPortPage::OnNetworkPort() {
    const int entry = m_pPortNumber->currentIndex();
    const unsigned portnr = static_cast<unsigned>(entry) + kFirstComPort;
    CNetworkPortDialog dialog(portnr, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    CSerialPort::NameNetworkPort(portnr, dialog.Url().toStdString());
    // Asked for again after the naming, so that the entry shows the new device.
    m_pPortNumber->setItemData(entry, PortDeviceText(portnr), Qt::ToolTipRole);
    // Changing an entry's data does not change the current index, so the connection made in Create
    // does not refresh the closed box's tooltip.
    m_pPortNumber->setToolTip(PortDeviceText(portnr));
}

// Choosing a port opens it at once, also when none was open before. The data bits stay as they are
// in m_line, without the adjustment that OnOpenClose makes.
void CPortPage::OnPortSelected(int index) {
    if (m_state.m_Port.HoldsDevice())
        m_state.m_Port.ClosePort();
    // Sent before m_nPort changes, so that PortName still gives the port being left. m_bPortOpen
    // is still true at this moment; ShowOpened or ShowOpenFailure settles it below.
    if (m_state.m_bPortOpen)
        emit PortClosed();
    m_nPort = static_cast<unsigned>(index) + kFirstComPort;
    if (OpenWithPageSettings()) {
        ShowOpened();
    } else {
        ShowOpenFailure("错误");
        m_mainWindow.SetSendIndicatorLit(false);
    }
}

// Call only after a successful open. PortOpened comes last, when monitor, lamp, flag and caption
// already agree.
void CPortPage::ShowOpened() {
    m_state.m_Port.StartMonitor();
    ShowPortLamp(true);
    m_state.m_bPortOpen = true;
    SetShownText(m_pOpenClose, kCloseCaption);
    emit PortOpened();
}

// Emits no signal: a caller that had a port open must have sent PortClosed before.
void CPortPage::ShowOpenFailure(std::string_view caption) {
    // The page shows the port closed before the box says why.
    m_state.m_bPortOpen = false;
    SetShownText(m_pOpenClose, kOpenCaption);
    ShowPortLamp(false);
    m_boxes.ShowMessage(MessageOwner::PortPage, OpenFailureMessage(m_state.m_Port.LastOpenFailure()), caption,
                        MessageIcon::Error);
}

// Tries the open even while the page shows the port closed, so settings that cannot be opened are
// reported at once. The monitor starts and LineSettingsApplied goes out only if the port was open.
// On failure m_bPortOpen and the caption stay as they were, unlike in ShowOpenFailure.
void CPortPage::ReopenAfterSettingChange() {
    if (!OpenWithPageSettings()) {
        m_boxes.ShowMessage(MessageOwner::PortPage, "没有成功，请重试", kProgramTitle, MessageIcon::None);
        ShowPortLamp(false);
        return;
    }
    if (m_state.m_bPortOpen) {
        m_state.m_Port.StartMonitor();
        ShowPortLamp(true);
        emit LineSettingsApplied();
    } else {
        ShowPortLamp(false);
    }
}

void CPortPage::OnBaudSelected(int index) {
    // The index is the entry's position in the list filled from this same table; at() throws for
    // one outside it.
    m_line.baud = kBaudRates.at(static_cast<std::size_t>(index));
    ReopenAfterSettingChange();
}

void CPortPage::OnParitySelected(int index) {
    m_line.parity = kParities.at(static_cast<std::size_t>(index));
    ReopenAfterSettingChange();
}

void CPortPage::OnDataBitsSelected(int index) {
    if (index == kDataBits7 && m_pModbusProtocol->isChecked()) {
        // Put back before the box opens, so that the page already shows 8 behind it. The port is
        // then re-opened all the same, with 8 data bits.
        ChooseEntry(m_pDataBits, kDataBits8);
        m_boxes.ShowMessage(MessageOwner::PortPage, "MODBUS RTU协议数据位固定为8位", "错误提示",
                            MessageIcon::Error);
        m_line.dataBits = 8;
    } else {
        m_line.dataBits = index == kDataBits7 ? 7 : 8;
    }
    ReopenAfterSettingChange();
}

// Entry 0 is 1 stop bit, entry 1 is 2. Because the same entry counts again here, choosing it once
// more also re-opens the port.
void CPortPage::OnStopBitsSelected(int index) {
    m_line.stopBits = index == 0 ? 1 : 2;
    ReopenAfterSettingChange();
}

// Unlike a line setting, a protocol click tries no open while the port is closed, and a failure
// shows no box of its own. The callers set the data bits first, since the open reads them from
// m_line.
void CPortPage::ReopenForProtocol() {
    if (!m_state.m_bPortOpen)
        return;
    const bool reopened = OpenWithPageSettings();
    // The monitor is started either way: after a failed open it reports the missing device itself. The lamp
    // must not go on showing an open port that the re-open has lost; the flag stays, as after a failed
    // re-open for a line setting, so the next click on the button closes.
    m_state.m_Port.StartMonitor();
    if (!reopened)
        ShowPortLamp(false);
    else
        emit LineSettingsApplied();
}

void CPortPage::OnStdProtocolClicked() {
    m_line.dataBits = 7;
    ChooseEntry(m_pDataBits, kDataBits7);
    ReopenForProtocol();
}

void CPortPage::OnModbusProtocolClicked() {
    m_line.dataBits = 8;
    ChooseEntry(m_pDataBits, kDataBits8);
    ReopenForProtocol();
}

// The protocol is read anew for each byte, so after a click the next byte goes to the other
// receiver. m_pProtocols is used without a test and must have been set.
long CPortPage::OnPortRxChar(unsigned byte, unsigned /*portNumber*/) {
    m_mainWindow.SetReceiveIndicatorLit(true);
    const RxProtocol protocol = m_pStdProtocol->isChecked()      ? RxProtocol::Std
                                : m_pModbusProtocol->isChecked() ? RxProtocol::Modbus
                                                                 : RxProtocol::None;
    m_pProtocols->ReceiveByte(protocol, byte);
    return 0;
}

void CPortPage::OnPortLost() {
    // As after "关闭串口": the device is already released and the monitor ends by itself.
    SetShownText(m_pOpenClose, kOpenCaption);
    ShowPortLamp(false);
    // The next click on the button therefore opens again. Receivers get DeviceLost here and not
    // PortClosed, so whoever must react to both has to connect both.
    m_state.m_bPortOpen = false;
    emit DeviceLost();
}

void CPortPage::PostToOwnerThread(std::function<void()> task) {
    // Queued, never blocking: the port keeps track of the task itself, so that stopping it can end the wait.
    QMetaObject::invokeMethod(this, std::move(task), Qt::QueuedConnection);
}

void CPortPage::OnPortMessage(PortMessage message, unsigned wParam, unsigned lParam) {
    if (message == WM_PORT_RXCHAR) {
        OnPortRxChar(wParam, lParam);
        // After OnPortRxChar has returned, so receivers of the signal find the byte already
        // processed. Messages other than the two named here are ignored.
        emit RxCharHandled(wParam);
    } else if (message == WM_PORT_LOST)
        OnPortLost();
}
