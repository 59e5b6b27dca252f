#include "ui/paint_pacer.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

#include <algorithm>

CPaintPacer::CPaintPacer(QWidget* window) : QObject(window), m_pWindow(window) {
    setObjectName("framePacer");
    m_frameTimer.setSingleShot(true);
    // A coarse timer may fire a few milliseconds late, which would take the window below the screen's pace.
    m_frameTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_frameTimer, &QTimer::timeout, this, &CPaintPacer::DrawFrame);
    window->installEventFilter(this);
}

CPaintPacer* CPaintPacer::Of(const QWidget* widget) {
    return widget->window()->findChild<CPaintPacer*>(QString(), Qt::FindDirectChildrenOnly);
}

void CPaintPacer::HoldForResponse() {
    if (!m_bHeld)
        m_sinceHold.start();
    m_bHeld = true;
}

void CPaintPacer::ResponseTaken() {
    if (!m_bHeld)
        return;
    m_bHeld = false;
    Schedule();
}

void CPaintPacer::BeforeNextFrame(QObject* owner, std::function<void()> work) {
    m_beforeFrame.emplace_back(owner, std::move(work));
    Schedule();
}

bool CPaintPacer::eventFilter(QObject* watched, QEvent* event) {
    // Qt asks a window to be drawn with one request for everything that changed since it was last drawn,
    // and asks again only once that request has been answered: taken here, it is answered with the frame.
    if (watched == m_pWindow && event->type() == QEvent::UpdateRequest && !m_bDrawing) {
        m_bDrawRequested = true;
        Schedule();
        return true;
    }
    return false;
}

qint64 CPaintPacer::WaitBeforeFrame() const {
    qint64 wait = m_sinceFrame.isValid() ? kFrameMs - m_sinceFrame.elapsed() : 0;
    if (m_bHeld)
        wait = std::max(wait, kFrameMs - m_sinceHold.elapsed());
    return std::max<qint64>(wait, 0);
}

void CPaintPacer::Schedule() {
    if (!m_bDrawRequested && m_beforeFrame.empty())
        return;
    // With no wait the frame is drawn as soon as the event loop has taken in what is already queued.
    const qint64 wait = WaitBeforeFrame();
    if (!m_frameTimer.isActive() || m_frameTimer.remainingTime() > wait)
        m_frameTimer.start(static_cast<int>(wait));
}

void CPaintPacer::DrawFrame() {
    if (const qint64 wait = WaitBeforeFrame(); wait > 0) {
        m_frameTimer.start(static_cast<int>(wait));
        return;
    }
    // Frames are counted from their start, so that they follow each other at the screen's pace however long
    // one takes to draw.
    m_sinceFrame.start();
    m_bDrawing = true;
    const auto work = std::exchange(m_beforeFrame, {});
    for (const auto& [owner, run] : work)
        if (owner)
            run();
    // The work may have changed what is shown without a request of its own reaching us yet.
    if (m_bDrawRequested || !work.empty()) {
        m_bDrawRequested = false;
        QEvent request(QEvent::UpdateRequest);
        QCoreApplication::sendEvent(m_pWindow, &request);
    }
    m_bDrawing = false;
    // A response that has not come within the frame is waited for no longer: the line may be silent.
    m_bHeld = false;
}
