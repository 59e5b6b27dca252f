/*
 * Runs the behaviour both command pages share: Send, cyclic sending, and keeping the widgets and
 * the page's model in step. RunSend either sends one frame through the page's SendFrame or starts
 * the timer, whose ticks pass OnTimer's checks and then send through the same SendFrame. Model
 * changes come in through Changed and reach the widgets in SyncViews, while edits in the widgets
 * go back through the handlers that WatchViews connects. The flag m_bSyncingViews keeps those two
 * directions from feeding each other.
 */
#include "ui/command_page.h"

#include "core/frame_flow.h"
#include "core/hex_text.h"
#include "ui/paint_pacer.h"
#include "ui/ui_support.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTextDocument>

namespace {

// Both limits are inclusive: 200 and 9999 start the timer, 199 and 10000 are refused. The error
// text in RunSend spells the numbers out, so change them together.
constexpr int kMinCyclicPeriod = 200;
constexpr int kMaxCyclicPeriod = 9999;

} // namespace

template <class Interface>
CCommandPage<Interface>::CCommandPage(AppState& state, IMessageBoxService& boxes, const Role& role)
    : m_state(state), m_boxes(boxes), m_cyclicTimer(this), m_role(role) {
    m_cyclicTimer.setObjectName("cyclicTimer");
    // A coarse timer fires a few milliseconds off each period and the error adds up: the frames would
    // drift away from the period the technician set.
    m_cyclicTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_cyclicTimer, &QTimer::timeout, this, [this] { OnTimer(kCyclicTimerId); });
}

template <class Interface> bool CCommandPage<Interface>::RunSend() {
    if (!m_state.m_Port.HoldsDevice()) {
        ShowError("串口没有打开");
        return false;
    }
    // The role holds pointers to members, so the same code reads a different shared flag on each
    // page.
    if (m_state.*m_role.otherCyclic) {
        ShowError(m_role.otherCyclicText);
    } else if (OtherProtocolChosen()) {
        ShowError("协议选择错误");
    } else if (m_controls.cyclic->isChecked()) {
        if (!IsCyclicRunning()) {
            const int period = DecimalTextToInt(ToStd(m_controls.period->text()));
            if (period >= kMinCyclicPeriod && period <= kMaxCyclicPeriod) {
                // The first frame goes out with the first tick, one period from now.
                m_cyclicTimer.start(period);
                // The other page's Send refuses on this flag, and this page's next Send takes the
                // stop branch because of it.
                m_state.*m_role.cyclic = true;
                SetSendButtonCaption(kCancelCyclicCaption);
            } else {
                // A refused period leaves the timer, the flag and the caption as they were.
                ShowError("周期范围:200 - 9999", "周期错误提示");
            }
        } else {
            // The box stays checked, so the next Send starts again with the period then in the field.
            StopCyclicSending(false);
        }
    } else {
        SendFrame();
    }
    return true;
}

template <class Interface> void CCommandPage<Interface>::StopCyclicSending(bool uncheck) {
    ::StopCyclicSending(*this, m_state.*m_role.cyclic, uncheck);
}

template <class Interface> void CCommandPage<Interface>::OnTimer(int id) {
    if (id != kCyclicTimerId)
        return;
    // The error is cleared as it is acted on, or it would also stop the next cyclic run at its
    // first tick.
    if (m_state.m_nRxError != 0) {
        // The receiver keeps the error set while its message is open: the first tick then stops sending.
        m_state.m_nRxError = 0;
        StopCyclicSending(true);
        return;
    }
    // A tick that finds no device held would count and light a frame that goes nowhere.
    if (!m_state.m_Port.HoldsDevice()) {
        StopCyclicSending(true);
        return;
    }
    SendFrame();
}

template <class Interface> void CCommandPage<Interface>::OnPortLost() {
    // Without this check, losing the port would also clear a box that was checked but not yet
    // started.
    if (IsCyclicRunning())
        StopCyclicSending(true);
}

// Clearing the box stops cyclic sending at once; checking it starts nothing before the next Send.
template <class Interface> void CCommandPage<Interface>::OnCyclicClicked() {
    if (!m_controls.cyclic->isChecked())
        StopCyclicSending(false);
}

template <class Interface>
void CCommandPage<Interface>::ShowError(std::string_view text, std::string_view caption) {
    m_boxes.ShowMessage(m_role.owner, text, caption, MessageIcon::Error);
}

template <class Interface> void CCommandPage<Interface>::ClearDisplays() {
    // m_bSyncingViews is false here, so the change handlers pass the emptied text on to the model.
    m_controls.receiveDisplay->SetText({});
    m_controls.sendDisplay->SetText({});
}

template <class Interface> void CCommandPage<Interface>::Changed() {
    // Changes made while a sync is queued need no second one: three before a frame lead to one
    // SyncViews. Those made while hidden wait in the model for showEvent.
    if (m_bSyncPending || !isVisible())
        return;
    CPaintPacer* pacer = CPaintPacer::Of(this);
    if (pacer == nullptr) {
        SyncViews();
        return;
    }
    m_bSyncPending = true;
    pacer->BeforeNextFrame(this, [this] { SyncViews(); });
}

template <class Interface> void CCommandPage<Interface>::SyncViews() {
    // Reset before the early return below, or Changed would never queue another sync.
    m_bSyncPending = false;
    const unsigned changes = this->m_model.TakeChanges();
    if (changes == 0)
        return;
    // Setting a widget's text fires its change signal at once; without this flag the handlers
    // would store it in the model as typed text.
    m_bSyncingViews = true;
    if ((changes & CCommandPageModel::kReceiveDisplay) != 0)
        m_controls.receiveDisplay->SetText(this->m_model.ReceiveText());
    if ((changes & CCommandPageModel::kSendDisplay) != 0)
        m_controls.sendDisplay->SetText(this->m_model.SendText());
    for (int i = 0; i < kDataFields; ++i)
        if ((changes & CCommandPageModel::DataFieldPart(i)) != 0)
            SetEditText(DataEdit(i), ToQ(this->m_model.DataText(i)));
    m_bSyncingViews = false;
}

// Call it once: a second call would connect every handler again.
template <class Interface> void CCommandPage<Interface>::WatchViews() {
    connect(m_controls.receiveDisplay->document(), &QTextDocument::contentsChanged, this, [this] {
        if (!m_bSyncingViews)
            this->m_model.TakeTypedReceiveText(m_controls.receiveDisplay->Text());
    });
    connect(m_controls.sendDisplay->document(), &QTextDocument::contentsChanged, this, [this] {
        if (!m_bSyncingViews)
            this->m_model.TakeTypedSendText(m_controls.sendDisplay->Text());
    });
    // The index is captured by value, as the loop variable is gone when the signal fires.
    for (int i = 0; i < kDataFields; ++i)
        connect(DataEdit(i), &QLineEdit::textChanged, this, [this, i](const QString& text) {
            if (!m_bSyncingViews)
                this->m_model.TakeTypedDataText(i, ToStd(text));
        });
}

template <class Interface> void CCommandPage<Interface>::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    SyncViews();
}

template <class Interface> bool CCommandPage<Interface>::IsCyclicChecked() const {
    return m_controls.cyclic->isChecked();
}
template <class Interface> void CCommandPage<Interface>::UncheckCyclic() {
    m_controls.cyclic->setChecked(false);
}

template <class Interface> void CCommandPage<Interface>::SetSendButtonCaption(const std::string& caption) {
    SetShownText(m_controls.send, ToQ(caption));
}

template <class Interface> void CCommandPage<Interface>::EnableSendButton() {
    m_controls.send->setEnabled(true);
}
// Stops only the timer; the cyclic flag and the caption are left to the caller.
template <class Interface> void CCommandPage<Interface>::StopCyclicTimer() {
    m_cyclicTimer.stop();
}

// The member bodies are visible only here, so a page with another interface needs its own line.
template class CCommandPage<IStdPage>;
template class CCommandPage<IModbusPage>;
