// The main window (dialog 102): status lamps, the four pages under a tab control, the counters, exit.
#pragma once

#include "protocols/protocol_set.h"
#include "run/plan.h"
#include "run/plan_runner.h"
#include "ui/main_window_indicators.h"
#include "ui/maker_page.h"
#include "ui/message_box_service.h"
#include "ui/modbus_page.h"
#include "ui/port_page.h"
#include "ui/record_window.h"
#include "ui/session_recorder.h"
#include "ui/std_protocol_page.h"

#include <QDialog>
#include <QHash>
#include <QPixmap>
#include <QTimer>

class CPaintPacer;
class CParameterWindow;
class CScanWindow;
class CTrendWindow;
class QLabel;
class QPushButton;
class QTabBar;

class CTesterDlg : public QDialog, public IMainWindowIndicators {
    Q_OBJECT
public:
    static constexpr int kSendLampTimerId = 3;
    static constexpr int kReceiveLampTimerId = 4;
    // The shortest period that window timers have on the platform the tool comes from; a shorter one
    // would only spin the GUI thread.
    static constexpr int kLampTimerPeriodMs = 10;

    // `boxes` replaces the QMessageBox service, so that tests can answer every box.
    explicit CTesterDlg(AppState& state, IMessageBoxService* boxes = nullptr, QWidget* parent = nullptr);
    ~CTesterDlg() override;

    void OnInitDialog();
    void OnTabChanged(int index);
    void OnTimer(int id);
    void OnClearCounters();
    void OnExit();
    // "记录...": the record window, made on the first click.
    void OnShowRecord();
    // "趋势...": the trend window, which has taken the session's values from the start.
    void OnShowTrend();
    // "搜索仪表...": the instrument scan, made on the first click.
    void OnShowScan();
    // "参数...": the parameter window, made on the first click.
    void OnShowParameters();

    // IMainWindowIndicators
    void SetSendIndicatorLit(bool lit) override;
    void SetSendCounterText(const std::string& text) override;
    void SetReceiveCounterText(const std::string& text) override;
    void SetReceiveIndicatorLit(bool lit) override;

    CPortPage& PortPage() { return m_portPage; }
    CStdProtocolPage& StdPage() { return m_stdPage; }
    CModbusPage& ModbusPage() { return m_modbusPage; }
    CMakerPage& MakerPage() { return m_makerPage; }
    CSessionRecorder& Recorder() { return m_recorder; }
    // Nothing before the first click on "记录...".
    CRecordWindow* RecordWindow() { return m_pRecordWindow; }
    CTrendWindow& TrendWindow() { return *m_pTrendWindow; }
    // Nothing before the first click on "搜索仪表...".
    CScanWindow* ScanWindow() { return m_pScanWindow; }
    // Nothing before the first click on "参数...".
    CParameterWindow* ParameterWindow() { return m_pParameterWindow; }

    void done(int result) override;

    // Brings every view of what the protocol code set up to date now (the pages' displays and data fields,
    // the counters) instead of before the next frame; for a test that reads the widgets at once.
    void BringViewsUpToDate();

protected:
    void showEvent(QShowEvent* event) override;

private:
    // The counters' labels show their texts before the next frame.
    void ShowCountersAtFrame();
    void ShowCounters();
    std::string m_strSendCounter;
    std::string m_strReceiveCounter;
    bool m_bCountersPending = false;

    void StepLampTimer(QTimer& timer, std::atomic<int>& flash, int& pending, int& ticks, QLabel* lamp,
                       int idleIcon);
    // Runs a lamp's timer again when its lamp is lit; the timer stops itself once the lamp is idle.
    void WakeLampTimer(QTimer& timer);
    void ShowLamp(QLabel* lamp, int iconId);
    // The picture a lamp shows, also kept in the lamp's "iconId" property for whoever looks at the lamp: the
    // receive lamp is lit for every byte, and a property is looked up by name.
    int& ShownIcon(const QLabel* lamp) { return lamp == m_pSendIndicator ? m_nSendIcon : m_nReceiveIcon; }
    // The four lamp pictures, drawn once: a lamp changes with every response on a busy line.
    QHash<int, QPixmap> m_lampPixmaps;

    AppState& m_state;
    CPaintPacer* m_pPaintPacer = nullptr;
    CQtMessageBoxService m_qtBoxes;
    IMessageBoxService& m_boxes;

    // What the pages reach through IMainWindowIndicators: built before the pages, and gone after them.
    QLabel* m_pReceiveCounter = nullptr;   // 1088
    QLabel* m_pSendCounter = nullptr;      // 1087
    QLabel* m_pSendIndicator = nullptr;    // 1062
    QLabel* m_pReceiveIndicator = nullptr; // 1063
    QTimer m_sendLampTimer;
    QTimer m_receiveLampTimer;
    int m_nTxPending = 0;
    int m_nTxTicks = 0;
    int m_nRxPending = 0;
    int m_nRxTicks = 0;
    int m_nSendIcon = -1;
    int m_nReceiveIcon = -1;

    // Each page after what it is handed: the box service above, the port page before the command pages.
    CPortPage m_portPage;
    CStdProtocolPage m_stdPage;
    CModbusPage m_modbusPage;
    CMakerPage m_makerPage;

    // Between the pages and the protocol code: the protocol code reaches the port, the boxes and this window
    // through it.
    CSessionRecorder m_recorder;
    // After the pages and the recorder, which it refers to.
    ProtocolSet m_protocols;

    QWidget* m_pTab = nullptr; // 1000
    QTabBar* m_pTabBar = nullptr;
    QPushButton* m_pExit = nullptr;          // 1008
    QPushButton* m_pClearCounters = nullptr; // 1041
    QPushButton* m_pRecord = nullptr;
    CRecordWindow* m_pRecordWindow = nullptr;
    QPushButton* m_pTrend = nullptr;
    CTrendWindow* m_pTrendWindow = nullptr;
    QPushButton* m_pScan = nullptr;
    CScanWindow* m_pScanWindow = nullptr;
    QPushButton* m_pParameters = nullptr;
    CParameterWindow* m_pParameterWindow = nullptr;
    // While the parameter window talks over the line the pages wait; the port page's port, closed for it,
    // opens again afterwards.
    bool m_bParameterTalk = false;
    bool m_bReopenAfterTalk = false;
    bool TakeLineForParameters(PortChoice& port, Plan& line, QString& told);
    void GiveLineBack();
    // Lets go of a device the port page holds without showing the port open.
    void ReleaseHeldDevice();

    // Shows a window of its own beside this one, in front.
    void ShowBeside(QWidget* window);
};
