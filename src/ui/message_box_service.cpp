/*
 * Shows message boxes and returns the user's answer to a caller that waits for it. A message whose
 * owner has a living window gets a box modal to that window; otherwise the box stands alone and a
 * local event loop does the waiting. Boxes without owner are listed while they are open, so that
 * CloseOwnerlessBoxes can reject them and let the waiting calls return.
 */
#include "ui/message_box_service.h"

#include <QEventLoop>

#include <algorithm>

namespace {

QMessageBox::Icon ToQtIcon(MessageIcon icon) {
    switch (icon) {
    case MessageIcon::Information:
        return QMessageBox::Information;
    case MessageIcon::Error:
        return QMessageBox::Critical;
    case MessageIcon::Warning:
        return QMessageBox::Warning;
    case MessageIcon::Question:
        return QMessageBox::Question;
    case MessageIcon::None:
        break;
    }
    return QMessageBox::NoIcon;
}

QMessageBox::StandardButtons ToQtButtons(MessageButtons buttons) {
    switch (buttons) {
    case MessageButtons::YesNo:
        return QMessageBox::Yes | QMessageBox::No;
    case MessageButtons::OkCancel:
        return QMessageBox::Ok | QMessageBox::Cancel;
    case MessageButtons::Ok:
        break;
    }
    return QMessageBox::Ok;
}

// A box closed without a button (by the window manager, or because the program is ending) counts as its
// refusing answer.
MessageResult ToResult(QMessageBox::StandardButton button, MessageButtons buttons) {
    if (button == QMessageBox::NoButton)
        return buttons == MessageButtons::OkCancel ? MessageResult::Cancel
               : buttons == MessageButtons::YesNo  ? MessageResult::No
                                                   : MessageResult::Ok;
    switch (button) {
    case QMessageBox::Yes:
        return MessageResult::Yes;
    case QMessageBox::No:
        return MessageResult::No;
    case QMessageBox::Cancel:
        return MessageResult::Cancel;
    default:
        return MessageResult::Ok;
    }
}

} // namespace

// The window is held weakly: once it is destroyed, its owner's messages are shown as boxes without
// owner.
void CQtMessageBoxService::SetOwnerWindow(MessageOwner owner, QWidget* window) {
    m_owners[owner] = window;
}

MessageResult CQtMessageBoxService::ShowMessage(MessageOwner owner, std::string_view text,
                                                std::string_view caption, MessageIcon icon,
                                                MessageButtons buttons) {
    QWidget* ownerWindow = nullptr;
    if (auto it = m_owners.find(owner); owner != MessageOwner::None && it != m_owners.end() && it->second)
        ownerWindow = it->second->window();

    // The length is passed along because a string_view need not end in a zero byte.
    const QString qtText = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    const QString qtCaption = QString::fromUtf8(caption.data(), static_cast<qsizetype>(caption.size()));

    if (ownerWindow) {
        QMessageBox box(ToQtIcon(icon), qtCaption, qtText, ToQtButtons(buttons), ownerWindow);
        // Set before exec, which would otherwise make the box modal to the whole application.
        box.setWindowModality(Qt::WindowModal);
        box.exec();
        return ToResult(box.standardButton(box.clickedButton()), buttons);
    }

    // A box without owner must leave every window usable, so it is not modal to anything; the local loop
    // still makes the call return only once the box has been closed, and lets timers and received bytes
    // reach the pages meanwhile.
    QPointer<QMessageBox> box = new QMessageBox(ToQtIcon(icon), qtCaption, qtText, ToQtButtons(buttons));
    box->setWindowModality(Qt::NonModal);
    // Listed before the loop runs, because CloseOwnerlessBoxes must find the box while this call
    // is still waiting.
    m_ownerless.push_back(box);
    QEventLoop loop;
    QObject::connect(box.data(), &QMessageBox::finished, &loop, &QEventLoop::quit);
    box->show();
    loop.exec();
    // This answer stands if the box was destroyed while the loop ran: No for YesNo, Cancel for
    // OkCancel.
    MessageResult result = ToResult(QMessageBox::NoButton, buttons);
    if (box) {
        result = ToResult(box->standardButton(box->clickedButton()), buttons);
        delete box.data();
    }
    // Deleting the box has nulled its entry, which is dropped here; boxes of other calls still
    // waiting stay. With A open and B just closed, A remains listed.
    m_ownerless.erase(
        std::remove_if(m_ownerless.begin(), m_ownerless.end(), [](const auto& p) { return p.isNull(); }),
        m_ownerless.end());
    return result;
}

void CQtMessageBoxService::CloseOwnerlessBoxes() {
    // reject makes the box emit finished, which ends its loop. ShowMessage erases the entry after
    // control is back in that loop, so the list does not change during this iteration.
    for (const auto& box : m_ownerless)
        if (box)
            box->reject();
}
