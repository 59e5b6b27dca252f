// The instrument scan ("搜索仪表"): which port, protocols, line settings and addresses to try; while it
// runs, how far it is and what it has found; a found instrument's "使用" hands it to the pages. A window of
// its own beside the main window, not modal.
#pragma once

#include "run/line_scanner.h"

#include <QWidget>

#include <functional>
#include <vector>

class IMessageBoxService;
class QCheckBox;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTableWidget;

class CScanWindow : public QWidget {
    Q_OBJECT
public:
    // What the main window does for the scan.
    struct Hooks {
        // Before a scan of COMn: frees the device (the port page closes its port). False to refuse; the hook
        // has told the technician why. `told` is what the status line then says (empty: nothing).
        std::function<bool(unsigned portnr, QString& told)> beforeScan;
        // "使用" on a find.
        std::function<void(unsigned portnr, const ScanFind& find)> use;
        // A line for the session record.
        std::function<void(unsigned portnr, const std::string& text)> note;
    };

    CScanWindow(IMessageBoxService& boxes, Hooks hooks, QWidget* parent = nullptr);
    ~CScanWindow() override;

    // The port chosen before the window shows (the port page's).
    void ChoosePort(unsigned portnr);
    // The choice the controls make.
    ScanChoice Choice() const;
    unsigned PortNumber() const;

    void OnStart();
    void OnStop();
    void OnSaveCsv();
    // Writes the finds to `path`; the status line says how it went.
    bool SaveCsv(const QString& path);
    bool Running() const { return m_scanner.Running(); }
    // The "使用" button of a row of the table; null for a row without one.
    QPushButton* UseButton(int row) const;
    QTableWidget* Table() const { return m_pTable; }

signals:
    // The scan has ended, however.
    void Finished();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void OnProgress(const ScanProgress& progress);
    void OnFound(const ScanFind& find);
    void OnFinished(const ScanEnd& end);
    void ShowRunning(bool running);

    IMessageBoxService& m_boxes;
    Hooks m_hooks;
    CLineScanner m_scanner;
    unsigned m_nScanPort = 0;
    // What the main window did for the scan, kept in the status line while the scan runs.
    QString m_strTold;

    QComboBox* m_pPort = nullptr;
    QCheckBox* m_pStd = nullptr;
    QCheckBox* m_pModbus = nullptr;
    std::vector<std::pair<QCheckBox*, unsigned>> m_bauds;
    std::vector<std::pair<QCheckBox*, char>> m_parities;
    std::vector<std::pair<QCheckBox*, unsigned>> m_dataBits;
    std::vector<std::pair<QCheckBox*, unsigned>> m_stopBits;
    QSpinBox* m_pStdFrom = nullptr;
    QSpinBox* m_pStdTo = nullptr;
    QSpinBox* m_pModbusFrom = nullptr;
    QSpinBox* m_pModbusTo = nullptr;
    QSpinBox* m_pTurnaround = nullptr;
    QCheckBox* m_pQuick = nullptr;
    QPushButton* m_pStart = nullptr;
    QPushButton* m_pStop = nullptr;
    QPushButton* m_pSaveCsv = nullptr;
    QProgressBar* m_pProgress = nullptr;
    QLabel* m_pStatus = nullptr;
    QTableWidget* m_pTable = nullptr;
    QList<QWidget*> m_choiceControls;
};
