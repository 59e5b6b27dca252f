// The record window ("通信记录"): where the session record is written, its last exchanges, the records
// folder, and the session's values as CSV. A window of its own beside the main window, not modal.
#pragma once

#include "core/exchange_record.h"

#include <QWidget>

class CSessionRecorder;
class QLabel;
class QPushButton;
class QTableWidget;

class CRecordWindow : public QWidget {
    Q_OBJECT
public:
    // The texts the table shows in its direction column, by ExchangeKind.
    static QString DirectionText(ExchangeKind kind);

    explicit CRecordWindow(CSessionRecorder& recorder, QWidget* parent = nullptr);

    void AddEvent(const ExchangeEvent& event);
    void OnOpenFolder();
    void OnExportCsv();
    // Writes the session's values to `path`; the status line says how it went.
    bool ExportCsv(const QString& path);
    void ShowWriteFailure(const QString& path, const QString& reason);

private:
    void ShowFilePath();

    CSessionRecorder& m_recorder;
    QLabel* m_pFilePath = nullptr;
    QTableWidget* m_pTable = nullptr;
    QPushButton* m_pOpenFolder = nullptr;
    QPushButton* m_pExportCsv = nullptr;
    QLabel* m_pStatus = nullptr;
};
