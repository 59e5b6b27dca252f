#include "ui/command_page_widgets.h"

#include "core/hex_text.h"
#include "ui/ui_support.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int kMinCyclicPeriod = 200;
constexpr int kMaxCyclicPeriod = 9999;

} // namespace

const char* const kSendCaptionFirst = "发 送(&S)";
const char* const kSendCaption = "发 送";
const char* const kCancelCyclicCaption = "取消循环发送";

namespace {

// Whether the document gives back exactly this text as its plain text: no carriage return, which it
// turns into a line break, and nothing beyond ASCII (it turns no-break spaces and separators into others).
bool ReadsBackUnchanged(const QString& text) {
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80 && c != '\r'; });
}

} // namespace

CDisplayEdit::CDisplayEdit(QWidget* parent) : QPlainTextEdit(parent) {
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    connect(document(), &QTextDocument::contentsChanged, this, [this] { m_bCacheValid = false; });
}

const QString& CDisplayEdit::PlainText() const {
    if (!m_bCacheValid) {
        m_cachedText = toPlainText();
        m_bCacheValid = true;
    }
    return m_cachedText;
}

std::string CDisplayEdit::Text() const {
    QString text = PlainText();
    text.replace('\n', "\r\n");
    return ToStd(text);
}

void CDisplayEdit::SetText(const std::string& text) {
    QString shown = ToQ(text);
    shown.replace("\r\n", "\n");
    // A response is set as the whole display plus one line, so most of the text is already there:
    // rebuilding the document from scratch for each response costs more than the line can deliver. Only
    // what differs from the current text is replaced, which leaves the same text, an empty undo history and
    // an unmodified document, as setting the whole text does.
    const QString current = PlainText();
    const qsizetype limit = std::min(current.size(), shown.size());
    qsizetype common = 0;
    while (common < limit && current[common] == shown[common])
        ++common;
    if (common > 0 && shown[common - 1].isHighSurrogate())
        --common;
    if (common == 0) {
        setPlainText(shown);
    } else {
        QTextDocument* doc = document();
        doc->setUndoRedoEnabled(false);
        QTextCursor cursor(doc);
        cursor.setPosition(static_cast<int>(common));
        cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        cursor.insertText(shown.mid(common));
        doc->setUndoRedoEnabled(true);
        doc->setModified(false);
    }
    // Like an edit whose text is set, the display shows the newest line at the end.
    moveCursor(QTextCursor::End);
    if (ReadsBackUnchanged(shown)) {
        m_cachedText = shown;
        m_bCacheValid = true;
    }
}

int CDisplayEdit::LineCount() const {
    return EditLineCount(Text());
}

CommandColumn BuildCommandColumn(QWidget* page, QVBoxLayout* column, const CommandColumnIds& ids,
                                 const DialogUnits& dlu) {
    CommandColumn c;
    auto* receiveLabel = new QLabel("接收指令显示区:", page);
    NameControl(receiveLabel, QString("lbl%1").arg(ids.receiveDisplay), "接收指令显示区:");
    c.receiveDisplay = new CDisplayEdit(page);
    NameControl(c.receiveDisplay, ids.receiveDisplay, "接收指令显示区:");
    receiveLabel->setBuddy(c.receiveDisplay);

    auto* sendLabel = new QLabel("发送指令显示区:", page);
    NameControl(sendLabel, QString("lbl%1").arg(ids.sendDisplay), "发送指令显示区:");
    c.sendDisplay = new CDisplayEdit(page);
    NameControl(c.sendDisplay, ids.sendDisplay, "发送指令显示区:");
    sendLabel->setBuddy(c.sendDisplay);

    c.clearDisplays = new QPushButton("清空", page);
    c.clearDisplays->setAutoDefault(false);
    NameControl(c.clearDisplays, ids.clearDisplays, "清空");
    c.clearDisplays->setMinimumWidth(dlu.X(40));

    auto* strip = new QGroupBox(page);
    NameControl(strip, "frameCyclic", "循环发送");
    auto* grid = new QGridLayout(strip);
    grid->setContentsMargins(dlu.X(6), dlu.Y(4), dlu.X(6), dlu.Y(4));
    grid->setVerticalSpacing(dlu.Y(3));
    auto* periodLabel = new QLabel("循环发送周期:", strip);
    NameControl(periodLabel, QString("lbl%1").arg(ids.period), "循环发送周期:");
    c.period = new QLineEdit(strip);
    NameControl(c.period, ids.period, "循环发送周期:");
    c.period->setFixedWidth(dlu.X(34));
    periodLabel->setBuddy(c.period);
    auto* unit = new QLabel("ms", strip);
    NameControl(unit, QString("lblUnit%1").arg(ids.period), "ms");
    c.cyclic = new QCheckBox("循环发送", strip);
    NameControl(c.cyclic, ids.cyclic, "循环发送");
    c.send = new QPushButton(kSendCaptionFirst, strip);
    c.send->setAutoDefault(false);
    NameControl(c.send, ids.send, WithoutMnemonic(kSendCaptionFirst));
    c.send->setMinimumSize(dlu.X(58), dlu.Y(22));

    grid->addWidget(periodLabel, 0, 0);
    grid->addWidget(c.period, 0, 1);
    grid->addWidget(unit, 0, 2);
    grid->addWidget(c.cyclic, 1, 0, 1, 3);
    grid->setColumnStretch(3, 1);
    grid->addWidget(c.send, 0, 4, 2, 1, Qt::AlignVCenter);

    column->addWidget(receiveLabel);
    column->addWidget(c.receiveDisplay, 3);
    column->addWidget(sendLabel);
    column->addWidget(c.sendDisplay, 1);
    auto* clearRow = new QHBoxLayout;
    clearRow->addStretch();
    clearRow->addWidget(c.clearDisplays);
    column->addLayout(clearRow);
    column->addWidget(strip);
    return c;
}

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
    if (uncheck)
        m_controls.cyclic->setChecked(false);
    m_state.*m_role.cyclic = false;
    SetSendButtonCaption(kSendCaption);
    m_cyclicTimer.stop();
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

template <class Interface> void CCommandPage<Interface>::OnCyclicClicked() {
    if (m_controls.cyclic->isChecked())
        return;
    m_cyclicTimer.stop();
    m_state.*m_role.cyclic = false;
    m_controls.cyclic->setChecked(false);
    SetSendButtonCaption(kSendCaption);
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
