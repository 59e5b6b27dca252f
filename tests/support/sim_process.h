// kestravon_sim as a child process on a pseudo-terminal of its own, for the tests that run the main window
// against it (end-to-end, soak). The including target defines KESTRAVON_SIM_PATH.
#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

// Started with `args`; stopped when this object goes. Its log (stderr) is kept in memory, or written to
// `logPath` when one is given. `program` replaces the built simulator, for example with a copy that a
// rebuild of the tree cannot replace under a long run.
class CSimProcess {
public:
    explicit CSimProcess(const QStringList& args, const QString& logPath = {},
                         const QString& program = QStringLiteral(KESTRAVON_SIM_PATH))
        : m_logPath(logPath) {
        constexpr int kStartMs = 10000;
        m_process.setProgram(program);
        m_process.setArguments(args);
        if (!logPath.isEmpty())
            m_process.setStandardErrorFile(logPath);
        m_process.start();
        if (!m_process.waitForStarted(kStartMs))
            return;
        // The device to open is the first line on stdout; nothing else ever comes there.
        QDeadlineTimer deadline(kStartMs);
        while (!m_process.canReadLine() && !deadline.hasExpired())
            m_process.waitForReadyRead(static_cast<int>(deadline.remainingTime()));
        const QByteArray line = m_process.readLine().trimmed();
        if (line.startsWith("KESTRAVON_SIM_PORT="))
            m_port = line.mid(line.indexOf('=') + 1);
    }
    ~CSimProcess() { Stop(); }
    CSimProcess(const CSimProcess&) = delete;
    CSimProcess& operator=(const CSimProcess&) = delete;

    // Ends the simulator, and with it its end of the line: the tool's end hangs up, as when the cable of a
    // USB adapter is pulled. Its exit status, or -1 when it did not start, did not end by itself or was
    // ended by a signal it did not handle.
    int Stop() {
        constexpr int kStopMs = 10000;
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(kStopMs)) {
                m_process.kill();
                m_process.waitForFinished(kStopMs);
            }
        }
        const bool started = m_process.error() != QProcess::FailedToStart;
        return started && m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }

    // The pseudo-terminal the tool should open; empty when the simulator did not start.
    QByteArray Port() const { return m_port; }

    // The frames the simulator logged as received ("rx") or sent ("tx") so far, written as the tool's
    // displays write bytes: two lower-case digits and a blank each. Only what the event loop has already
    // taken in is seen, so callers wait for it with a deadline.
    QStringList Frames(const char* direction) {
        const QByteArray prefix = QByteArray(direction) + ":";
        QStringList frames;
        for (const QByteArray& line : TakeLog().split('\n'))
            if (line.startsWith(prefix))
                frames << QString::fromLatin1(line.mid(prefix.size()).trimmed()) + ' ';
        return frames;
    }
    QString Log() { return QString::fromUtf8(TakeLog()); }

private:
    const QByteArray& TakeLog() {
        if (m_logPath.isEmpty()) {
            m_log += m_process.readAllStandardError();
        } else {
            QFile file(m_logPath);
            if (file.open(QIODevice::ReadOnly))
                m_log = file.readAll();
        }
        return m_log;
    }

    QString m_logPath;
    QProcess m_process;
    QByteArray m_port;
    QByteArray m_log;
};
