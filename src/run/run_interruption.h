// Ctrl+C, SIGTERM and, on Windows, the console's Ctrl+C, Ctrl+Break and close events, turned into an
// ordinary end of the run: the handlers only note the event, and the event loop's thread hears of it within
// a moment and ends the run its own way (the step under way ends as interrupted, the port is closed through
// the program's own path, the report is written). A second Ctrl+C ends the program at once.
#pragma once

#include <QObject>
#include <QTimer>

#include <functional>
#include <string>

class CRunInterruption : public QObject {
    Q_OBJECT
public:
    // `interrupted` is called on this thread, once, with the reason: "interrupted (Ctrl+C)".
    explicit CRunInterruption(std::function<void(const std::string&)> interrupted);
    ~CRunInterruption() override;
    CRunInterruption(const CRunInterruption&) = delete;
    CRunInterruption& operator=(const CRunInterruption&) = delete;

    // The reason, once an interruption has come; empty before.
    std::string Reason() const;
    // The run has ended and its report is written: a console that is being closed may go now.
    void Finished();

private:
    void Poll();

    std::function<void(const std::string&)> m_interrupted;
    QTimer m_poll;
    bool m_bTold = false;
};
