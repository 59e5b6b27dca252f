#include "ui/command_page.h"

#include "core/frame_flow.h"
#include "core/hex_text.h"
#include "ui/ui_support.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

namespace {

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
                m_state.*m_role.cyclic = true;
                SetSendButtonCaption(kCancelCyclicCaption);
            } else {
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
    m_controls.receiveDisplay->SetText({});
    m_controls.sendDisplay->SetText({});
}

template <class Interface> std::string CCommandPage<Interface>::ReceiveDisplayText() const {
    return m_controls.receiveDisplay->Text();
}
template <class Interface> void CCommandPage<Interface>::SetReceiveDisplayText(const std::string& text) {
    m_controls.receiveDisplay->SetText(text);
}
template <class Interface> int CCommandPage<Interface>::ReceiveDisplayLineCount() const {
    return m_controls.receiveDisplay->LineCount();
}
template <class Interface> void CCommandPage<Interface>::SetSendDisplayText(const std::string& text) {
    m_controls.sendDisplay->SetText(text);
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
template <class Interface> void CCommandPage<Interface>::StopCyclicTimer() {
    m_cyclicTimer.stop();
}

template class CCommandPage<IStdPage>;
template class CCommandPage<IModbusPage>;
