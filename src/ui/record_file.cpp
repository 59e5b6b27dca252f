#include "ui/record_file.h"

#include <QDateTime>
#include <QDir>
#include <QRegularExpression>
#include <QStandardPaths>

#include <string_view>
#include <utility>

namespace {

// The names Start makes: UTC time to the millisecond, then the port, then a number when two sessions
// started in the same millisecond.
const QRegularExpression& RecordNamePattern() {
    static const QRegularExpression pattern(R"(^\d{8}-\d{6}-\d{3}_[A-Za-z0-9]+(-\d+)?\.jsonl$)");
    return pattern;
}

} // namespace

QString CRecordFile::DefaultFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + "/records";
}

bool CRecordFile::Start(std::int64_t utcMs, const QString& port) {
    m_file.close();
    m_error.clear();
    m_collected.clear();
    if (!QDir().mkpath(m_folder)) {
        m_error = "无法建立文件夹";
        m_file.setFileName(m_folder);
        return false;
    }
    // The new record counts as one session; its size is not known yet.
    Prune(kMaxSessions - 1, kMaxTotalBytes);

    QString safePort = port;
    safePort.remove(QRegularExpression("[^A-Za-z0-9]"));
    if (safePort.isEmpty())
        safePort = "port";
    const QString stem = QDir(m_folder).filePath(
        QDateTime::fromMSecsSinceEpoch(utcMs, Qt::UTC).toString("yyyyMMdd-HHmmss-zzz") + '_' + safePort);
    QString path = stem + kSuffix;
    for (int n = 2; QFile::exists(path); ++n)
        path = stem + '-' + QString::number(n) + kSuffix;
    m_file.setFileName(path);
    // NewOnly: an existing record is never written over, also when another program made the name meanwhile.
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
        m_error = m_file.errorString();
        return false;
    }
    return true;
}

void CRecordFile::Collect(const std::string& line) {
    m_collected += line;
    m_collected += '\n';
}

bool CRecordFile::Write() {
    if (m_collected.empty())
        return true;
    const std::string whole = std::exchange(m_collected, {});
    if (!m_file.isOpen())
        return false;
    const qint64 before = m_file.pos();
    const qint64 written = m_file.write(whole.data(), static_cast<qint64>(whole.size()));
    if (written != static_cast<qint64>(whole.size()) || !m_file.flush()) {
        // A write that took only part of the lines found the disk full: Qt sets no error then ("Unknown
        // error"). A full disk is said as such, with the system's words where it gives them.
        const bool full = (written >= 0 && m_file.error() == QFileDevice::NoError) ||
                          m_file.error() == QFileDevice::ResourceError;
        m_error = full ? kDiskFullText : m_file.errorString();
        // A full disk may take part of the lines: the record keeps those that went whole, and ends with the
        // last of them.
        const std::size_t taken = written > 0 ? static_cast<std::size_t>(written) : 0;
        const std::size_t lastEnd = std::string_view(whole).substr(0, taken).rfind('\n');
        m_file.resize(before + (lastEnd == std::string_view::npos ? 0 : static_cast<qint64>(lastEnd) + 1));
        return false;
    }
    return true;
}

void CRecordFile::Prune(int keepSessions, qint64 keepBytes) {
    QDir dir(m_folder);
    QFileInfoList records;
    for (const QFileInfo& info : dir.entryInfoList({QString("*") + kSuffix}, QDir::Files, QDir::Name))
        if (RecordNamePattern().match(info.fileName()).hasMatch())
            records << info;
    qint64 total = 0;
    for (const QFileInfo& info : records)
        total += info.size();
    // Oldest first: the names begin with the time. A record that cannot be removed (read-only, held open by
    // another program) is passed over, so that the limits hold as long as any older record can go.
    qsizetype left = records.size();
    for (const QFileInfo& info : std::as_const(records)) {
        if (left <= keepSessions && total <= keepBytes)
            break;
        if (QFile::remove(info.absoluteFilePath())) {
            total -= info.size();
            --left;
        }
    }
}
