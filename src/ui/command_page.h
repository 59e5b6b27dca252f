// What both command pages share: the common controls, the cyclic timer, and what Send, the timer and the
// cyclic check box do with them.
#pragma once

#include "core/command_page_model.h"
#include "core/ui_services.h"
#include "ui/app_state.h"
#include "ui/command_column.h"

#include <QLineEdit>
#include <QTimer>
#include <QWidget>

#include <string>
#include <string_view>

// The part of a command page that both pages share: the common controls, the cyclic timer and what Send,
// the timer and the cyclic check box do with them. `Interface` is the page's interface for the protocol
// code (IStdPage or IModbusPage); the page adds its own fields and says how it sends one frame.
template <class Interface> class CCommandPage : public QWidget, public CModelCommandPage<Interface> {
public:
    static constexpr int kCyclicTimerId = 1;

    // What tells the two pages apart in the shared logic.
    struct Role {
        MessageOwner owner;             // owner of the page's message boxes
        bool SharedState::*cyclic;      // set while this page sends cyclically
        bool SharedState::*otherCyclic; // set while the other page does; this page's Send refuses then
        const char* otherCyclicText;    // Send's refusal while the other page sends cyclically
    };

    CCommandPage(AppState& state, IMessageBoxService& boxes, const Role& role);

    void OnTimer(int id);
    void OnCyclicClicked();
    // The port's device went away: cyclic sending stops, as it stops on an error.
    void OnPortLost();

    // Brings the displays and data fields up to date with what the protocol code set. A page does so by
    // itself before the window's next frame, or when it is shown; never while it is hidden.
    void SyncViews();

    // ICommandPage; the texts are the page's model (CModelCommandPage)
    bool IsCyclicChecked() const override;
    void UncheckCyclic() override;
    void SetSendButtonCaption(const std::string& caption) override;
    void EnableSendButton() override;
    void StopCyclicTimer() override;

protected:
    // Send's checks and actions in their order: refused while the port holds no device, while the other
    // page sends cyclically or while the port page has the other protocol chosen; then starts or stops
    // cyclic sending when the box is checked, or sends one frame. Returns false only when the port held no
    // device, the one refusal that ends Send before anything else is looked at.
    bool RunSend();
    void StopCyclicSending(bool uncheck);
    bool IsCyclicRunning() const { return m_state.*m_role.cyclic; }
    void ShowError(std::string_view text, std::string_view caption = "错误提示");
    void ClearDisplays();
    // Once the page's controls exist: what the technician types into a display or a data field goes into
    // the model at once.
    void WatchViews();

    void showEvent(QShowEvent* event) override;

    AppState& m_state;
    IMessageBoxService& m_boxes;
    QTimer m_cyclicTimer;
    CommandColumn m_controls;

private:
    virtual void SendFrame() = 0;
    virtual bool OtherProtocolChosen() const = 0;
    // The edit of data field `index` (0 to kDataFields - 1).
    virtual QLineEdit* DataEdit(int index) const = 0;

    void Changed() override;

    Role m_role;
    bool m_bSyncPending = false;
    bool m_bSyncingViews = false;
};

extern template class CCommandPage<IStdPage>;
extern template class CCommandPage<IModbusPage>;
