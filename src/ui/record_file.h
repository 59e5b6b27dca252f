// The session record on disk: one file a session in the records folder, one line a happening. Lines are
// collected and handed to the system together, whole, in one write: the file always ends on a whole line,
// and a crash or a pulled plug loses at most the lines collected since the last write. The oldest records
// go when the folder holds too many or too much.
#pragma once

#include <QFile>
#include <QString>

#include <cstdint>
#include <string>

class CRecordFile {
public:
    static constexpr int kMaxSessions = 100;
    static constexpr qint64 kMaxTotalBytes = 200LL * 1024 * 1024;
    static constexpr const char* kSuffix = ".jsonl";
    // Error() when a line did not fit on the disk.
    static constexpr const char* kDiskFullText = "磁盘已满";

    // QStandardPaths::AppLocalDataLocation + "/records".
    static QString DefaultFolder();

    explicit CRecordFile(QString folder) : m_folder(std::move(folder)) {}

    // Makes the folder, removes the oldest records until the new one fits within the limits, and opens a
    // new file named after `utcMs` and `port` ("20261216-163829-123_COM1.jsonl"). False with Error() set
    // when the file cannot be made.
    bool Start(std::int64_t utcMs, const QString& port);
    // Collects the line for the next Write.
    void Collect(const std::string& line);
    bool HasCollected() const { return !m_collected.empty(); }
    // The collected lines, each with its line end, in one write, flushed. False with Error() set when they
    // did not all go; then the lines that went whole stay, and any part of a line is taken back.
    bool Write();

    bool IsOpen() const { return m_file.isOpen(); }
    QString Path() const { return m_file.fileName(); }
    QString Folder() const { return m_folder; }
    QString Error() const { return m_error; }

private:
    // Removes records, oldest first, until `keepSessions` files and `keepBytes` remain at most. Only files
    // whose names this class makes are counted or removed.
    void Prune(int keepSessions, qint64 keepBytes);

    QString m_folder;
    QFile m_file;
    std::string m_collected;
    QString m_error;
};
