// Counts the paint events a widget receives: how often it was drawn, not how often what it shows changed.
#pragma once

#include <QEvent>
#include <QObject>
#include <QWidget>

#include <functional>

class PaintCounter : public QObject {
public:
    // For a scroll area (a display), pass its viewport: that is what is painted.
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }

    long count = 0;
    // Runs at each paint, before the widget paints itself.
    std::function<void()> onPaint;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++count;
            if (onPaint)
                onPaint();
        }
        return false;
    }
};
