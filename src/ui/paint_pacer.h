// Draws a window at the screen's pace rather than at the pace of what changes in it.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <utility>
#include <vector>

class QWidget;

// What the protocol code sets in a window (display texts, counters, values, lamps) changes at once; what
// the widgets draw of it is held back here, so that a window on a busy line is painted at most once per
// frame of the screen instead of once per response, and at once when it has been quiet for a frame.
//
// The window's own requests to be drawn are taken and answered once per frame; widgets may hand over work
// of their own that only matters for the picture (a display scrolling to its newest line), which then runs
// just before the frame; a widget that asks once until its work has run has it done once per frame.
class CPaintPacer : public QObject {
    Q_OBJECT
public:
    // A 60 Hz screen's frame, rounded up: no more than 60 pictures a second.
    static constexpr int kFrameMs = 17;

    // Paces `window`, a top-level widget; the pacer is its child.
    explicit CPaintPacer(QWidget* window);

    // The pacer of the window that holds `widget`; none when that window is not paced.
    static CPaintPacer* Of(const QWidget* widget);

    // A request has gone out. Its response comes, on a fast line, before a frame would be drawn: the
    // window is drawn once it has been taken in (ResponseTaken), or one frame after the request at the
    // latest, rather than in between, where the picture would delay the response.
    void HoldForResponse();
    void ResponseTaken();

    // Runs `work` just before the next frame, unless `owner` is gone by then.
    void BeforeNextFrame(QObject* owner, std::function<void()> work);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Starts the timer for the next frame when something waits for one.
    void Schedule();
    // Milliseconds until the next frame may be drawn.
    qint64 WaitBeforeFrame() const;
    void DrawFrame();

    QWidget* m_pWindow;
    QTimer m_frameTimer;
    QElapsedTimer m_sinceFrame;
    // Since the first request after the last frame: a hold ends a frame after it at the latest.
    QElapsedTimer m_sinceHold;
    bool m_bHeld = false;
    bool m_bDrawRequested = false;
    bool m_bDrawing = false;
    std::vector<std::pair<QPointer<QObject>, std::function<void()>>> m_beforeFrame;
};
