// Message boxes of the program, shown with QMessageBox.
#pragma once

#include "core/ui_services.h"

#include <QMessageBox>
#include <QPointer>

#include <map>
#include <vector>

class QWidget;

class CQtMessageBoxService : public IMessageBoxService {
public:
    // The window whose box a MessageOwner names; an owned box is modal to that window's top-level window.
    void SetOwnerWindow(MessageOwner owner, QWidget* window);

    MessageResult ShowMessage(MessageOwner owner, std::string_view text, std::string_view caption,
                              MessageIcon icon, MessageButtons buttons) override;

    // Closes the boxes without owner that are still open, so that their callers can return when the main
    // window goes away while one is shown.
    void CloseOwnerlessBoxes();

private:
    std::map<MessageOwner, QPointer<QWidget>> m_owners;
    std::vector<QPointer<QMessageBox>> m_ownerless;
};
