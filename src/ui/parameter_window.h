// The parameter window ("参数"): a controller's parameters by name and unit, as a profile names them. Reads
// them all, writes one edited in its cell with a read-back, backs them up to a file, compares the
// instrument with a backup and restores what differs. It talks over the pages' port, line and instrument
// through the same protocol code as the pages; while it talks the pages wait. A window of its own beside the
// main window, not modal.
#pragma once

#include "run/parameter_backup.h"
#include "run/parameter_profile.h"
#include "run/parameter_session.h"
#include "run/plan_runner.h"

#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class IMessageBoxService;
class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTableWidget;
class QTableWidgetItem;

class CParameterWindow : public QWidget {
    Q_OBJECT
public:
    // What the main window does for the parameter window.
    struct Hooks {
        // Before the window talks: the pages' port, protocol, line settings and instrument (a plan without
        // steps); the line is freed for the window and the pages wait. False, the technician told why, when
        // the line cannot be had. `told` is what the status line then says (empty: nothing).
        std::function<bool(PortChoice& port, Plan& line, QString& told)> takeLine;
        // After the talk: the pages as they were.
        std::function<void()> giveLineBack;
        // Every exchange, for the session record.
        std::function<void(const PortChoice& port, const ExchangeEvent& event)> record;
    };

    // The table's columns.
    enum Column {
        kColumnName,
        kColumnValue,
        kColumnUnit,
        kColumnRange,
        kColumnAddress,
        kColumnBackup,
        kColumnNote,
        kColumnCount
    };

    CParameterWindow(IMessageBoxService& boxes, Hooks hooks, QWidget* parent = nullptr);
    ~CParameterWindow() override;

    // Reads the profile; a profile that cannot be read is shown with its file, line and column, and the one
    // loaded before stays.
    bool LoadProfile(const QString& path);
    const std::optional<ParameterProfile>& Profile() const { return m_profile; }

    // "读取全部"; false when the line could not be had.
    bool OnReadAll();
    // "备份..." to a file the technician names; Backup writes to `path`, which must not exist yet.
    void OnBackup();
    bool Backup(const QString& path);
    // "比较..." with a backup the technician picks; Compare with the one at `path`.
    void OnCompare();
    bool Compare(const QString& path);
    // "恢复...": the chosen differences of the backup compared last (one is picked first when there is
    // none), after the technician agreed to the list of writes.
    void OnRestore();
    // "停止": ends the talk before its next request.
    void OnStop();
    // A technician's entry for parameter `index`, as typed into its value cell.
    void WriteEntry(std::size_t index, const QString& entry);

    bool Talking() const { return m_bTalking; }
    QTableWidget* Table() const { return m_pTable; }
    // The table row of parameter `index`.
    int RowOf(std::size_t index) const { return m_rowOfParameter.at(index); }
    // Whether the difference of parameter `index` is chosen for the restore; set by its check box.
    void ChooseForRestore(std::size_t index, bool chosen);

signals:
    // A talk with the instrument has ended, however.
    void TalkEnded();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // Runs `talk` with the line taken from the pages, the controls shown busy; false when the line could not
    // be had.
    bool Talk(const std::function<void(CParameterSession& session, const PortChoice& port)>& talk);
    void ShowTalking(bool talking);
    void FillTable();
    void ShowReadings();
    void ShowComparison();
    void ShowWrite(const ParameterWrite& write);
    void ShowRowsChosen();
    void SetCell(int row, int column, const QString& text);
    // The value cell of parameter `index` as its last reading shows it (empty before one).
    void ShowValue(std::size_t index);
    void SetNote(std::size_t index, const QString& text, bool bad);
    void SetStatus(const QString& text);
    // How the instrument refused a write: its error text and code.
    QString RefusalText(const ParameterWrite& write) const;
    void OnItemChanged(QTableWidgetItem* item);

    IMessageBoxService& m_boxes;
    Hooks m_hooks;
    std::optional<ParameterProfile> m_profile;
    std::string m_strProfileSha256;
    QString m_strProfilePath;
    // The last reading of each parameter; empty before the first.
    std::vector<ParameterReading> m_readings;
    // The backup compared last, its comparison and which of its differences the restore writes.
    std::optional<ParameterBackup> m_backup;
    QString m_strBackupPath;
    std::vector<ParameterComparison> m_comparisons;
    std::vector<bool> m_chosen;
    // The protocol of the last talk: how refusals are named.
    PlanProtocol m_lastProtocol = PlanProtocol::Std;
    // The line and instrument of the last talk, as a backup names them.
    Plan m_lastLine;

    bool m_bTalking = false;
    bool m_bCloseAfterTalk = false;
    CParameterSession* m_pSession = nullptr;
    // Set while the window itself changes cells, so that only a technician's edit writes.
    class CFilling;
    int m_nFilling = 0;
    std::vector<int> m_rowOfParameter;

    QLabel* m_pProfileName = nullptr;
    QPushButton* m_pOpenProfile = nullptr;
    QPushButton* m_pReadAll = nullptr;
    QPushButton* m_pBackup = nullptr;
    QPushButton* m_pCompare = nullptr;
    QPushButton* m_pRestore = nullptr;
    QPushButton* m_pStop = nullptr;
    QCheckBox* m_pOnlyDifferences = nullptr;
    QProgressBar* m_pProgress = nullptr;
    QLabel* m_pStatus = nullptr;
    QTableWidget* m_pTable = nullptr;
};
