// kestravon_run as a child process, started as a technician or a station starts it: its exit status and what
// it printed. The including target defines KESTRAVON_RUN_PATH.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>

struct ProgramRun {
    int exitCode = -1; // -1 when it did not end by the deadline or ended by a signal
    QString out;
    QString err;
};

// Runs kestravon_run with `args` as they are, up to `deadlineMs`; `setUp` may change the process before it
// starts.
inline ProgramRun RunKestravonRun(const QStringList& args, int deadlineMs,
                                  const std::function<void(QProcess&)>& setUp = {}) {
    QProcess run;
    if (setUp)
        setUp(run);
    run.start(KESTRAVON_RUN_PATH, args);
    ProgramRun outcome;
    if (!run.waitForFinished(deadlineMs)) {
        run.kill();
        run.waitForFinished();
        return outcome;
    }
    outcome.exitCode = run.exitStatus() == QProcess::NormalExit ? run.exitCode() : -1;
    outcome.out = QString::fromUtf8(run.readAllStandardOutput());
    outcome.err = QString::fromUtf8(run.readAllStandardError());
    return outcome;
}
