#include "run/run_interruption.h"

#include <atomic>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <csignal>
#endif

namespace {

// How often the event loop looks for an interruption.
constexpr int kPollMs = 50;

#ifdef _WIN32

// The console event that came, plus one; 0 before any.
std::atomic<int> g_event{0};
HANDLE g_finished = nullptr;
// Windows ends the process some seconds after a close, log-off or shutdown event's handler returns; the
// handler waits this long for the report at most.
constexpr DWORD kCloseWaitMs = 4500;

BOOL WINAPI OnConsoleEvent(DWORD event) {
    const bool first = g_event.exchange(static_cast<int>(event) + 1) == 0;
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT)
        return first ? TRUE : FALSE; // a second one takes the default: the program ends at once
    // The process ends when this returns: the run is given time to write its report.
    if (g_finished != nullptr)
        ::WaitForSingleObject(g_finished, kCloseWaitMs);
    return TRUE;
}

std::string ReasonOf(int event) {
    switch (event - 1) {
    case CTRL_C_EVENT:
        return "interrupted (Ctrl+C)";
    case CTRL_BREAK_EVENT:
        return "interrupted (Ctrl+Break)";
    case CTRL_CLOSE_EVENT:
        return "interrupted (the console window was closed)";
    default:
        return "interrupted (the user logs off or the system shuts down)";
    }
}

int PendingEvent() {
    return g_event.load();
}

#else

volatile std::sig_atomic_t g_signal = 0;

extern "C" void OnStopSignal(int signal) {
    if (g_signal != 0) {
        // The second: the default, which ends the program at once.
        std::signal(signal, SIG_DFL);
        std::raise(signal);
        return;
    }
    g_signal = signal;
}

std::string ReasonOf(int signal) {
    return signal == SIGINT ? "interrupted (Ctrl+C)" : "interrupted (SIGTERM)";
}

int PendingEvent() {
    return g_signal;
}

#endif

} // namespace

CRunInterruption::CRunInterruption(std::function<void(const std::string&)> interrupted)
    : m_interrupted(std::move(interrupted)) {
#ifdef _WIN32
    g_finished = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
#else
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
#endif
    connect(&m_poll, &QTimer::timeout, this, &CRunInterruption::Poll);
    m_poll.start(kPollMs);
}

CRunInterruption::~CRunInterruption() {
    m_poll.stop();
    Finished();
#ifdef _WIN32
    ::SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
#else
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
#endif
}

std::string CRunInterruption::Reason() const {
    const int event = PendingEvent();
    return event == 0 ? std::string() : ReasonOf(event);
}

void CRunInterruption::Finished() {
#ifdef _WIN32
    if (g_finished != nullptr)
        ::SetEvent(g_finished);
#endif
}

void CRunInterruption::Poll() {
    if (m_bTold || PendingEvent() == 0)
        return;
    m_bTold = true;
    m_interrupted(Reason());
}
