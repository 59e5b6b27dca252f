/*
 * Shows the recorder's exchanges as rows of a table, keeps the record file's path in view and
 * exports the session's values as CSV. The constructor builds the controls, connects to the
 * recorder's signals and then replays its recent events through AddEvent, so old and live events
 * take one path. The recorder is held by reference and must outlive the window. An export and a
 * failed write share one status label, where the later text replaces the earlier.
 */
#include "ui/record_window.h"

#include "ui/paint_pacer.h"
#include "ui/session_recorder.h"
#include "ui/ui_support.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// The order counts: the header labels and the texts in AddEvent are listed by position, so a new
// column must go in at the same place in each.
enum Column { kColumnTime, kColumnDirection, kColumnBytes, kColumnVerdict, kColumnValues, kColumnCount };

const char* const kWindowTitle = "通信记录";
const char* const kFileCaption = "记录文件:";
const char* const kOpenFolderCaption = "打开记录文件夹";
const char* const kExportCsvCaption = "导出CSV...";
// Local time, as the technician's clock shows it; the record file holds UTC.
const char* const kTimeFormat = "yyyy-MM-dd HH:mm:ss.zzz";

QLabel* MakeLabel(QWidget* parent, const QString& text, const QString& objectName) {
    auto* label = new QLabel(text, parent);
    NameControl(label, objectName, text);
    return label;
}

} // namespace

// There is no default case, so a compiler that warns about unhandled enumerators can point out a
// new kind. Note, and a value outside the enumeration, leave the switch and get "备注".
QString CRecordWindow::DirectionText(ExchangeKind kind) {
    switch (kind) {
    case ExchangeKind::Sent:
        return "发送";
    case ExchangeKind::Received:
        return "接收";
    case ExchangeKind::Opened:
        return "打开串口";
    case ExchangeKind::Closed:
        return "关闭串口";
    case ExchangeKind::Settings:
        return "更改设置";
    case ExchangeKind::Lost:
        return "串口断开";
    case ExchangeKind::Note:
        break;
    }
    return "备注";
}

CRecordWindow::CRecordWindow(CSessionRecorder& recorder, QWidget* parent)
    : QWidget(parent, Qt::Window), m_recorder(recorder) {
    setObjectName("recordWindow");
    setWindowTitle(kWindowTitle);
    setAccessibleName(kWindowTitle);
    // Set before the children are made, so that the table's font, from which the column widths are
    // measured below, already follows it.
    setFont(DialogFont());
    // It takes every exchange as it is recorded: on a fast line far more often than a screen shows pictures.
    new CPaintPacer(this);

    auto* fileRow = new QHBoxLayout;
    fileRow->addWidget(MakeLabel(this, kFileCaption, "staticRecordFile"));
    m_pFilePath = MakeLabel(this, QString(), "recordFilePath");
    m_pFilePath->setTextInteractionFlags(Qt::TextSelectableByMouse);
    fileRow->addWidget(m_pFilePath, 1);

    m_pTable = new QTableWidget(0, kColumnCount, this);
    NameControl(m_pTable, "recordTable", "最近的通信");
    m_pTable->setHorizontalHeaderLabels({"时间", "方向", "字节", "结果", "数值"});
    m_pTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_pTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_pTable->verticalHeader()->hide();
    m_pTable->horizontalHeader()->setStretchLastSection(true);
    // Wide enough for what each column holds at most, in the window's font; a response's bytes and values
    // may run on beyond their column and are shown whole in the tooltip.
    const QFontMetrics metrics(m_pTable->font());
    const int padding = 3 * metrics.horizontalAdvance(' ');
    m_pTable->setColumnWidth(kColumnDirection, metrics.horizontalAdvance("打开串口") + padding);
    // Room for 48 characters: 16 groups of three. The digit '0' stands in for whatever is shown.
    m_pTable->setColumnWidth(kColumnBytes, metrics.horizontalAdvance(QString(16 * 3, '0')) + padding);
    m_pTable->setColumnWidth(kColumnVerdict, metrics.horizontalAdvance("接收到的仪表地址错误") + padding);
    m_pTable->verticalHeader()->setDefaultSectionSize(metrics.height() + 6);

    m_pOpenFolder = MakeButton(this, kOpenFolderCaption, "openRecordFolder");
    m_pExportCsv = MakeButton(this, kExportCsvCaption, "exportCsv");
    m_pStatus = MakeLabel(this, QString(), "recordStatus");
    auto* buttonRow = new QHBoxLayout;
    buttonRow->addWidget(m_pOpenFolder);
    buttonRow->addWidget(m_pExportCsv);
    buttonRow->addWidget(m_pStatus, 1);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(fileRow);
    layout->addWidget(m_pTable, 1);
    layout->addLayout(buttonRow);
    resize(1100, 480);

    connect(m_pOpenFolder, &QPushButton::clicked, this, &CRecordWindow::OnOpenFolder);
    connect(m_pExportCsv, &QPushButton::clicked, this, &CRecordWindow::OnExportCsv);
    connect(&m_recorder, &CSessionRecorder::Recorded, this, &CRecordWindow::AddEvent);
    connect(&m_recorder, &CSessionRecorder::WriteFailedOnce, this, &CRecordWindow::ShowWriteFailure);

    // Replays what was recorded before the window existed. With no events yet AddEvent does not
    // run, which is why ShowFilePath is also called on its own below.
    for (const ExchangeEvent& event : m_recorder.RecentEvents())
        AddEvent(event);
    ShowFilePath();
    // A failure signalled before the connection above would not be seen here, so the recorder is
    // asked for its state. No reason is at hand at this point, hence the empty one.
    if (m_recorder.WriteFailed())
        ShowWriteFailure(m_recorder.FilePath(), QString());
}

// AddEvent calls this for each event, so the label is touched only when the path differs from the
// one shown. That also makes it follow a recorder that moves to another file.
void CRecordWindow::ShowFilePath() {
    const QString path = QDir::toNativeSeparators(m_recorder.FilePath());
    if (m_pFilePath->text() != path)
        SetShownText(m_pFilePath, path);
}

// Appends one row, first dropping the oldest when the table is full. With N = kRecentEvents rows,
// removing row 0 leaves N - 1, so the new row gets index N - 1 and the count is N again.
void CRecordWindow::AddEvent(const ExchangeEvent& event) {
    ShowFilePath();
    if (m_pTable->rowCount() >= static_cast<int>(CSessionRecorder::kRecentEvents))
        m_pTable->removeRow(0);
    const int row = m_pTable->rowCount();
    m_pTable->insertRow(row);
    // Sent and received exchanges show their bytes in the third column; the other kinds have their
    // text there instead.
    const bool exchange = event.kind == ExchangeKind::Sent || event.kind == ExchangeKind::Received;
    QString verdict;
    // An event without a verdict keeps an empty cell, which sets it apart from a good one, shown
    // as "正常".
    if (event.verdict)
        verdict = *event.verdict == kRecordVerdictGood ? QString("正常") : ToQ(*event.verdict);
    QStringList values;
    for (const std::string& value : event.values)
        values << ToQ(value);
    const QString texts[kColumnCount] = {
        QDateTime::fromMSecsSinceEpoch(event.utcMs).toString(kTimeFormat),
        DirectionText(event.kind),
        exchange ? ToQ(HexBytesWithBlanks(event.bytes.data(), event.bytes.size())) : ToQ(event.text),
        verdict,
        values.join(", "),
    };
    for (int column = 0; column < kColumnCount; ++column) {
        // The table takes ownership of the item in setItem, so it is freed when its row is
        // removed.
        auto* item = new QTableWidgetItem(texts[column]);
        item->setToolTip(texts[column]);
        m_pTable->setItem(row, column, item);
    }
    // Every time has the same width: the first one sets the column's.
    if (row == 0)
        m_pTable->resizeColumnToContents(kColumnTime);
    // A hidden window is not scrolled, which spares the work during the constructor's replay.
    if (isVisible())
        m_pTable->scrollToBottom();
}

void CRecordWindow::OnOpenFolder() {
    // The folder may not be there yet; mkpath makes missing parents too and leaves an existing
    // folder as it is.
    QDir().mkpath(m_recorder.Folder());
    QDesktopServices::openUrl(QUrl::fromLocalFile(m_recorder.Folder()));
}

void CRecordWindow::OnExportCsv() {
    // The single quotes mark literal text; without them letters such as 's' in the name would be
    // read as parts of the time. The time is UTC, unlike the table's.
    const QString name =
        QDir(QDir::homePath())
            .filePath(QDateTime::currentDateTimeUtc().toString("'kestravon-'yyyyMMdd-HHmmss'.csv'"));
    const QString path = QFileDialog::getSaveFileName(this, "导出CSV", name, "CSV (*.csv)");
    if (!path.isEmpty())
        ExportCsv(path);
}

// Kept apart from the file dialog, so that a caller with a path can export without one. The result
// is returned as well as shown.
bool CRecordWindow::ExportCsv(const QString& path) {
    // As `kestravon_tester --version` names it.
    const QString tool = "kestravon_tester " + QCoreApplication::applicationVersion();
    QString error;
    // With no application version set, the tool name would end in a blank; trimmed() takes it off.
    const bool written = SaveWholeFile(path, m_recorder.Csv(tool.trimmed()), &error);
    const QString status = written ? QString("已导出: %1").arg(QDir::toNativeSeparators(path))
                                   : QString("导出失败: %1").arg(error);
    SetShownText(m_pStatus, status);
    return written;
}

void CRecordWindow::ShowWriteFailure(const QString& path, const QString& reason) {
    // The failure text may hold line breaks; they become blanks to keep the status on one line.
    const QString status = CSessionRecorder::WriteFailureText(path, reason).replace('\n', ' ');
    SetShownText(m_pStatus, status);
}
