/*
 * Lets the user choose what to scan for, runs the scan through m_scanner and lists what answers.
 * OnStart reads the controls into a ScanChoice, has it checked, asks the beforeScan hook and only
 * then starts the scanner. From there the scanner drives the window through three callbacks:
 * OnProgress, OnFound and OnFinished. ShowRunning switches the controls between the idle and the
 * running state. m_nScanPort and m_strTold keep what belongs to the current scan, since the
 * callbacks do not carry it.
 */
#include "ui/scan_window.h"

#include "core/ui_services.h"
#include "serial/baud_rates.h"
#include "serial/com_ports.h"
#include "serial/serial_port.h"
#include "ui/ui_support.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

const char* const kWindowTitle = "搜索仪表";
const char* const kStartCaption = "开始搜索";
const char* const kStopCaption = "停止";
const char* const kSaveCsvCaption = "保存CSV...";
const char* const kUseCaption = "使用";
const char* const kStdTitle = "KESTRAVON Standard";
const char* const kModbusTitle = "MODBUS RTU";

// "使用" first, where a narrow window still shows it.
enum Column {
    kColumnUse,
    kColumnProtocol,
    kColumnAddress,
    kColumnBaud,
    kColumnParity,
    kColumnDataBits,
    kColumnStopBits,
    kColumnAnswer,
    kColumnMs,
    kColumnCount
};
// Listed in the order of Column. The array's size is fixed by kColumnCount, so a title too many
// does not compile, while one too few would leave a null pointer at the end.
const char* const kColumnTitles[kColumnCount] = {"操作",   "协议",   "地址", "波特率",  "校验",
                                                 "数据位", "停止位", "应答", "用时(ms)"};

QLabel* MakeLabel(QWidget* parent, const QString& text, const QString& objectName) {
    auto* label = new QLabel(text, parent);
    NameControl(label, objectName, text);
    return label;
}

QCheckBox* MakeCheck(QWidget* parent, const QString& caption, const QString& objectName, bool checked) {
    auto* check = new QCheckBox(caption, parent);
    NameControl(check, objectName, caption);
    check->setChecked(checked);
    return check;
}

// The range must be set before the value: a new QSpinBox runs from 0 to 99 and clamps, so a value
// of 200 set first would stay at 99.
QSpinBox* MakeSpin(QWidget* parent, const QString& objectName, const QString& name, int min, int max,
                   int value) {
    auto* spin = new QSpinBox(parent);
    NameControl(spin, objectName, name);
    spin->setRange(min, max);
    spin->setValue(value);
    return spin;
}

// Whatever is not Std is captioned as MODBUS, so a third protocol would need its own case here.
QString ProtocolCaption(LineProtocol protocol) {
    return protocol == LineProtocol::Std ? kStdTitle : kModbusTitle;
}

// "1 分 05 秒", "41.2 秒".
QString ChineseDuration(std::int64_t ms) {
    // Under a minute one decimal is shown: 41200 ms gives 41.2.
    if (ms < 60'000)
        return QString("%1 秒").arg(static_cast<double>(ms) / 1000.0, 0, 'f', 1);
    // Whole seconds from a minute on, with the rest cut off: 65900 ms gives 1 minute, and 65 % 60
    // = 5 is padded to "05".
    return QString("%1 分 %2 秒").arg(ms / 60'000).arg(ms / 1000 % 60, 2, 10, QChar('0'));
}

} // namespace

// The scanner gets callbacks that use the controls, which are still null while the initializer
// list runs. That is in order because a scan begins only in OnStart, after the body below has made
// them.
CScanWindow::CScanWindow(IMessageBoxService& boxes, Hooks hooks, QWidget* parent)
    : QWidget(parent, Qt::Window), m_boxes(boxes), m_hooks(std::move(hooks)),
      m_scanner({[this](const ScanProgress& progress) { OnProgress(progress); },
                 [this](const ScanFind& find) { OnFound(find); },
                 [this](const ScanEnd& end) { OnFinished(end); }}) {
    setObjectName("scanWindow");
    setWindowTitle(kWindowTitle);
    setAccessibleName(kWindowTitle);
    setFont(DialogFont());
    const ScanChoice defaults = ScanChoice::Defaults();

    auto* portRow = new QHBoxLayout;
    portRow->addWidget(MakeLabel(this, "串口号:", "staticScanPort"));
    m_pPort = new QComboBox(this);
    NameControl(m_pPort, "scanPort", "串口号:");
    // The list holds each port from the first to the last without a gap, so an entry's index plus
    // kFirstComPort is its port number. PortNumber and ChoosePort count on this; sorting or
    // filtering the list would break both.
    for (unsigned number = kFirstComPort; number <= kLastComPort; ++number) {
        m_pPort->addItem(ToQ(ComPortName(number)));
        m_pPort->setItemData(m_pPort->count() - 1, ToQ(CSerialPort::DeviceName(number)), Qt::ToolTipRole);
    }
    portRow->addWidget(m_pPort);
    m_pStd = MakeCheck(this, kStdTitle, "scanStd", defaults.stdProtocol);
    m_pModbus = MakeCheck(this, kModbusTitle, "scanModbus", defaults.modbus);
    portRow->addSpacing(16);
    portRow->addWidget(m_pStd);
    portRow->addWidget(m_pModbus);
    portRow->addStretch();

    auto* settings = new QGroupBox("串口参数", this);
    NameControl(settings, "scanSettings", "串口参数");
    auto* grid = new QGridLayout(settings);
    // Builds one row of check boxes, with the label in column 0 and the checks from column 1 on.
    // Each check is stored in `into` beside its value, so Choice reads the value itself and need
    // not parse a caption. Row and column form the object name: the second parity is "scan1_2".
    const auto addRow = [&](int row, const char* label, auto& into, const auto& offered, const auto& chosen,
                            auto caption) {
        grid->addWidget(MakeLabel(settings, label, QString("staticScanRow%1").arg(row)), row, 0);
        int column = 1;
        for (auto value : offered) {
            const QString text = caption(value);
            // A value starts checked when the default choice contains it.
            auto* check = MakeCheck(settings, text, QString("scan%1_%2").arg(row).arg(column),
                                    std::find(chosen.begin(), chosen.end(), value) != chosen.end());
            into.emplace_back(check, value);
            grid->addWidget(check, row, column++);
        }
    };
    const auto number = [](auto value) { return QString::number(value); };
    addRow(0, "波特率:", m_bauds, kBaudRates, defaults.bauds, number);
    addRow(1, "校  验:", m_parities, kParities, defaults.parities,
           [](char parity) { return QString(ParityName(parity)); });
    addRow(2, "数据位:", m_dataBits, kDataBitsChoices, defaults.dataBits, number);
    addRow(3, "停止位:", m_stopBits, kStopBitsChoices, defaults.stopBits, number);

    auto* addresses = new QGroupBox("仪表地址", this);
    NameControl(addresses, "scanAddresses", "仪表地址");
    auto* addressGrid = new QGridLayout(addresses);
    // Puts a label at `column` and its spin box at `column` + 1, so a "from" pair at 0 and a "to"
    // pair at 2 fill four columns of one row.
    const auto addSpin = [&](int row, int column, const QString& objectName, const QString& caption, int min,
                             int max, int value) {
        addressGrid->addWidget(MakeLabel(addresses, caption, "static" + objectName), row, column);
        QSpinBox* spin = MakeSpin(addresses, objectName, caption, min, max, value);
        addressGrid->addWidget(spin, row, column + 1);
        return spin;
    };
    m_pStdFrom = addSpin(0, 0, "scanStdFrom", "标准协议地址从:", kScanStdFirstAddress, kScanStdLastAddress,
                         defaults.stdAddresses.first);
    m_pStdTo = addSpin(0, 2, "scanStdTo", "到:", kScanStdFirstAddress, kScanStdLastAddress,
                       defaults.stdAddresses.last);
    m_pModbusFrom = addSpin(1, 0, "scanModbusFrom", "MODBUS地址从:", kScanModbusFirstAddress,
                            kScanModbusLastAddress, defaults.modbusAddresses.first);
    m_pModbusTo = addSpin(1, 2, "scanModbusTo", "到:", kScanModbusFirstAddress, kScanModbusLastAddress,
                          defaults.modbusAddresses.last);
    m_pTurnaround =
        addSpin(2, 0, "scanTurnaround", "应答等待(ms):", 0, kScanMaxTurnaroundMs, defaults.turnaroundMs);
    m_pQuick = MakeCheck(addresses, "快速搜索", "scanQuick", defaults.quick);
    m_pQuick->setToolTip("先试常用设置和低地址，找到第一台仪表即停止");
    addressGrid->addWidget(m_pQuick, 2, 2, 1, 2);

    m_pStart = MakeButton(this, kStartCaption, "scanStart");
    m_pStop = MakeButton(this, kStopCaption, "scanStop");
    m_pSaveCsv = MakeButton(this, kSaveCsvCaption, "scanSaveCsv");
    m_pProgress = new QProgressBar(this);
    NameControl(m_pProgress, "scanProgress", "进度");
    // An empty bar until the first scan. A range of 0 to 0 would make Qt show a moving busy bar
    // instead.
    m_pProgress->setRange(0, 1);
    m_pProgress->setValue(0);
    auto* buttonRow = new QHBoxLayout;
    buttonRow->addWidget(m_pStart);
    buttonRow->addWidget(m_pStop);
    buttonRow->addWidget(m_pProgress, 1);
    buttonRow->addWidget(m_pSaveCsv);
    m_pStatus = MakeLabel(this, QString(), "scanStatus");
    m_pStatus->setWordWrap(true);

    m_pTable = new QTableWidget(0, kColumnCount, this);
    NameControl(m_pTable, "scanFinds", "找到的仪表");
    QStringList titles;
    for (const char* title : kColumnTitles)
        titles << title;
    m_pTable->setHorizontalHeaderLabels(titles);
    m_pTable->verticalHeader()->hide();
    m_pTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_pTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_pTable->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_pTable->horizontalHeader()->setStretchLastSection(true);
    m_pTable->horizontalHeader()->setMinimumSectionSize(24);

    auto* layout = new QVBoxLayout(this);
    // One above the other, so that the window fits beside the main window on a laptop's screen.
    layout->addLayout(portRow);
    layout->addWidget(settings);
    layout->addWidget(addresses);
    layout->addLayout(buttonRow);
    layout->addWidget(m_pStatus);
    layout->addWidget(m_pTable, 1);
    resize(560, 720);

    // The two group boxes stand for everything inside them, since disabling a widget disables its
    // children. The port and protocol controls are children of the window itself and so are listed
    // one by one.
    m_choiceControls = {m_pPort, m_pStd, m_pModbus, settings, addresses};
    // Needs the control list, the buttons and the table, so it comes after they are made.
    ShowRunning(false);
    connect(m_pStart, &QPushButton::clicked, this, &CScanWindow::OnStart);
    connect(m_pStop, &QPushButton::clicked, this, &CScanWindow::OnStop);
    connect(m_pSaveCsv, &QPushButton::clicked, this, &CScanWindow::OnSaveCsv);
    // The closed combo box shows its own tooltip, not that of the chosen entry, so the entry's
    // device name is copied over at each change.
    connect(m_pPort, &QComboBox::currentIndexChanged, this,
            [this](int index) { m_pPort->setToolTip(m_pPort->itemData(index, Qt::ToolTipRole).toString()); });
}

CScanWindow::~CScanWindow() = default;

// Ignored while a scan runs, so that the box keeps showing the port being scanned. Expects a
// number from kFirstComPort to kLastComPort, as the index is the distance from the first.
void CScanWindow::ChoosePort(unsigned portnr) {
    if (!m_scanner.Running())
        m_pPort->setCurrentIndex(static_cast<int>(portnr - kFirstComPort));
}

unsigned CScanWindow::PortNumber() const {
    return static_cast<unsigned>(m_pPort->currentIndex()) + kFirstComPort;
}

// Copies the controls as they stand and judges nothing: a row with no check set gives an empty
// list, and a "from" above its "to" is passed on. OnStart asks Problem() before it uses the
// result.
ScanChoice CScanWindow::Choice() const {
    ScanChoice choice;
    choice.stdProtocol = m_pStd->isChecked();
    choice.modbus = m_pModbus->isChecked();
    const auto chosen = [](const auto& checks, auto& into) {
        // Emptied first, so that the list holds the checked values and nothing the new ScanChoice
        // may have brought along.
        into.clear();
        for (const auto& [check, value] : checks)
            if (check->isChecked())
                into.push_back(value);
    };
    chosen(m_bauds, choice.bauds);
    chosen(m_parities, choice.parities);
    chosen(m_dataBits, choice.dataBits);
    chosen(m_stopBits, choice.stopBits);
    choice.stdAddresses = {m_pStdFrom->value(), m_pStdTo->value()};
    choice.modbusAddresses = {m_pModbusFrom->value(), m_pModbusTo->value()};
    choice.turnaroundMs = m_pTurnaround->value();
    choice.quick = m_pQuick->isChecked();
    return choice;
}

// The steps go from harmless to lasting. The choice is checked before the hook runs, so a wrong
// choice does not cost the user an open port, and the old rows are removed only once the hook has
// agreed.
void CScanWindow::OnStart() {
    if (m_scanner.Running())
        return;
    const ScanChoice choice = Choice();
    if (const std::string problem = choice.Problem(); !problem.empty()) {
        m_boxes.ShowMessage(MessageOwner::None, problem, "错误提示", MessageIcon::Information);
        return;
    }
    // Read once, before the hook, so that the hook, the scanner and the notes all speak of the
    // same port.
    const unsigned portnr = PortNumber();
    QString told;
    // A missing hook counts as consent. On a refusal the hook has already told the user, so
    // nothing is shown here.
    if (m_hooks.beforeScan && !m_hooks.beforeScan(portnr, told))
        return;
    m_pTable->setRowCount(0);
    PortChoice port;
    port.number = portnr;
    port.shown = ComPortName(portnr);
    if (!m_scanner.Start(port, choice))
        return;
    // The plan pointer is used without a check, so this belongs after a successful Start.
    const CScanPlan& plan = *m_scanner.CurrentPlan();
    // When the line settings do not apply, a sentence saying so is added to the hook's text. The
    // "。" goes between the two only if the hook has said something.
    if (!plan.Choice().lineSettingsApply)
        told += QString(told.isEmpty() ? "" : "。") +
                "网络端口（原始TCP）使用设备服务器自己的串口参数，每种协议只试一种设置";
    // OnFound, OnFinished and OnProgress read m_nScanPort and m_strTold, which are set only now. A
    // callback made from inside Start would still see the previous scan's values.
    m_nScanPort = portnr;
    m_pProgress->setRange(0, plan.ProbeCount());
    m_pProgress->setValue(0);
    m_strTold = told;
    SetShownText(m_pStatus, told);
    ShowRunning(true);
    if (m_hooks.note)
        m_hooks.note(portnr, "instrument scan of " + port.shown + ": " + std::to_string(plan.ProbeCount()) +
                                 " probes at " + std::to_string(plan.Blocks().size()) + " settings" +
                                 (choice.quick ? " (quick)" : ""));
}

// Only asks the scanner to stop; the controls change back in OnFinished, as with other endings.
void CScanWindow::OnStop() {
    m_scanner.Stop("搜索已由用户停止");
}

// The bar shows the probes done, the text the one under way: with 4 of 20 done the bar stands at 4
// and the text says 5/20.
void CScanWindow::OnProgress(const ScanProgress& progress) {
    m_pProgress->setValue(progress.done);
    const QString told = m_strTold.isEmpty() ? QString() : m_strTold + "。";
    // Each report replaces the whole status line, so the kept text is put in front again. It is
    // joined after arg() has filled in the numbers, so a % in it is not taken for a place marker.
    SetShownText(m_pStatus, told + QString("正在搜索 %1 %2,%3,%4,%5 地址 %6（%7/%8），最多还需 %9")
                                       .arg(ProtocolCaption(progress.line.protocol))
                                       .arg(progress.line.baud)
                                       .arg(QChar(progress.line.parity))
                                       .arg(progress.line.dataBits)
                                       .arg(progress.line.stopBits)
                                       .arg(progress.address)
                                       .arg(progress.done + 1)
                                       .arg(progress.total)
                                       .arg(ChineseDuration(progress.leftMs)));
}

// Adds a row for the find and, if it can be used, a button that hands it to the use hook.
void CScanWindow::OnFound(const ScanFind& find) {
    const int row = m_pTable->rowCount();
    m_pTable->insertRow(row);
    const QString cells[kColumnCount] = {QString(),
                                         ProtocolCaption(find.line.protocol),
                                         QString::number(find.address),
                                         QString::number(find.line.baud),
                                         ParityName(find.line.parity),
                                         QString::number(find.line.dataBits),
                                         QString::number(find.line.stopBits),
                                         ToQ(ProbeAnswerText(find.line.protocol, find.outcome)),
                                         ToQ(FindMsText(find.ms))};
    // Starts after kColumnUse, whose cell holds a button or stays empty; its entry in `cells` is
    // only a placeholder.
    for (int column = kColumnProtocol; column < kColumnCount; ++column)
        m_pTable->setItem(row, column, new QTableWidgetItem(cells[column]));
    // An answer with a wrong check is listed but gets no button. OnFinished leaves the same
    // answers out of its count.
    if (find.outcome.answer != ProbeAnswer::CheckWrong) {
        QPushButton* use = MakeButton(m_pTable, kUseCaption, QString("scanUse%1").arg(row));
        // The button is clicked long after this call, so it keeps its own copies of the port and
        // the find; `find` is only a reference here.
        const unsigned portnr = m_nScanPort;
        connect(use, &QPushButton::clicked, this, [this, portnr, find] {
            if (!m_scanner.Running() && m_hooks.use)
                m_hooks.use(portnr, find);
        });
        // The scan is still running when a find arrives. ShowRunning(false) enables the button at
        // the end.
        use->setEnabled(false);
        m_pTable->setCellWidget(row, kColumnUse, use);
    }
    if (m_hooks.note)
        m_hooks.note(m_nScanPort, ScanFindText(find));
}

// The scanner reports the end here, whether it completed, was stopped or failed. The controls are
// released first, then the status, the note and, after a failure, a message box follow.
void CScanWindow::OnFinished(const ScanEnd& end) {
    ShowRunning(false);
    int instruments = 0;
    // Counts the usable finds, not the rows: three finds of which one has a wrong check give 2.
    for (const ScanFind& find : m_scanner.Finds())
        instruments += find.outcome.answer != ProbeAnswer::CheckWrong ? 1 : 0;
    const QString took = ChineseDuration(end.ms);
    QString status;
    switch (end.kind) {
    case ScanEnd::Kind::Complete:
        // Only a complete scan fills the bar; after the other endings it stays where the last
        // report left it.
        m_pProgress->setValue(m_pProgress->maximum());
        status = QString("搜索完成：找到 %1 台仪表，用时 %2").arg(instruments).arg(took);
        break;
    case ScanEnd::Kind::Found:
        status = QString("快速搜索找到仪表，用时 %1").arg(took);
        break;
    case ScanEnd::Kind::Stopped:
        status = QString("搜索已停止：找到 %1 台仪表，用时 %2").arg(instruments).arg(took);
        break;
    case ScanEnd::Kind::PortFailed:
    case ScanEnd::Kind::Lost:
        // Both failures share this short status; the reason itself goes into the note and the
        // message box.
        status = QString("搜索中断：找到 %1 台仪表，用时 %2").arg(instruments).arg(took);
        break;
    }
    SetShownText(m_pStatus, status);
    if (m_hooks.note)
        m_hooks.note(m_nScanPort, "instrument scan ended: " + std::to_string(instruments) + " found in " +
                                      DurationText(end.ms) + (end.reason.empty() ? "" : "; " + end.reason));
    // A port that failed or a device that went away is told once, as the port page tells it.
    if (end.kind == ScanEnd::Kind::PortFailed || end.kind == ScanEnd::Kind::Lost)
        m_boxes.ShowMessage(MessageOwner::None, end.reason, kWindowTitle, MessageIcon::Error);
    // Sent last, so that a listener finds the controls released and the status already written.
    emit Finished();
}

// Sets each control from `running` rather than from the scanner's own state, so the callers must
// pass the right one. It has to be called again when a scan starts or ends.
void CScanWindow::ShowRunning(bool running) {
    for (QWidget* control : m_choiceControls)
        control->setEnabled(!running);
    m_pStart->setEnabled(!running);
    m_pStop->setEnabled(running);
    // Saving needs at least one find and a scan that has ended, so that the list is not written
    // while it still grows.
    m_pSaveCsv->setEnabled(!running && !m_scanner.Finds().empty());
    for (int row = 0; row < m_pTable->rowCount(); ++row)
        if (QPushButton* use = UseButton(row))
            use->setEnabled(!running);
}

// A row without a button has no cell widget; the cast then gives null, which ShowRunning tests
// for.
QPushButton* CScanWindow::UseButton(int row) const {
    return qobject_cast<QPushButton*>(m_pTable->cellWidget(row, kColumnUse));
}

void CScanWindow::OnSaveCsv() {
    const QString name =
        QDir(QDir::homePath())
            .filePath(QDateTime::currentDateTimeUtc().toString("'kestravon-scan-'yyyyMMdd-HHmmss'.csv'"));
    const QString path = QFileDialog::getSaveFileName(this, "保存CSV", name, "CSV (*.csv)");
    // An empty path means that the dialog was cancelled; the status line then stays as it is.
    if (!path.isEmpty())
        SaveCsv(path);
}

// Takes the finds from the scanner, not from the table's cells. The message replaces the scan's
// result in the status line, whether the file was written or not.
bool CScanWindow::SaveCsv(const QString& path) {
    QString error;
    const bool written = SaveWholeFile(path, ScanFindsCsv(m_scanner.Finds()), &error);
    SetShownText(m_pStatus, written ? QString("已保存: %1").arg(QDir::toNativeSeparators(path))
                                    : QString("保存失败: %1").arg(error));
    return written;
}

// Stop is called whether or not a scan runs, so it has to accept an idle scanner.
void CScanWindow::closeEvent(QCloseEvent* event) {
    // Closing the window ends the scan and releases the port.
    m_scanner.Stop("搜索窗口已关闭");
    // Qt's default handler accepts the event. The window is then hidden, and deleted only if
    // WA_DeleteOnClose is set; otherwise its finds are still there when it is shown again.
    QWidget::closeEvent(event);
}
