// The port settings page (dialog 129): line settings, opening and closing the port, the protocol choice,
// and the routing of every received byte to the receiver of that protocol.
#pragma once

#include "core/line_settings.h"
#include "serial/port_owner.h"
#include "ui/app_state.h"

#include <QFont>
#include <QPixmap>
#include <QWidget>

#include <cstdint>
#include <string_view>

class ProtocolSet;
class IMainWindowIndicators;
class IMessageBoxService;
class QComboBox;
class QLabel;
class QPushButton;
class QRadioButton;

class CPortPage : public QWidget, public IPortOwner {
    Q_OBJECT
public:
    CPortPage(AppState& state, IMessageBoxService& boxes, IMainWindowIndicators& mainWindow);
    ~CPortPage() override;

    // The protocols that received bytes are routed to; handed over once they exist, before the port is
    // opened.
    void SetProtocols(ProtocolSet& protocols) { m_pProtocols = &protocols; }

    // Creates the page's controls as a child of `parent` and runs OnInitDialog.
    void Create(QWidget* parent);

    // The protocol choice, which the command pages read (radio buttons 1071 and 1072).
    bool IsStdProtocolChecked() const;
    bool IsModbusChecked() const;
    // The port the page opens ("COM1") and its line settings with the protocol ("9600,E,7,1 standard"),
    // for the session record.
    QString PortName() const;
    QString LineSettingsText() const;
    // The line the page opens, with its port and protocol.
    LineSettings Line() const;
    // The 13-point "隶书" font that the Modbus RTU page uses for its help text.
    const QFont& HelpTextFont() const { return m_helpTextFont; }

    // The port the page opens: COM1 is 1.
    unsigned PortNumber() const { return m_nPort; }
    // Closes the page's port for another user of the device (the instrument scan) as "关闭串口" does.
    // False, with the port left open and the reason shown, while cyclic sending runs.
    bool ClosePortFor();
    // Takes a line found by the instrument scan: the port, its settings and protocol are chosen on the page
    // and the port opens with them (a failure shown as "打开串口" shows it). True when it opened.
    bool UseLine(unsigned portnr, const LineSettings& line);

    void OnInitDialog();
    void OnOpenClose();
    void OnPortSelected(int index);
    // "网络...": names a device server's port for the COMn chosen.
    void OnNetworkPort();
    void OnBaudSelected(int index);
    void OnParitySelected(int index);
    void OnDataBitsSelected(int index);
    void OnStopBitsSelected(int index);
    void OnStdProtocolClicked();
    void OnModbusProtocolClicked();
    long OnPortRxChar(unsigned byte, unsigned portNumber);
    // WM_PORT_LOST: the device has gone away; the page shows the port closed.
    void OnPortLost();

    // IPortOwner
    void PostToOwnerThread(std::function<void()> task) override;
    void OnPortMessage(PortMessage message, unsigned wParam, unsigned lParam) override;

signals:
    // The device went away while the port was open; the page already shows it closed.
    void DeviceLost();
    // The page opened the port, closed it, or opened it again with other line settings or protocol.
    void PortOpened();
    void PortClosed();
    void LineSettingsApplied();
    // A received byte has been through its receiver (and any box that opened there has closed again).
    void RxCharHandled(unsigned byte);

private:
    bool OpenWithPageSettings();
    void ReopenAfterSettingChange();
    void ReopenForProtocol();
    void ShowPortLamp(bool open);
    // After an open: the monitor started and the page showing the port open; or the page showing it closed
    // and a box with `caption` saying why it would not open.
    void ShowOpened();
    void ShowOpenFailure(std::string_view caption);
    // Chooses a combo entry from code; the index is remembered so that only a real change of the choice
    // runs a selection handler.
    void ChooseEntry(QComboBox* combo, int index);
    void ConnectSelectionChange(QComboBox* combo, void (CPortPage::*handler)(int));

    AppState& m_state;
    IMessageBoxService& m_boxes;
    IMainWindowIndicators& m_mainWindow;
    ProtocolSet* m_pProtocols = nullptr;
    QFont m_helpTextFont;

    std::uint32_t m_nEventMask = 0;
    unsigned m_nPort = 0;
    // Baud rate, parity, data and stop bits; the port and the protocol are the page's choices (Line).
    LineSettings m_line;
    QPixmap m_hIconOpen;
    QPixmap m_hIconClosed;

    QRadioButton* m_pStdProtocol = nullptr;    // 1071
    QRadioButton* m_pModbusProtocol = nullptr; // 1072
    QComboBox* m_pPortNumber = nullptr;        // 1003
    QPushButton* m_pOpenClose = nullptr;       // 1008
    QLabel* m_pPortLamp = nullptr;             // 1021
    QComboBox* m_pBaud = nullptr;              // 1004
    QComboBox* m_pParity = nullptr;            // 1005
    QComboBox* m_pStopBits = nullptr;          // 1006
    QComboBox* m_pDataBits = nullptr;          // 1007
};
