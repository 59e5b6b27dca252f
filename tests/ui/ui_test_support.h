// What the window tests share: a box service that the test answers, a controller on a pseudo-terminal
// behind COM1, and a main window built on them.
#pragma once

#include "ui/app_state.h"
#include "ui/tester_dlg.h"
#include "ui/ui_support.h"

#include "../support/pty.h"

#include <QAbstractButton>
#include <QAccessible>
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
#include <cerrno>
#include <cstdint>
#include <functional>
#include <memory>
#include <poll.h>
#include <pty.h>
#include <string>
#include <unistd.h>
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

// A device path that cannot exist: the tests never touch the machine's own serial ports.
inline constexpr const char* kNoDevicePath = "/nonexistent/kestravon-test-tty";

inline QByteArray PortVariable(int com) {
    return "KESTRAVON_COM" + QByteArray::number(com);
}

// Points COM1 to COM8 at no device (each test's initTestCase); a PtyController then gives one of them a
// device.
inline void PointAllPortsNowhere() {
    for (int com = 1; com <= 8; ++com)
        qputenv(PortVariable(com), kNoDevicePath);
}

// The controller's end of a pseudo-terminal; COMn opens the other end for as long as this object lives.
class PtyController : public PtyPair {
public:
    explicit PtyController(int com = 1) : PtyPair(Options{com, kNoDevicePath}) {}

    void Write(const std::vector<std::uint8_t>& bytes) const {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(Master(), bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno != EINTR && errno != EAGAIN)
                return;
            if (n > 0)
                done += static_cast<std::size_t>(n);
        }
    }

    // The bytes that reach the controller up to and including `last`, while the GUI thread keeps running;
    // empty when nothing complete came before the deadline.
    std::vector<std::uint8_t> ReadUntil(std::uint8_t last, int deadlineMs = kDeadlineMs) const {
        std::vector<std::uint8_t> bytes;
        QDeadlineTimer deadline(deadlineMs);
        while (!deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            pollfd fd{Master(), POLLIN, 0};
            if (::poll(&fd, 1, 5) <= 0)
                continue;
            std::uint8_t byte = 0;
            if (::read(Master(), &byte, 1) != 1)
                continue;
            bytes.push_back(byte);
            if (byte == last)
                return bytes;
        }
        return {};
    }

    // Whether any byte reaches the controller within `ms` while the GUI thread keeps running.
    bool ReceivesWithin(int ms) const {
        QDeadlineTimer deadline(ms);
        while (!deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            pollfd fd{Master(), POLLIN, 0};
            if (::poll(&fd, 1, 5) > 0)
                return true;
        }
        return false;
    }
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

    template <class T> T* Find(QWidget* page, int id) const {
        return page->findChild<T*>(QString("ctl%1").arg(id));
    }
    // A control of the main window itself, not one of the same number on a page.
    template <class T> T* Main(int id) const {
        const auto* tabArea = dlg->findChild<QWidget*>("ctl1000");
        for (T* control : dlg->findChildren<T*>(QString("ctl%1").arg(id)))
            if (control == tabArea || !tabArea->isAncestorOf(control))
                return control;
        return nullptr;
    }
    int IconOf(QLabel* lamp) const { return lamp->property("iconId").toInt(); }

    // Opens COM1 with the port page's button; true when the page shows it open.
    bool OpenPortByButton() {
        Find<QPushButton>(&dlg->PortPage(), 1008)->click();
        return state.m_bPortOpen;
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
