/*
 * Builds the standard command page and keeps its data fields in step with the chosen command.
 * Create makes and connects the controls and then runs OnInitDialog for the defaults. From then on
 * the read and write buttons and the data count decide which data fields can be edited: reading
 * locks them all, writing opens those the count covers. SendFrame hands the work to the frame
 * builder, so SetBuilder must have been called before anything is sent. The accessors at the end
 * report what the controls hold at the moment of the call.
 */
#include "ui/std_protocol_page.h"

#include "core/data_fields.h"
#include "core/hex_text.h"
#include "protocol_std/std_frame_builder.h"
#include "ui/port_page.h"
#include "ui/ui_support.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {

// The group box is the parent because Qt makes radio buttons with the same parent exclusive.
// Picking ADD2 thus clears ADD but leaves STX and the command kind alone.
QRadioButton* AddRadio(QGroupBox* group, QVBoxLayout* layout, const QString& caption, int id) {
    auto* radio = new QRadioButton(caption, group);
    NameControl(radio, id, caption);
    layout->addWidget(radio);
    return radio;
}

// Hands the group's layout back through the reference parameter, so the caller can add the buttons
// in the order they are to appear.
QGroupBox* MakeRadioGroup(QWidget* page, const QString& caption, const QString& objectName,
                          QVBoxLayout*& layout, const DialogUnits& dlu) {
    auto* group = new QGroupBox(caption, page);
    NameControl(group, objectName, caption);
    layout = new QVBoxLayout(group);
    layout->setContentsMargins(dlu.X(8), dlu.Y(4), dlu.X(8), dlu.Y(4));
    layout->setSpacing(dlu.Y(2));
    return group;
}

} // namespace

// The base gets this page's own cyclic flag, the Modbus RTU page's flag, and the text asking to
// stop cyclic sending there first. The port page is held by reference and has to outlive this
// page.
CStdProtocolPage::CStdProtocolPage(AppState& state, IMessageBoxService& boxes, const CPortPage& portPage)
    : CCommandPage(state, boxes,
                   {MessageOwner::StdPage, &SharedState::m_bStdCyclic, &SharedState::m_bModbusCyclic,
                    "请先关闭Modbus RTU通信循发送程序"}),
      m_portPage(portPage) {}

CStdProtocolPage::~CStdProtocolPage() {
    OnDestroy();
}

void CStdProtocolPage::Create(QWidget* parent) {
    setParent(parent);
    setObjectName("page130");
    // Measured after setParent, because a widget takes over its parent's font and the layout
    // distances depend on it.
    const DialogUnits dlu(font());

    QVBoxLayout* startLayout = nullptr;
    QVBoxLayout* commandLayout = nullptr;
    QVBoxLayout* checkLayout = nullptr;
    auto* startGroup = MakeRadioGroup(this, "起始字符", "frameStart", startLayout, dlu);
    m_pStx = AddRadio(startGroup, startLayout, "STX", 1023);
    m_pAtt = AddRadio(startGroup, startLayout, "ATT", 1024);
    auto* commandGroup = MakeRadioGroup(this, "指令种类", "ctl1022", commandLayout, dlu);
    m_pRead = AddRadio(commandGroup, commandLayout, "读", 1025);
    m_pWrite = AddRadio(commandGroup, commandLayout, "写", 1026);
    auto* checkGroup = MakeRadioGroup(this, "块校验", "frameBlockCheck", checkLayout, dlu);
    m_pAdd = AddRadio(checkGroup, checkLayout, "ADD", 1027);
    m_pAdd2 = AddRadio(checkGroup, checkLayout, "ADD2", 1028);
    m_pXor = AddRadio(checkGroup, checkLayout, "XOR", 1029);
    m_pNon = AddRadio(checkGroup, checkLayout, "NON", 1030);

    m_pClearFields = new QPushButton("清空重填", this);
    m_pClearFields->setAutoDefault(false);
    NameControl(m_pClearFields, 1008, "清空重填");
    m_pClearFields->setMinimumHeight(dlu.Y(14));

    auto* left = new QVBoxLayout;
    left->setSpacing(dlu.Y(3));
    left->addWidget(startGroup);
    left->addWidget(commandGroup);
    left->addWidget(checkGroup);
    left->addStretch();
    left->addWidget(m_pClearFields);

    auto* fields = new QGridLayout;
    fields->setVerticalSpacing(dlu.Y(2));
    fields->setHorizontalSpacing(dlu.X(3));
    int row = 0;
    // The row counter is captured by reference, so each call fills the next row: the four address
    // and count fields take rows 0 to 3, data field 0 lands in row 4 with id 1033.
    auto addField = [&](const QString& label, int id) {
        auto* edit = new QLineEdit(this);
        NameControl(edit, id, label);
        edit->setFixedWidth(dlu.X(52));
        auto* text = new QLabel(label, this);
        NameControl(text, QString("lbl%1").arg(id), label);
        text->setBuddy(edit);
        text->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        fields->addWidget(text, row, 0);
        fields->addWidget(edit, row, 1);
        ++row;
        return edit;
    };
    m_pAddress = addField("仪表地址:", 1017);
    m_pSubAddress = addField("子地址:", 1020);
    m_pDataAddress = addField("数据地址:", 1031);
    m_pDataCount = addField("数据量:", 1032);
    for (int i = 0; i < kDataFields; ++i)
        m_apData[static_cast<std::size_t>(i)] =
            addField(ToQ(DataFieldCaption(ValuesPage::Std, i) + ':'), 1033 + i);
    // The row is now one past the last field. Giving it the stretch keeps the fields together at
    // the top when the page grows.
    fields->setRowStretch(row, 1);

    auto* right = new QVBoxLayout;
    right->setSpacing(dlu.Y(2));
    m_controls = BuildCommandColumn(this, right, {1012, 1086, 1019, 1044, 1068, 1013}, dlu);
    // Tab moves on from the displays, as in any dialog; they are for reading and pasting, not for tabs.
    m_controls.receiveDisplay->setTabChangesFocus(true);
    m_controls.sendDisplay->setTabChangesFocus(true);

    auto* page = new QHBoxLayout(this);
    page->setContentsMargins(dlu.X(4), dlu.Y(3), dlu.X(4), dlu.Y(3));
    page->setSpacing(dlu.X(6));
    page->addLayout(left, 0);
    page->addLayout(fields, 0);
    page->addLayout(right, 1);

    connect(m_controls.send, &QPushButton::clicked, this, &CStdProtocolPage::OnSend);
    connect(m_controls.cyclic, &QCheckBox::clicked, this, &CStdProtocolPage::OnCyclicClicked);
    // clicked comes from the user, not from setChecked, so code that selects a button does not run
    // these handlers. textChanged below also fires when code changes the count's text.
    connect(m_pRead, &QRadioButton::clicked, this, &CStdProtocolPage::OnReadSelected);
    connect(m_pWrite, &QRadioButton::clicked, this, &CStdProtocolPage::OnWriteSelected);
    connect(m_pDataCount, &QLineEdit::textChanged, this, &CStdProtocolPage::OnDataCountChange);
    connect(m_pClearFields, &QPushButton::clicked, this, &CStdProtocolPage::OnClearFields);
    connect(m_controls.clearDisplays, &QPushButton::clicked, this, &CStdProtocolPage::OnClearDisplays);

    WatchViews();
    // Comes last because it uses controls made above.
    OnInitDialog();
}

// Write is the default and needs no call to OnWriteSelected, since new line edits can be edited
// from the start.
void CStdProtocolPage::OnInitDialog() {
    m_controls.send->setFocus();
    m_pStx->setChecked(true);
    m_pWrite->setChecked(true);
    m_pAdd->setChecked(true);
    SetEditText(m_controls.period, "1000");
}

void CStdProtocolPage::OnSend() {
    if (RunSend())
        m_controls.send->setFocus();
}

void CStdProtocolPage::SendFrame() {
    m_pBuilder->BuildAndSendStdFrame();
}

bool CStdProtocolPage::OtherProtocolChosen() const {
    return m_portPage.IsModbusChecked();
}

// Both ends are included and must lie within the array, as there is no check; a first above last
// changes nothing.
void CStdProtocolPage::SetDataFieldsReadOnly(int first, int last, bool readOnly) {
    for (int i = first; i <= last; ++i)
        SetEditReadOnly(m_apData[static_cast<std::size_t>(i)], readOnly);
}

void CStdProtocolPage::ClearDataFields() {
    for (QLineEdit* field : m_apData)
        SetEditText(field, QString());
}

// Clearing removes typed values, so that they cannot be mistaken for values read from the
// instrument. Read-only blocks only the user; code can still fill the fields.
void CStdProtocolPage::OnReadSelected() {
    SetDataFieldsReadOnly(0, kDataFields - 1, true);
    ClearDataFields();
}

// The values stay in place, so what was just read can be edited and written back.
void CStdProtocolPage::OnWriteSelected() {
    SetDataFieldsReadOnly(0, kDataFields - 1, false);
}

// Runs on every edit of the count, so typing 12 passes through 1 and clears the data fields twice.
// The number goes into the shared state, the fields only follow it.
void CStdProtocolPage::OnDataCountChange() {
    m_state.m_nDataCount = DecimalTextToInt(ToStd(m_pDataCount->text()));
    ClearDataFields();
    if (m_pRead->isChecked()) {
        SetDataFieldsReadOnly(0, kDataFields - 1, true);
    } else if (m_pWrite->isChecked()) {
        const int count = m_state.m_nDataCount;
        // A count n sends values 0 to n, so exactly those fields are open; other counts are refused by
        // the builder and leave the fields as they are.
        if (count >= 0 && count <= kDataFields - 1) {
            // With a count of 2, fields 0, 1 and 2 are opened and those from 3 on are locked. At
            // the highest count no field is left to lock.
            SetDataFieldsReadOnly(0, count, false);
            if (count < kDataFields - 1)
                SetDataFieldsReadOnly(count + 1, kDataFields - 1, true);
        }
    }
}

// Refused while cyclic sending runs, because these fields hold the parameters being sent. The
// radio buttons and the period are left as they are.
void CStdProtocolPage::OnClearFields() {
    if (IsCyclicRunning()) {
        ShowError("循环发送执行过程中不可清空设定参数值");
        return;
    }
    SetEditText(m_pAddress, QString());
    SetEditText(m_pSubAddress, QString());
    SetEditText(m_pDataAddress, QString());
    SetEditText(m_pDataCount, QString());
    ClearDataFields();
    // Done after the count is emptied, so that it has the last word over locks set for a count; a
    // count of 0, for instance, had left only field 0 open.
    if (m_pWrite->isChecked())
        SetDataFieldsReadOnly(0, kDataFields - 1, false);
}

void CStdProtocolPage::OnClearDisplays() {
    ClearDisplays();
    // The received text kept in the shared state has to go with the displays, or the two would no
    // longer agree.
    m_state.m_strStdRxText.clear();
}

void CStdProtocolPage::OnDestroy() {
    m_cyclicTimer.stop();
}

QLineEdit* CStdProtocolPage::DataEdit(int index) const {
    return m_apData[static_cast<std::size_t>(index)];
}

// Without a default label a compiler can warn when a new StdRadio value is not handled here.
bool CStdProtocolPage::IsChecked(StdRadio radio) const {
    switch (radio) {
    case StdRadio::Stx:
        return m_pStx->isChecked();
    case StdRadio::Att:
        return m_pAtt->isChecked();
    case StdRadio::Read:
        return m_pRead->isChecked();
    case StdRadio::Write:
        return m_pWrite->isChecked();
    case StdRadio::Add:
        return m_pAdd->isChecked();
    case StdRadio::Add2:
        return m_pAdd2->isChecked();
    case StdRadio::Xor:
        return m_pXor->isChecked();
    case StdRadio::Non:
        return m_pNon->isChecked();
    }
    // Reached only with a value that matches none of the cases.
    return false;
}

// Checking a button clears the others in its group. The sub-address, data address, count and read
// or write choice stay as the user left them.
void CStdProtocolPage::UseInstrument(int address) {
    m_pAddress->setText(QString::number(address));
    m_pStx->setChecked(true);
    m_pAdd->setChecked(true);
}

// This and the next three return the field's text without checking it for range or format, so the
// caller has to deal with empty or malformed input.
std::string CStdProtocolPage::AddressText() const {
    return ToStd(m_pAddress->text());
}
std::string CStdProtocolPage::SubAddressText() const {
    return ToStd(m_pSubAddress->text());
}
std::string CStdProtocolPage::DataAddressText() const {
    return ToStd(m_pDataAddress->text());
}
std::string CStdProtocolPage::DataCountText() const {
    return ToStd(m_pDataCount->text());
}
