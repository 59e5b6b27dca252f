/*
 * Lays out the fields of a Modbus request, opens and locks them to suit the function code, and
 * hands their texts to the frame builder. A new function code or data count runs a handler that
 * decides which fields can be edited and empties those that do not apply. Both handlers hang on
 * textChanged, which also fires when code changes the text, so the order in which fields are set
 * matters. Sending starts with RunSend and reaches the builder through SendFrame; the builder must
 * have been set by then.
 */
#include "ui/modbus_page.h"

#include "core/data_fields.h"
#include "core/hex_text.h"
#include "protocol_modbus/modbus_frame_builder.h"
#include "ui/port_page.h"
#include "ui/ui_support.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolTip>
#include <QVBoxLayout>

namespace {

constexpr int kToolTipWidth = 200;

const char* const kHelpText =
    "协议说明:\r\n遵循Modbus RTU通信协议,数据长度固定为8位,支持的功能码为:03H,06H,10H,"
    "所有数据请输入十六进制,CRC校验码自动计算并添加在指令后。";

// Field 10 breaks the run of ids: 1 to 9 give 1052 to 1060, but 1061 belongs to the data count, so
// 10 gets 1062.
int DataFieldId(int number) {
    return number == 10 ? 1062 : 1051 + number;
}

} // namespace

// Gives the base what is particular to this page: the owner of its message boxes, its own cyclic
// flag, the other protocol's flag, and the text asking the user to stop the other's cyclic sending
// first.
CModbusPage::CModbusPage(AppState& state, IMessageBoxService& boxes, const CPortPage& portPage)
    : CCommandPage(state, boxes,
                   {MessageOwner::ModbusPage, &SharedState::m_bModbusCyclic, &SharedState::m_bStdCyclic,
                    "请先关闭KESTRAVON协议循发送程序"}),
      m_portPage(portPage) {}

CModbusPage::~CModbusPage() {
    // Stops the timer while this class's overrides still exist, since cyclic sending needs
    // SendFrame.
    m_cyclicTimer.stop();
}

void CModbusPage::Create(QWidget* parent) {
    setParent(parent);
    setObjectName("page131");
    const DialogUnits dlu(font());

    m_pHelp = new QPlainTextEdit(this);
    m_pHelp->setReadOnly(true);
    ShowAsReadOnly(m_pHelp);
    m_pHelp->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    NameControl(m_pHelp, 1081, "协议说明");

    auto* frame = new QGroupBox(this);
    NameControl(frame, "frameFields", "Modbus RTU");
    auto* grid = new QGridLayout(frame);
    grid->setContentsMargins(dlu.X(6), dlu.Y(4), dlu.X(6), dlu.Y(4));
    grid->setVerticalSpacing(dlu.Y(2));
    grid->setHorizontalSpacing(dlu.X(3));
    grid->setColumnMinimumWidth(2, dlu.X(4));
    // Puts the label in the given column and its edit in the next one; column 2 stays empty as a
    // gap between the two pairs.
    auto addField = [&](const QString& label, int id, int row, int column) {
        auto* edit = new QLineEdit(frame);
        NameControl(edit, id, label);
        edit->setMinimumWidth(dlu.X(44));
        auto* text = new QLabel(label, frame);
        NameControl(text, QString("lbl%1").arg(id), label);
        text->setBuddy(edit);
        text->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        grid->addWidget(text, row, column);
        grid->addWidget(edit, row, column + 1);
        return edit;
    };
    m_pAddress = addField("仪表地址:", 1018, 0, 0);
    m_pFunction = addField("功能码:", 1021, 1, 0);
    m_pDataAddress = addField("数据地址:", 1049, 2, 0);
    m_pDataCount = addField("数据量:", 1061, 3, 0);
    m_pByteCount = addField("字节数:", 1050, 4, 0);
    for (int number = 1; number <= kDataFields; ++number) {
        const QString label = ToQ(DataFieldCaption(ValuesPage::Modbus, number - 1) + ':');
        const bool left = number <= 3;
        // Fields 1 to 3 go below the five request fields, in rows 5 to 7 on the left; 4 to 10 fill
        // rows 0 to 6 on the right, which leaves row 7 there for the CRC.
        m_apData[static_cast<std::size_t>(number - 1)] =
            addField(label, DataFieldId(number), left ? number + 4 : number - 4, left ? 0 : 3);
    }
    m_pCrc = addField("CRC-16:", 1063, 7, 3);
    SetEditReadOnly(m_pCrc, true);
    // The item at row 7, column 3 is the CRC's label, so this must follow the addField call above
    // and name the same cell.
    grid->itemAtPosition(7, 3)->widget()->setObjectName("ctl1080");

    m_pClearFields = new QPushButton("清空重填", frame);
    m_pClearFields->setAutoDefault(false);
    NameControl(m_pClearFields, 1075, "清空重填");
    m_pClearFields->setMinimumHeight(dlu.Y(14));
    grid->addWidget(m_pClearFields, 8, 0, 1, 5, Qt::AlignHCenter);

    auto* left = new QVBoxLayout;
    left->setSpacing(dlu.Y(3));
    left->addWidget(m_pHelp, 1);
    left->addWidget(frame, 0);

    auto* right = new QVBoxLayout;
    right->setSpacing(dlu.Y(2));
    m_controls = BuildCommandColumn(this, right, {1017, 1089, 1079, 1082, 1083, 1008}, dlu);
    m_controls.receiveDisplay->setTabChangesFocus(true);
    m_controls.sendDisplay->setTabChangesFocus(true);

    auto* page = new QHBoxLayout(this);
    page->setContentsMargins(dlu.X(4), dlu.Y(3), dlu.X(4), dlu.Y(3));
    page->setSpacing(dlu.X(6));
    page->addLayout(left, 1);
    page->addLayout(right, 1);

    connect(m_controls.send, &QPushButton::clicked, this, &CModbusPage::OnSend);
    // clicked, unlike toggled, is not emitted when code sets the check mark with setChecked.
    connect(m_controls.cyclic, &QCheckBox::clicked, this, &CModbusPage::OnCyclicClicked);
    connect(m_pFunction, &QLineEdit::textChanged, this, &CModbusPage::OnFunctionCodeChange);
    connect(m_pDataCount, &QLineEdit::textChanged, this, &CModbusPage::OnDataCountChange);
    connect(m_pClearFields, &QPushButton::clicked, this, &CModbusPage::OnClearFields);
    connect(m_controls.clearDisplays, &QPushButton::clicked, this, &CModbusPage::OnClearDisplays);

    WatchViews();
    OnInitDialog();
}

void CModbusPage::OnInitDialog() {
    QString help = kHelpText;
    m_pHelp->setPlainText(help.replace("\r\n", "\n"));
    m_pHelp->setFont(m_portPage.HelpTextFont());

    const QFont tipFont = QToolTip::font();
    auto addTool = [&](QLineEdit* field, const char* text) {
        field->setToolTip(WrapToolTip(text, kToolTipWidth, tipFont));
    };
    addTool(m_pAddress, "输入仪表地址范围:1 - 255");
    addTool(m_pFunction, "支持的功能码(HEX):03, 06, 10");
    addTool(m_pDataAddress, "输入数据地址范围(HEX):0000 - FFFF");
    addTool(m_pDataCount, "输入数据量范围:1 - 10");
    addTool(m_pByteCount, "输入字节数范围:2 - 20");
    for (QLineEdit* field : m_apData)
        addTool(field, "输入数据范围范围:-9999 - 9999");

    SetEditText(m_controls.period, "1000");
}

void CModbusPage::OnSend() {
    RunSend();
}

void CModbusPage::SendFrame() {
    m_pBuilder->BuildAndSendModbusFrame();
}

bool CModbusPage::OtherProtocolChosen() const {
    return m_portPage.IsStdProtocolChecked();
}

// Both ends are included and counted from 1. A range with first above last does nothing.
void CModbusPage::SetDataFieldsReadOnly(int first, int last, bool readOnly) {
    for (int number = first; number <= last; ++number)
        SetEditReadOnly(DataField(number), readOnly);
}

void CModbusPage::ClearDataFields(int first, int last) {
    for (int number = first; number <= last; ++number)
        SetEditText(DataField(number), QString());
}

// Acts on the exact texts 03, 06 and 10. Anything else, such as a half-typed "0" or "1", leaves
// the fields as they were.
void CModbusPage::OnFunctionCodeChange() {
    const QString code = m_pFunction->text();
    if (code == "03") {
        SetEditReadOnly(m_pDataCount, false);
        SetEditReadOnly(m_pByteCount, true);
        SetDataFieldsReadOnly(1, kDataFields, true);
        SetEditText(m_pByteCount, QString());
        ClearDataFields(1, kDataFields);
    } else if (code == "06") {
        SetEditReadOnly(m_pDataCount, true);
        SetEditReadOnly(m_pByteCount, true);
        SetDataFieldsReadOnly(1, 1, false);
        SetDataFieldsReadOnly(2, kDataFields, true);
        SetEditText(m_pDataCount, QString());
        SetEditText(m_pByteCount, QString());
        // Field 1 keeps its text, since function 06 writes a single register.
        ClearDataFields(2, kDataFields);
    } else if (code == "10") {
        SetEditReadOnly(m_pDataCount, false);
        SetEditReadOnly(m_pByteCount, false);
        // Uses the count stored by OnDataCountChange, which is kept up to date under the other
        // codes too. With 3, fields 1 to 3 open and 4 to 10 are locked and emptied; with 10 or a
        // count out of range, the whole set opens.
        const int count = m_state.m_nDataCount;
        if (count >= 1 && count <= kDataFields - 1) {
            SetDataFieldsReadOnly(1, count, false);
            SetDataFieldsReadOnly(count + 1, kDataFields, true);
            ClearDataFields(count + 1, kDataFields);
        } else {
            SetDataFieldsReadOnly(1, kDataFields, false);
        }
    }
}

void CModbusPage::OnDataCountChange() {
    // Stored before the function code is looked at, so that a later change to 10 finds the current
    // count.
    m_state.m_nDataCount = DecimalTextToInt(ToStd(m_pDataCount->text()));
    if (m_pFunction->text() != "10")
        return;
    const int count = m_state.m_nDataCount;
    // The limit is 9 because a count of 10 leaves no field after it to lock.
    if (count >= 1 && count <= kDataFields - 1) {
        SetDataFieldsReadOnly(1, count, false);
        SetDataFieldsReadOnly(count + 1, kDataFields, true);
        ClearDataFields(count + 1, kDataFields);
    } else if (count == kDataFields || m_state.m_strDataCount.empty()) {
        SetDataFieldsReadOnly(1, kDataFields, false);
    }
}

void CModbusPage::OnClearFields() {
    // Cyclic sending works from these fields, so they must not be emptied under it.
    if (IsCyclicRunning()) {
        ShowError("循环发送执行过程中不可清空设定参数值");
        return;
    }
    m_state.m_strCrc.clear();
    SetCrcText(m_state.m_strCrc);
    SetEditText(m_pAddress, QString());
    // Emptied before the data count: OnDataCountChange then sees no code 10 and returns without
    // touching the data fields.
    SetEditText(m_pFunction, QString());
    SetEditText(m_pDataAddress, QString());
    SetEditText(m_pDataCount, QString());
    SetEditText(m_pByteCount, QString());
    ClearDataFields(1, kDataFields);
    // Lifts the locks set for the last function code, which emptying the code field does not do.
    // The CRC field stays read-only.
    SetDataFieldsReadOnly(1, kDataFields, false);
    SetEditReadOnly(m_pDataCount, false);
    SetEditReadOnly(m_pByteCount, false);
}

void CModbusPage::OnClearDisplays() {
    ClearDisplays();
    m_state.m_strModbusRxText.clear();
}

// index counts from 0, the page's fields from 1: index 0 is field 1, control 1052.
QLineEdit* CModbusPage::DataEdit(int index) const {
    return DataField(index + 1);
}

void CModbusPage::UseInstrument(int address) {
    m_pAddress->setText(QString::number(address));
}

// This getter and those below hand over what the field holds without checking its range or form.
std::string CModbusPage::AddressText() const {
    return ToStd(m_pAddress->text());
}
std::string CModbusPage::FunctionText() const {
    return ToStd(m_pFunction->text());
}
std::string CModbusPage::DataAddressText() const {
    return ToStd(m_pDataAddress->text());
}
std::string CModbusPage::DataCountText() const {
    return ToStd(m_pDataCount->text());
}
std::string CModbusPage::ByteCountText() const {
    return ToStd(m_pByteCount->text());
}
void CModbusPage::SetCrcText(const std::string& text) {
    SetEditText(m_pCrc, ToQ(text));
}
