// What the window tests share on every platform: a box service that the test answers, a main window built
// on it, and the user's clicks and keys. The Linux pseudo-terminal behind COM1 is in ui_test_support.h.
#pragma once

#include "ui/app_state.h"
#include "ui/network_port_dialog.h"
#include "ui/tester_dlg.h"
#include "ui/ui_support.h"

#include "../support/controls.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Every wait in these tests ends by this deadline.
inline constexpr int kDeadlineMs = 10000;

struct ShownBox {
    MessageOwner owner;
    QString text;
    QString caption;
    MessageIcon icon;
    MessageButtons buttons;
};

// Records every box and answers it at once; `onShow` runs while the box is "open", so a test can do there
// what the user or a timer would do meanwhile. With `closeWhen` set, each box then runs an event loop of
// its own, as a real box does, and a timer closes it once `closeWhen` holds (or at the deadline).
class ScriptedBoxes : public IMessageBoxService {
public:
    MessageResult ShowMessage(MessageOwner owner, std::string_view text, std::string_view caption,
                              MessageIcon icon, MessageButtons buttons) override {
        shown.push_back({owner, QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())),
                         QString::fromUtf8(caption.data(), static_cast<qsizetype>(caption.size())), icon,
                         buttons});
        if (onShow)
            onShow(shown.back());
        if (const std::function<bool()> close = closeWhen) {
            QEventLoop loop;
            QTimer closer;
            const QDeadlineTimer deadline(kDeadlineMs);
            QObject::connect(&closer, &QTimer::timeout, &loop, [&] {
                if (close() || deadline.hasExpired())
                    loop.quit();
            });
            closer.start(5);
            loop.exec();
        }
        if (buttons == MessageButtons::OkCancel)
            return okCancelAnswer;
        return buttons == MessageButtons::YesNo ? MessageResult::Yes : MessageResult::Ok;
    }
    QStringList Texts() const {
        QStringList texts;
        for (const ShownBox& box : shown)
            texts << box.text;
        return texts;
    }

    std::vector<ShownBox> shown;
    MessageResult okCancelAnswer = MessageResult::Cancel;
    std::function<void(const ShownBox&)> onShow;
    std::function<bool()> closeWhen;
};

// The main window on a fresh AppState, with its boxes answered by the test.
struct Window {
    ScriptedBoxes boxes;
    AppState state;
    std::unique_ptr<CTesterDlg> dlg;

    Window() {
        InstallFontSubstitutions();
        dlg = std::make_unique<CTesterDlg>(state, &boxes);
    }
    ~Window() { dlg.reset(); }

    template <class T> T* Find(QWidget* page, int id) const { return FindControl<T>(page, id); }
    // A control of the main window itself, not one of the same number on a page.
    template <class T> T* Main(int id) const { return MainControl<T>(dlg.get(), id); }
    int IconOf(QLabel* lamp) const { return lamp->property("iconId").toInt(); }
    // The widgets show what the protocol code set before the window's next frame: a test that reads them
    // at once brings them up to date first.
    void BringViewsUpToDate() const { dlg->BringViewsUpToDate(); }

    // Opens COM1 with the port page's button; true when the page shows it open.
    bool OpenPortByButton() {
        Find<QPushButton>(&dlg->PortPage(), 1008)->click();
        return state.m_bPortOpen;
    }

    // Names a network port for the COMn chosen on the port page through "网络...", typed as the technician
    // types it; `first` sees the dialog's field and its OK button before the name goes in. True when OK took
    // the name.
    bool NameNetworkPort(const QString& url,
                         const std::function<void(QLineEdit* field, QPushButton* ok)>& first = {}) {
        bool taken = false;
        QTimer::singleShot(0, [&] {
            auto* dialog = dynamic_cast<CNetworkPortDialog*>(QApplication::activeModalWidget());
            if (dialog == nullptr)
                return;
            auto* field = dialog->findChild<QLineEdit*>("editNetworkPort");
            auto* ok = dialog->findChild<QPushButton*>("btnNetworkPortOk");
            if (first)
                first(field, ok);
            field->setText(url);
            taken = ok->isEnabled();
            ok->click();
        });
        dlg->PortPage().findChild<QPushButton*>("btnNetworkPort")->click();
        return taken;
    }
};

// What assistive technology announces a control as: its accessible name, read through Qt's accessibility
// interface as a screen reader reads it.
inline QString Announced(QWidget* control) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(control);
    return face != nullptr ? face->text(QAccessible::Name) : QString("(no accessible interface)");
}
// What it announces as the control's value (the chosen entry of a combo box, the text of an edit).
inline QString AnnouncedValue(QWidget* control) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(control);
    return face != nullptr ? face->text(QAccessible::Value) : QString("(no accessible interface)");
}

// The name of the label that assistive technology reads out for a control (its buddy label).
inline QString AnnouncedLabel(QWidget* control) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(control);
    if (face == nullptr)
        return "(no accessible interface)";
    const auto labels = face->relations(QAccessible::Label);
    return labels.isEmpty() ? QString("(no label)") : labels.first().first->text(QAccessible::Name);
}

// Chooses a combo entry as the user does, from the list.
inline void ChooseFromList(QComboBox* combo, int index) {
    combo->setCurrentIndex(index);
    emit combo->activated(index);
}

// Clicks a button as the user does, near its left end, where check boxes and radio buttons have their
// mark: a click on the blank part of a wide one is not taken.
inline void Click(QAbstractButton* button) {
    QTest::mouseClick(button, Qt::LeftButton, {},
                      QPoint(std::min(8, button->width() / 2), button->height() / 2));
}

// Replaces the field's text by typing, so that its change handler sees every keystroke.
inline void Type(QLineEdit* field, const QString& text) {
    field->clear();
    QTest::keyClicks(field, text);
}

// Runs the event loop until `done` holds; false when the deadline passed first.
template <class Predicate> bool WaitFor(Predicate done, int deadlineMs = kDeadlineMs) {
    QDeadlineTimer deadline(deadlineMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QTest::qWait(2);
    }
    return true;
}
