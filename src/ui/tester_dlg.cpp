#include "ui/tester_dlg.h"

#include "core/frame_flow.h"
#include "run/scan_plan.h"
#include "serial/com_ports.h"
#include "ui/paint_pacer.h"
#include "ui/parameter_window.h"
#include "ui/scan_window.h"
#include "ui/trend_window.h"
#include "ui/ui_support.h"

#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTabBar>

namespace {

constexpr int kIconReceiveLit = 152;
constexpr int kIconReceiveIdle = 153;
constexpr int kIconSendIdle = 155;
constexpr int kIconSendLit = 156;

// Ticks of a lamp timer after the flash flag was seen until the lamp goes back to idle.
constexpr int kLampIdleAfterTicks = 2;

// Where OnInitDialog places the pages inside the tab control: below the tabs, 8 pixels in from the sides.
constexpr int kPageTopOffset = 25;
constexpr int kPageInset = 8;

// Tabs drawn as push buttons, with 15 pixels of padding across and 10 up and down; the selected tab is
// the pressed button.
const char* const kButtonTabsStyle = "QTabBar::tab {"
                                     "  padding: 10px 15px;"
                                     "  margin-right: 3px;"
                                     "  border: 1px solid #7a7a7a;"
                                     "  border-radius: 2px;"
                                     "  background: qlineargradient(x1:0, y1:0, x2:0, y2:1,"
                                     "              stop:0 #fcfcfc, stop:1 #e2e2e2);"
                                     "}"
                                     "QTabBar::tab:selected {"
                                     "  background: #cfcfcf;"
                                     "  border-color: #4a4a4a;"
                                     "  padding-top: 11px; padding-bottom: 9px;"
                                     "}";

const char* const kFlatButtonStyle = "QPushButton { border: 1px solid #5a5a5a; background: #f2f2f2; }"
                                     "QPushButton:pressed { background: #d8d8d8; }";

QLabel* MakeStatic(QWidget* parent, const QString& text, const QString& objectName, const QRect& geometry) {
    auto* label = new QLabel(text, parent);
    NameControl(label, objectName, text);
    label->setGeometry(geometry);
    return label;
}

QLabel* MakeSunkenStatic(QWidget* parent, const QString& text, const QString& objectName,
                         const QRect& geometry) {
    QLabel* label = MakeStatic(parent, text, objectName, geometry);
    label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return label;
}

} // namespace

CTesterDlg::CTesterDlg(AppState& state, IMessageBoxService* boxes, QWidget* parent)
    : QDialog(parent), m_state(state), m_boxes(boxes ? *boxes : m_qtBoxes), m_portPage(state, m_boxes, *this),
      m_stdPage(state, m_boxes, m_portPage), m_modbusPage(state, m_boxes, m_portPage),
      m_recorder(m_stdPage, m_modbusPage, state.m_Port, m_boxes, *this,
                 [this] { return m_portPage.IsModbusChecked(); }),
      m_protocols(state, m_stdPage, m_modbusPage, m_recorder.IndicatorTap(), m_recorder.BoxTap(),
                  m_recorder.PortTap()) {
    // The pages exist before the protocol objects that read and write their controls; those are handed to
    // them here, before any page window is created.
    m_portPage.SetProtocols(m_protocols);
    m_stdPage.SetBuilder(m_protocols.StdBuilder());
    m_modbusPage.SetBuilder(m_protocols.ModbusBuilder());

    LoadUiResources();
    setObjectName("dialog102");
    setFont(DialogFont());
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    const DialogUnits dlu(font());
    setFixedSize(dlu.X(390), dlu.Y(298));
    // On a fast line responses come far more often than a screen shows pictures.
    m_pPaintPacer = new CPaintPacer(this);

    auto* status = new QFrame(this);
    status->setObjectName("frameStatus");
    status->setFrameStyle(QFrame::Box | QFrame::Sunken);
    status->setGeometry(dlu.Rect(5, 3, 165, 24));
    const int textTop = (status->height() - dlu.Y(10)) / 2;
    const int lampTop = (status->height() - 32) / 2;
    MakeStatic(status, "状态监视:", "staticStatus", {dlu.X(8), textTop, dlu.X(44), dlu.Y(10)});
    MakeStatic(status, "发送", "staticSend", {dlu.X(60), textTop, dlu.X(20), dlu.Y(10)});
    m_pSendIndicator = new QLabel(status);
    NameControl(m_pSendIndicator, 1062, "发送");
    m_pSendIndicator->setGeometry(dlu.X(81), lampTop, 32, 32);
    MakeStatic(status, "接收", "staticReceive", {dlu.X(110), textTop, dlu.X(20), dlu.Y(10)});
    m_pReceiveIndicator = new QLabel(status);
    NameControl(m_pReceiveIndicator, 1063, "接收");
    m_pReceiveIndicator->setGeometry(dlu.X(131), lampTop, 32, 32);

    m_pExit = new QPushButton("退出", this);
    NameControl(m_pExit, 1008, "退出");
    m_pExit->setAutoDefault(false);
    m_pExit->setStyleSheet(kFlatButtonStyle);
    m_pExit->setGeometry(dlu.Rect(330, 7, 50, 16));

    // In the free space of the top strip: the instrument scan, the parameters by name, the session record and
    // the values as a trend.
    const auto stripButton = [&](const char* caption, const char* objectName, QRect rect) {
        auto* button = new QPushButton(caption, this);
        NameControl(button, objectName, caption);
        button->setAutoDefault(false);
        button->setStyleSheet(kFlatButtonStyle);
        button->setGeometry(rect);
        return button;
    };
    m_pScan = stripButton("搜索仪表...", "buttonScan", dlu.Rect(174, 7, 46, 16));
    m_pParameters = stripButton("参数...", "buttonParameters", dlu.Rect(222, 7, 34, 16));
    m_pRecord = stripButton("记录...", "buttonRecord", dlu.Rect(258, 7, 34, 16));
    m_pTrend = stripButton("趋势...", "buttonTrend", dlu.Rect(294, 7, 34, 16));

    m_pTab = new QWidget(this);
    NameControl(m_pTab, 1000, "通信测试");
    m_pTab->setGeometry(dlu.Rect(5, 30, 380, 249));
    m_pTabBar = new QTabBar(m_pTab);
    m_pTabBar->setObjectName("tabBar1000");
    m_pTabBar->setDrawBase(false);
    m_pTabBar->setExpanding(false);

    m_strSendCounter = SendCounterText(0);
    m_strReceiveCounter = ReceiveCounterText(0);
    m_pSendCounter = MakeSunkenStatic(this, ToQ(m_strSendCounter), "ctl1087", dlu.Rect(5, 283, 80, 12));
    m_pReceiveCounter = MakeSunkenStatic(this, ToQ(m_strReceiveCounter), "ctl1088", dlu.Rect(90, 283, 80, 12));
    m_pClearCounters = new QPushButton("计数清零", this);
    NameControl(m_pClearCounters, 1041, "计数清零");
    m_pClearCounters->setAutoDefault(false);
    m_pClearCounters->setStyleSheet(kFlatButtonStyle);
    m_pClearCounters->setGeometry(dlu.Rect(175, 283, 55, 12));
    MakeSunkenStatic(this, "KESTRAVON计装株式会社 版权所有", "staticNotice", dlu.Rect(235, 283, 150, 12));

    connect(m_pExit, &QPushButton::clicked, this, &CTesterDlg::OnExit);
    connect(m_pClearCounters, &QPushButton::clicked, this, &CTesterDlg::OnClearCounters);
    connect(m_pRecord, &QPushButton::clicked, this, &CTesterDlg::OnShowRecord);
    connect(m_pTrend, &QPushButton::clicked, this, &CTesterDlg::OnShowTrend);
    connect(m_pScan, &QPushButton::clicked, this, &CTesterDlg::OnShowScan);
    connect(m_pParameters, &QPushButton::clicked, this, &CTesterDlg::OnShowParameters);
    // The trend takes every value of the pages from the start of the session, whether its window is open or
    // not; the parameter window's reads are not the pages' data fields.
    m_pTrendWindow = new CTrendWindow(this);
    connect(&m_recorder, &CSessionRecorder::Recorded, m_pTrendWindow, [this](const ExchangeEvent& event) {
        if (!m_bParameterTalk)
            m_pTrendWindow->AddEvent(event);
    });
    connect(&m_sendLampTimer, &QTimer::timeout, this, [this] { OnTimer(kSendLampTimerId); });
    connect(&m_receiveLampTimer, &QTimer::timeout, this, [this] { OnTimer(kReceiveLampTimerId); });

    OnInitDialog();

    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

CTesterDlg::~CTesterDlg() {
    m_sendLampTimer.stop();
    m_receiveLampTimer.stop();
    // The port page closes the port as it goes; the record says so while it can.
    if (m_state.m_bPortOpen)
        m_recorder.OnPortClosed();
    // The port outlives this window; boxes it reports from now on have no window to go to.
    m_state.m_Port.SetMessageBoxService(nullptr);
}

void CTesterDlg::OnInitDialog() {
    setWindowTitle(kProgramTitle);
    setWindowIcon(IconSet(kIconWindow));

    for (const char* tab : kTabCaptions)
        m_pTabBar->addTab(tab);

    m_qtBoxes.SetOwnerWindow(MessageOwner::MainWindow, this);
    m_qtBoxes.SetOwnerWindow(MessageOwner::PortPage, &m_portPage);
    m_qtBoxes.SetOwnerWindow(MessageOwner::StdPage, &m_stdPage);
    m_qtBoxes.SetOwnerWindow(MessageOwner::ModbusPage, &m_modbusPage);
    m_state.m_Port.SetMessageBoxService(&m_boxes);

    // The port page first: it creates the font of the Modbus RTU page's help text.
    m_portPage.Create(m_pTab);
    m_stdPage.Create(m_pTab);
    m_modbusPage.Create(m_pTab);
    m_makerPage.Create(m_pTab);

    m_pTabBar->setStyleSheet(kButtonTabsStyle);
    m_pTabBar->setCurrentIndex(0);
    m_pTabBar->adjustSize();

    // The button tabs with their padding are taller than the 25 pixels the layout leaves for them, so the
    // pages start below the tabs, never over them.
    QRect pageRect = m_pTab->rect();
    pageRect.adjust(kPageInset, std::max(kPageTopOffset, m_pTabBar->height() + 4), -kPageInset, -kPageInset);
    for (QWidget* page :
         std::initializer_list<QWidget*>{&m_portPage, &m_stdPage, &m_modbusPage, &m_makerPage})
        page->setGeometry(pageRect);

    m_portPage.show();
    m_stdPage.hide();
    m_modbusPage.hide();
    m_makerPage.hide();
    connect(m_pTabBar, &QTabBar::currentChanged, this, &CTesterDlg::OnTabChanged);
    connect(&m_portPage, &CPortPage::DeviceLost, this, [this] {
        m_recorder.OnPortLost();
        m_stdPage.OnPortLost();
        m_modbusPage.OnPortLost();
    });
    connect(&m_portPage, &CPortPage::PortOpened, this,
            [this] { m_recorder.OnPortOpened(m_portPage.PortName(), m_portPage.LineSettingsText()); });
    connect(&m_portPage, &CPortPage::PortClosed, this, [this] { m_recorder.OnPortClosed(); });
    connect(&m_portPage, &CPortPage::LineSettingsApplied, this,
            [this] { m_recorder.OnLineSettings(m_portPage.LineSettingsText()); });
    connect(&m_portPage, &CPortPage::RxCharHandled, this,
            [this](unsigned byte) { m_recorder.OnRxCharHandled(byte); });
    // Told once, after the exchange that found it, in a box that leaves every window usable.
    connect(&m_recorder, &CSessionRecorder::WriteFailedOnce, this,
            [this](const QString& path, const QString& reason) {
                QTimer::singleShot(0, this, [this, path, reason] {
                    m_boxes.ShowMessage(MessageOwner::None,
                                        CSessionRecorder::WriteFailureText(path, reason).toStdString(),
                                        "记录", MessageIcon::Warning);
                });
            });

    ShowLamp(m_pReceiveIndicator, kIconReceiveIdle);
    ShowLamp(m_pSendIndicator, kIconSendIdle);

    m_sendLampTimer.start(kLampTimerPeriodMs);
    m_receiveLampTimer.start(kLampTimerPeriodMs);

    m_state.ResetReceiveState();
}

void CTesterDlg::OnTabChanged(int index) {
    m_portPage.setVisible(index == 0);
    m_stdPage.setVisible(index == 1);
    m_modbusPage.setVisible(index == 2);
    m_makerPage.setVisible(index == 3);
    if (index == 1)
        m_stdPage.SendButton()->setFocus();
}

void CTesterDlg::OnTimer(int id) {
    if (id == kSendLampTimerId)
        StepLampTimer(m_sendLampTimer, m_state.m_bTxFlash, m_nTxPending, m_nTxTicks, m_pSendIndicator,
                      kIconSendIdle);
    else if (id == kReceiveLampTimerId)
        StepLampTimer(m_receiveLampTimer, m_state.m_bRxFlash, m_nRxPending, m_nRxTicks, m_pReceiveIndicator,
                      kIconReceiveIdle);
}

void CTesterDlg::StepLampTimer(QTimer& timer, std::atomic<int>& flash, int& pending, int& ticks, QLabel* lamp,
                               int idleIcon) {
    // A flag seen again while the return is pending does not lengthen it: the tick count goes on.
    if (flash.exchange(0) == 1)
        pending = 1;
    if (pending && ++ticks > kLampIdleAfterTicks) {
        pending = 0;
        ticks = 0;
        ShowLamp(lamp, idleIcon);
    }
    // A timer only ever brings a lit lamp back to idle: with its lamp idle and nothing pending it rests
    // until the lamp is lit again, rather than waking the program a hundred times a second for nothing.
    if (!pending && ShownIcon(lamp) == idleIcon)
        timer.stop();
}

void CTesterDlg::WakeLampTimer(QTimer& timer) {
    if (!timer.isActive())
        timer.start(kLampTimerPeriodMs);
}

void CTesterDlg::ShowLamp(QLabel* lamp, int iconId) {
    int& shown = ShownIcon(lamp);
    if (shown == iconId)
        return;
    shown = iconId;
    auto pixmap = m_lampPixmaps.constFind(iconId);
    if (pixmap == m_lampPixmaps.constEnd())
        pixmap = m_lampPixmaps.insert(iconId, IconPixmap(iconId));
    lamp->setPixmap(*pixmap);
    lamp->setProperty("iconId", iconId);
}

void CTesterDlg::OnClearCounters() {
    m_state.m_nReceiveCount = 0;
    m_state.m_nSendCount = 0;
    SetReceiveCounterText(ReceiveCounterText(0));
    SetSendCounterText(SendCounterText(0));
}

void CTesterDlg::OnExit() {
    if (m_boxes.ShowMessage(MessageOwner::MainWindow, "确定要退出吗", "提示", MessageIcon::None,
                            MessageButtons::OkCancel) == MessageResult::Ok)
        reject();
}

void CTesterDlg::OnShowRecord() {
    if (m_pRecordWindow == nullptr)
        m_pRecordWindow = new CRecordWindow(m_recorder, this);
    ShowBeside(m_pRecordWindow);
}

void CTesterDlg::OnShowTrend() {
    ShowBeside(m_pTrendWindow);
}

void CTesterDlg::OnShowScan() {
    if (m_pScanWindow == nullptr) {
        CScanWindow::Hooks hooks;
        hooks.beforeScan = [this](unsigned portnr, QString& told) {
            if (m_bParameterTalk) {
                m_boxes.ShowMessage(MessageOwner::None, "参数窗口正在与仪表通信，请稍候", "提示",
                                    MessageIcon::Information);
                return false;
            }
            if (m_state.m_bStdCyclic || m_state.m_bModbusCyclic) {
                m_boxes.ShowMessage(MessageOwner::None, "请先关闭循环发送", "提示", MessageIcon::Information);
                return false;
            }
            if (!m_state.m_bPortOpen) {
                ReleaseHeldDevice();
                return true;
            }
            const QString port = m_portPage.PortName();
            if (!m_portPage.ClosePortFor())
                return false;
            told = QString("端口页的串口 %1 已关闭，用于搜索 %2").arg(port, ToQ(ComPortName(portnr)));
            return true;
        };
        hooks.use = [this](unsigned portnr, const ScanFind& find) {
            if (!m_portPage.UseLine(portnr, find.line))
                return;
            const bool std = find.line.protocol == LineProtocol::Std;
            if (std)
                m_stdPage.UseInstrument(find.address);
            else
                m_modbusPage.UseInstrument(find.address);
            m_pTabBar->setCurrentIndex(std ? 1 : 2);
        };
        hooks.note = [this](unsigned portnr, const std::string& text) {
            m_recorder.Note(ToQ(ComPortName(portnr)), text);
        };
        m_pScanWindow = new CScanWindow(m_boxes, std::move(hooks), this);
    }
    if (!m_pScanWindow->isVisible())
        m_pScanWindow->ChoosePort(m_portPage.PortNumber());
    ShowBeside(m_pScanWindow);
}

void CTesterDlg::OnShowParameters() {
    if (m_pParameterWindow == nullptr) {
        CParameterWindow::Hooks hooks;
        hooks.takeLine = [this](PortChoice& port, Plan& line, QString& told) {
            return TakeLineForParameters(port, line, told);
        };
        hooks.giveLineBack = [this] { GiveLineBack(); };
        hooks.record = [this](const PortChoice& port, const ExchangeEvent& event) {
            m_recorder.TakeEvent(ToQ(port.shown), event);
        };
        m_pParameterWindow = new CParameterWindow(m_boxes, std::move(hooks), this);
    }
    ShowBeside(m_pParameterWindow);
}

bool CTesterDlg::TakeLineForParameters(PortChoice& port, Plan& line, QString& told) {
    const auto refuse = [this](const QString& text) {
        m_boxes.ShowMessage(MessageOwner::None, ToStd(text), "提示", MessageIcon::Information);
        return false;
    };
    if (m_pScanWindow != nullptr && m_pScanWindow->Running())
        return refuse("正在搜索仪表，请等搜索结束");
    if (m_state.m_bStdCyclic || m_state.m_bModbusCyclic)
        return refuse("请先关闭循环发送");
    // The pages' line and instrument, as the technician set them.
    const bool modbus = m_portPage.IsModbusChecked();
    const LineSettings settings = m_portPage.Line();
    line.protocol = modbus ? PlanProtocol::Modbus : PlanProtocol::Std;
    line.baud = settings.baud;
    line.parity = settings.parity;
    line.dataBits = settings.dataBits;
    line.stopBits = settings.stopBits;
    const auto number = [](const std::string& text, int min, int max) -> std::optional<int> {
        bool ok = false;
        const int value = ToQ(text).trimmed().toInt(&ok);
        return ok && value >= min && value <= max ? std::optional<int>(value) : std::nullopt;
    };
    const int tab = modbus ? 2 : 1;
    const std::optional<int> address =
        modbus ? number(m_modbusPage.AddressText(), kScanModbusFirstAddress, kScanModbusLastAddress)
               : number(m_stdPage.AddressText(), kScanStdFirstAddress, kScanStdLastAddress);
    const std::optional<int> subAddress = modbus ? std::optional<int>(1) : number(m_stdPage.SubAddressText(), 0, 255);
    if (!address || !subAddress)
        return refuse(QString("请先在“%1”页填写正确的仪表地址").arg(kTabCaptions[tab]));
    line.address = *address;
    line.subAddress = *subAddress;
    line.att = !modbus && m_stdPage.IsChecked(StdRadio::Att);
    for (const StdRadio check : {StdRadio::Add, StdRadio::Add2, StdRadio::Xor, StdRadio::Non})
        if (!modbus && m_stdPage.IsChecked(check))
            line.blockCheck = check;
    port.number = m_portPage.PortNumber();
    port.shown = ComPortName(port.number);

    m_bReopenAfterTalk = m_state.m_bPortOpen;
    if (m_state.m_bPortOpen) {
        const QString name = m_portPage.PortName();
        if (!m_portPage.ClosePortFor())
            return false;
        told = QString("端口页的串口 %1 已关闭，参数窗口用完后重新打开").arg(name);
    } else {
        ReleaseHeldDevice();
    }
    m_bParameterTalk = true;
    m_pTab->setEnabled(false);
    m_pScan->setEnabled(false);
    m_pTab->setToolTip("参数窗口正在与仪表通信，请稍候");
    return true;
}

void CTesterDlg::ReleaseHeldDevice() {
    // A line setting chosen on a closed port opens the device without monitoring it; on Windows a COM port
    // is opened by one handle at a time, so another user of the line must have it released.
    if (m_state.m_Port.HoldsDevice())
        m_state.m_Port.ReleaseDevice();
}

void CTesterDlg::GiveLineBack() {
    m_bParameterTalk = false;
    m_pTab->setEnabled(true);
    m_pScan->setEnabled(true);
    m_pTab->setToolTip(QString());
    if (m_bReopenAfterTalk && !m_state.m_bPortOpen)
        m_portPage.OnOpenClose();
    m_bReopenAfterTalk = false;
}

void CTesterDlg::ShowBeside(QWidget* window) {
    // The first time beside the main window, never over its controls: on its right where the screen has room
    // for the window as it is (the main window going to the screen's left edge first if that makes the
    // room), narrower where it must be (not below its smallest useful width); else below the main window;
    // only where neither fits does it go as far right as it fits. Later where the technician left it.
    if (!window->property("placed").toBool()) {
        window->setProperty("placed", true);
        if (const QScreen* screen = this->screen()) {
            constexpr int kGap = 8;
            const QRect room = screen->availableGeometry();
            // The window gets its frame when it is first shown: the same as this one's.
            const QSize frame = frameGeometry().size() - size();
            const QSize smallest = window->minimumSizeHint();
            const auto roomRight = [&] { return room.right() - frameGeometry().right() - kGap - frame.width(); };
            if (roomRight() < window->width())
                move(room.left() + (x() - frameGeometry().left()), y());
            QSize size(window->width(), std::min(window->height(), room.height() - frame.height()));
            QPoint at = frameGeometry().topRight() + QPoint(kGap + 1, 0);
            const int roomBelow = room.bottom() - frameGeometry().bottom() - kGap - frame.height();
            if (roomRight() < size.width() && roomRight() >= smallest.width()) {
                size.setWidth(roomRight());
            } else if (roomRight() < smallest.width() && roomBelow >= smallest.height()) {
                size = QSize(std::min(window->width(), room.width() - frame.width()),
                             std::min(window->height(), roomBelow));
                at = QPoint(frameGeometry().left(), frameGeometry().bottom() + kGap + 1);
            }
            window->resize(size);
            at.setX(std::max(room.left(), std::min(at.x(), room.right() + 1 - size.width() - frame.width())));
            at.setY(std::max(room.top(), std::min(at.y(), room.bottom() + 1 - size.height() - frame.height())));
            window->move(at);
        }
    }
    window->show();
    window->raise();
    window->activateWindow();
}

void CTesterDlg::done(int result) {
    m_qtBoxes.CloseOwnerlessBoxes();
    if (m_pRecordWindow != nullptr)
        m_pRecordWindow->close();
    m_pTrendWindow->close();
    if (m_pScanWindow != nullptr)
        m_pScanWindow->close();
    if (m_pParameterWindow != nullptr)
        m_pParameterWindow->close();
    QDialog::done(result);
}

void CTesterDlg::SetSendIndicatorLit(bool lit) {
    ShowLamp(m_pSendIndicator, lit ? kIconSendLit : kIconSendIdle);
    if (lit) {
        WakeLampTimer(m_sendLampTimer);
        // The lamp is lit as a request goes out.
        m_pPaintPacer->HoldForResponse();
    }
}

void CTesterDlg::SetReceiveIndicatorLit(bool lit) {
    ShowLamp(m_pReceiveIndicator, lit ? kIconReceiveLit : kIconReceiveIdle);
    if (lit)
        WakeLampTimer(m_receiveLampTimer);
}

void CTesterDlg::SetSendCounterText(const std::string& text) {
    m_strSendCounter = text;
    ShowCountersAtFrame();
}

void CTesterDlg::SetReceiveCounterText(const std::string& text) {
    m_strReceiveCounter = text;
    ShowCountersAtFrame();
    // The counter changes as a response is taken in.
    m_pPaintPacer->ResponseTaken();
}

void CTesterDlg::ShowCountersAtFrame() {
    // A window that is not shown does nothing per response: it shows the counters as it is shown.
    if (m_bCountersPending || !isVisible())
        return;
    m_bCountersPending = true;
    m_pPaintPacer->BeforeNextFrame(this, [this] { ShowCounters(); });
}

void CTesterDlg::ShowCounters() {
    m_bCountersPending = false;
    for (auto [label, text] : {std::pair{m_pSendCounter, &m_strSendCounter},
                               std::pair{m_pReceiveCounter, &m_strReceiveCounter}}) {
        const QString shown = ToQ(*text);
        if (label->text() != shown)
            SetShownText(label, shown);
    }
}

void CTesterDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    ShowCounters();
}

void CTesterDlg::BringViewsUpToDate() {
    m_stdPage.SyncViews();
    m_modbusPage.SyncViews();
    ShowCounters();
}
