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
#include <cstring>
#include <string_view>

namespace {

constexpr int kMinCyclicPeriod = 200;
constexpr int kMaxCyclicPeriod = 9999;

} // namespace

const char* const kSendCaptionFirst = "发 送(&S)";
const char* const kSendCaption = "发 送";
const char* const kCancelCyclicCaption = "取消循环发送";

namespace {

// Whether the document reads this text back unchanged, in the display's "\r\n" form: ASCII only (it turns
// no-break spaces and separators into others), and every carriage return the first half of a line break
// and every line feed the second (it turns either alone into a line break of its own).
bool ReadsBackUnchanged(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80)
            return false;
        if (c == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))
            return false;
        if (c == '\n' && (i == 0 || text[i - 1] != '\r'))
            return false;
    }
    return true;
}

std::size_t LineBreaks(std::string_view text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// The length of the common beginning of both texts, compared a block at a time.
std::size_t CommonPrefix(std::string_view a, std::string_view b) {
    constexpr std::size_t kBlock = 256;
    const std::size_t limit = std::min(a.size(), b.size());
    std::size_t common = 0;
    while (common + kBlock <= limit && std::memcmp(a.data() + common, b.data() + common, kBlock) == 0)
        common += kBlock;
    while (common < limit && a[common] == b[common])
        ++common;
    return common;
}

} // namespace

CDisplayEdit::CDisplayEdit(QWidget* parent) : QPlainTextEdit(parent) {
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    connect(document(), &QTextDocument::contentsChanged, this, [this] { m_bMirrorValid = false; });
}

const std::string& CDisplayEdit::Mirror() const {
    if (!m_bMirrorValid) {
        QString text = toPlainText();
        text.replace('\n', "\r\n");
        std::string windowsForm = ToStd(text);
        const std::size_t breaks = LineBreaks(windowsForm);
        const bool mapsPositions = ReadsBackUnchanged(windowsForm);
        KeepMirror(std::move(windowsForm), breaks, mapsPositions);
    }
    return m_mirror;
}

void CDisplayEdit::KeepMirror(std::string text, std::size_t lineBreaks, bool mapsPositions) const {
    m_mirror = std::move(text);
    m_nMirrorBreaks = lineBreaks;
    m_bMirrorMapsPositions = mapsPositions;
    m_bMirrorValid = true;
}

std::string CDisplayEdit::Text() const {
    return Mirror();
}

void CDisplayEdit::SetText(const std::string& text) {
    // A response is set as the whole display plus one line, so most of the text is already there:
    // rebuilding the document from scratch for each response costs more than the line can deliver. Only
    // what differs from the current text is replaced, which leaves the same text, an empty undo history and
    // an unmodified document, as setting the whole text does.
    const std::string& mirror = Mirror();
    std::size_t common = m_bMirrorMapsPositions ? CommonPrefix(mirror, text) : 0;
    // A line break is replaced whole, never half of it.
    if (common > 0 && text[common - 1] == '\r')
        --common;
    const std::string_view tail = std::string_view(text).substr(common);
    if (common == 0 || !ReadsBackUnchanged(tail)) {
        QString shown = ToQ(text);
        shown.replace("\r\n", "\n");
        setPlainText(shown);
        moveCursor(QTextCursor::End);
        if (ReadsBackUnchanged(text))
            KeepMirror(text, LineBreaks(text), true);
        return;
    }

    // The document has one position per line break where the text has two characters.
    const std::size_t breaksKept = m_nMirrorBreaks - LineBreaks(std::string_view(mirror).substr(common));
    QString inserted = QString::fromLatin1(tail.data(), static_cast<qsizetype>(tail.size()));
    inserted.replace("\r\n", "\n");
    std::string kept = std::move(m_mirror);
    kept.replace(common, std::string::npos, tail);

    QTextDocument* doc = document();
    doc->setUndoRedoEnabled(false);
    QTextCursor cursor(doc);
    // One edit block: the document is laid out once, at its end, not at each move of the cursor.
    cursor.beginEditBlock();
    cursor.setPosition(static_cast<int>(common - breaksKept));
    cursor.setPosition(doc->characterCount() - 1, QTextCursor::KeepAnchor);
    cursor.insertText(inserted);
    cursor.endEditBlock();
    doc->setUndoRedoEnabled(true);
    doc->setModified(false);
    // Like an edit whose text is set, the display shows the newest line at the end.
    moveCursor(QTextCursor::End);
    KeepMirror(std::move(kept), breaksKept + LineBreaks(tail), true);
}

int CDisplayEdit::LineCount() const {
    Mirror();
    return 1 + static_cast<int>(m_nMirrorBreaks);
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
