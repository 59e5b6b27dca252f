// The window's controls as the tests and benchmarks reach them: by the number in each one's object name
// ("ctl1008"). Needs Qt Widgets alone.
#pragma once

#include <QString>
#include <QWidget>

// The control numbered `id` on `parent` or below it.
template <class T> T* FindControl(const QWidget* parent, int id) {
    return parent->findChild<T*>(QString("ctl%1").arg(id));
}

// A control of the main window itself, not one of the same number on a page.
template <class T> T* MainControl(const QWidget* mainWindow, int id) {
    const auto* tabArea = mainWindow->findChild<QWidget*>("ctl1000");
    for (T* control : mainWindow->findChildren<T*>(QString("ctl%1").arg(id)))
        if (control == tabArea || !tabArea->isAncestorOf(control))
            return control;
    return nullptr;
}
