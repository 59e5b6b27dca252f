/*
 * Shows the parameters of a loaded profile in a table and reads, backs up, compares, restores and
 * edits them on an instrument. Whatever needs the instrument goes through Talk, which takes the
 * line from the hooks, runs a callback on a short-lived session and gives the line back; the
 * callers then turn the results into cells, notes and a status text. Readings, comparisons,
 * restore choices and row numbers are all looked up by a parameter's index in the profile, so a
 * new profile discards them together. Cell changes count as user edits only while no CFilling
 * guard is alive.
 */
#include "ui/parameter_window.h"

#include "core/shown_value.h"
#include "report/report_writers.h"
#include "run/plan_file.h"
#include "ui/ui_support.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QVBoxLayout>

#include <cstdio>
#include <filesystem>

namespace {

const char* const kWindowTitle = "参数";
// Headers are set by position while cells are set through the kColumn constants, so a title moved
// here without its constant would stand over another column's cells.
const char* const kColumnTitles[CParameterWindow::kColumnCount] = {"名称", "数值",   "单位", "范围",
                                                                   "地址", "备份值", "说明"};
// Heads the parameters that name no group in a profile where others do; FillTable shows no heading
// at all when nothing is grouped.
const char* const kNoGroup = "其他";
const char* const kFileFilter = "参数文件 (*.toml);;所有文件 (*)";

// The item role that holds a row's parameter index; -1 on a group's row.
constexpr int kIndexRole = Qt::UserRole + 1;

// Marks values out of range, failed reads and failed writes.
const QColor kBadColour(255, 214, 214);
// Marks both the instrument's value and the backup's where the two differ.
const QColor kDiffersColour(255, 244, 196);
// Marks the note of a write whose read back succeeded.
const QColor kGoodColour(214, 244, 214);
const QColor kGroupColour(232, 232, 232);

// On Windows a narrow string would be taken in the system's code page and could spoil a path with
// Chinese characters, so the wide form is used there; elsewhere the UTF-8 bytes serve as they are.
std::filesystem::path FsPath(const QString& path) {
#ifdef _WIN32
    return std::filesystem::path(path.toStdWString());
#else
    return std::filesystem::path(path.toStdString());
#endif
}

// Both limits belong to the range: with limits 0 and 1000, a raw 1000 is inside and 1001 is
// outside. Callers first check that the value was read, since an unread entry's raw number means
// nothing.
bool OutOfRange(const Parameter& parameter, int raw) {
    return raw < parameter.minRaw || raw > parameter.maxRaw;
}

// Why the entry cannot be written, in the window's words; empty when it can.
QString EntryProblem(const Parameter& parameter, const std::string& entry) {
    // The parser alone decides whether the entry is acceptable; the tests after it only find words
    // for a refusal, so loosening them here would not let any entry through.
    const std::variant<int, std::string> raw = ParseParameterEntry(parameter, entry);
    if (std::holds_alternative<int>(raw))
        return {};
    const QString text = ToQ(entry);
    // Accepts an optional minus, digits and an optional fraction that has digits on both sides of
    // the point: "-12.5" matches, while "+5", ".5" and "5." do not. The second group holds the
    // fraction's digits without the point.
    static const QRegularExpression number("^-?[0-9]+(\\.([0-9]+))?$");
    const QRegularExpressionMatch match = number.match(text);
    if (!match.hasMatch())
        return QString("“%1”不是数字%2").arg(text, parameter.names.empty() ? "" : "，也不是可选的名称");
    // For "12.345" the group holds three digits, which is too many for a parameter with two
    // decimals. Without a fraction the group is empty and counts as zero.
    if (match.captured(2).size() > parameter.decimals)
        return parameter.decimals == 0 ? QString("“%1”不能有小数").arg(text)
                                       : QString("“%1”的小数多于 %2 位").arg(text).arg(parameter.decimals);
    // A well-formed number with few enough decimals that was still refused is put down to the
    // range; a new reason for refusal in the parser would need its own test above this line.
    return QString("“%1”超出范围 %2").arg(text, ToQ(parameter.RangeText()));
}

} // namespace

// While the window itself changes the table: a cell's change is then no technician's edit.
class CParameterWindow::CFilling {
public:
    explicit CFilling(CParameterWindow& window) : m_window(window) { ++m_window.m_nFilling; }
    ~CFilling() { --m_window.m_nFilling; }
    // A copy would lower the count on destruction without having raised it, and edits would be
    // taken for the user's while the table is still being filled.
    CFilling(const CFilling&) = delete;
    CFilling& operator=(const CFilling&) = delete;

private:
    CParameterWindow& m_window;
};

// Ends in the state without a profile: only opening one is enabled. The closing ShowTalking call
// touches the buttons and the table, so it has to stay after their creation.
CParameterWindow::CParameterWindow(IMessageBoxService& boxes, Hooks hooks, QWidget* parent)
    : QWidget(parent, Qt::Window), m_boxes(boxes), m_hooks(std::move(hooks)) {
    setObjectName("parameterWindow");
    setWindowTitle(kWindowTitle);
    setAccessibleName(kWindowTitle);
    setFont(DialogFont());

    auto* profileRow = new QHBoxLayout;
    auto* profileLabel = new QLabel("参数表:", this);
    NameControl(profileLabel, "staticParameterProfile", "参数表:");
    profileRow->addWidget(profileLabel);
    m_pProfileName = new QLabel(this);
    NameControl(m_pProfileName, "parameterProfileName", QString());
    m_pProfileName->setTextInteractionFlags(Qt::TextSelectableByMouse);
    profileRow->addWidget(m_pProfileName, 1);
    m_pOpenProfile = MakeButton(this, "打开参数表...", "parameterOpenProfile");
    profileRow->addWidget(m_pOpenProfile);

    m_pReadAll = MakeButton(this, "读取全部", "parameterReadAll");
    m_pBackup = MakeButton(this, "备份...", "parameterBackup");
    m_pCompare = MakeButton(this, "比较...", "parameterCompare");
    m_pRestore = MakeButton(this, "恢复...", "parameterRestore");
    m_pStop = MakeButton(this, "停止", "parameterStop");
    m_pOnlyDifferences = new QCheckBox("只显示不同", this);
    NameControl(m_pOnlyDifferences, "parameterOnlyDifferences", "只显示不同");
    m_pProgress = new QProgressBar(this);
    NameControl(m_pProgress, "parameterProgress", "进度");
    // A range of 0 to 0 would make the bar show a moving busy indicator; 0 to 1 with value 0 shows
    // it empty until a talk sets the real range.
    m_pProgress->setRange(0, 1);
    m_pProgress->setValue(0);
    // Two rows, so that the window fits beside the main window on a laptop's screen.
    auto* buttonRow = new QHBoxLayout;
    for (QWidget* control : {m_pReadAll, m_pBackup, m_pCompare, m_pRestore, m_pStop})
        buttonRow->addWidget(control);
    buttonRow->addStretch();
    auto* progressRow = new QHBoxLayout;
    progressRow->addWidget(m_pOnlyDifferences);
    progressRow->addWidget(m_pProgress, 1);

    m_pStatus = new QLabel(this);
    NameControl(m_pStatus, "parameterStatus", QString());
    m_pStatus->setWordWrap(true);

    m_pTable = new QTableWidget(0, kColumnCount, this);
    NameControl(m_pTable, "parameterTable", "参数");
    QStringList titles;
    for (const char* title : kColumnTitles)
        titles << title;
    m_pTable->setHorizontalHeaderLabels(titles);
    m_pTable->verticalHeader()->hide();
    m_pTable->setSelectionBehavior(QAbstractItemView::SelectItems);
    m_pTable->setSelectionMode(QAbstractItemView::SingleSelection);
    m_pTable->horizontalHeader()->setStretchLastSection(true);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(profileRow);
    layout->addLayout(buttonRow);
    layout->addLayout(progressRow);
    layout->addWidget(m_pStatus);
    layout->addWidget(m_pTable, 1);
    resize(720, 600);

    connect(m_pOpenProfile, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getOpenFileName(this, "打开参数表", QDir::homePath(), kFileFilter);
        if (!path.isEmpty())
            LoadProfile(path);
    });
    connect(m_pReadAll, &QPushButton::clicked, this, &CParameterWindow::OnReadAll);
    connect(m_pBackup, &QPushButton::clicked, this, &CParameterWindow::OnBackup);
    connect(m_pCompare, &QPushButton::clicked, this, &CParameterWindow::OnCompare);
    connect(m_pRestore, &QPushButton::clicked, this, &CParameterWindow::OnRestore);
    connect(m_pStop, &QPushButton::clicked, this, &CParameterWindow::OnStop);
    // The new state is not passed on because ShowRowsChosen reads the box itself, which lets
    // ShowComparison call it as well.
    connect(m_pOnlyDifferences, &QCheckBox::toggled, this, [this] { ShowRowsChosen(); });
    connect(m_pTable, &QTableWidget::itemChanged, this, &CParameterWindow::OnItemChanged);
    SetStatus("请打开参数表文件（例如 examples/simulator-parameters.toml）");
    ShowTalking(false);
}

CParameterWindow::~CParameterWindow() = default;

// Reads and parses into locals first, so a missing or faulty file leaves the present profile and
// its table as they were. It is refused during a talk, whose callbacks still use m_profile.
bool CParameterWindow::LoadProfile(const QString& path) {
    if (m_bTalking)
        return false;
    const std::string fileName = ToStd(QDir::toNativeSeparators(path));
    std::string error;
    const std::optional<std::string> bytes = ReadPlanFile(FsPath(path), &error);
    if (!bytes) {
        m_boxes.ShowMessage(MessageOwner::None, "参数表无法读取：" + fileName + "\n" + error, kWindowTitle,
                            MessageIcon::Error);
        return false;
    }
    auto profile = ReadParameterProfile(*bytes, fileName);
    if (const auto* failure = std::get_if<PlanError>(&profile)) {
        m_boxes.ShowMessage(MessageOwner::None, "参数表有错误：\n" + failure->Text(), kWindowTitle,
                            MessageIcon::Error);
        return false;
    }
    m_profile = std::get<ParameterProfile>(std::move(profile));
    // Taken over the same bytes that were parsed, so the hash belongs to exactly this profile even
    // if the file changes afterwards. It goes into each backup and is checked again in Compare.
    m_strProfileSha256 = Sha256Hex(*bytes);
    m_strProfilePath = path;
    // These are indexed by the old profile's parameters; kept, they would attach old values and
    // restore choices to whatever parameter now has the same index.
    m_readings.clear();
    m_backup.reset();
    m_comparisons.clear();
    m_chosen.clear();
    SetShownText(m_pProfileName, ToQ(m_profile->name));
    m_pProfileName->setToolTip(QDir::toNativeSeparators(path));
    FillTable();
    SetStatus(QString("参数表“%1”：%2 个参数").arg(ToQ(m_profile->name)).arg(m_profile->parameters.size()));
    ShowTalking(false);
    return true;
}

// Rebuilds every row from m_profile, which must be set, and records in m_rowOfParameter where each
// parameter landed. Values and backup cells start empty; ShowReadings and ShowComparison fill them
// later.
void CParameterWindow::FillTable() {
    const CFilling filling(*this);
    m_pTable->setUpdatesEnabled(false);
    m_pTable->clearContents();
    // Removing the rows, not just their contents, also drops the spans and hidden rows left by the
    // former profile.
    m_pTable->setRowCount(0);
    const std::vector<Parameter>& parameters = m_profile->parameters;
    m_rowOfParameter.assign(parameters.size(), -1);
    // Grouped as the profile first names each group; without any group, one plain list.
    std::vector<std::string> groups;
    for (const Parameter& parameter : parameters)
        if (std::find(groups.begin(), groups.end(), parameter.group) == groups.end())
            groups.push_back(parameter.group);
    // Each heading takes a row of its own: five parameters in two groups need seven rows. When the
    // only group has an empty name there are no headings and the five take five rows.
    const bool grouped = !(groups.size() == 1 && groups.front().empty());
    int rows = static_cast<int>(parameters.size()) + (grouped ? static_cast<int>(groups.size()) : 0);
    m_pTable->setRowCount(rows);
    int row = 0;
    const auto item = [](const QString& text) {
        auto* cell = new QTableWidgetItem(text);
        cell->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        return cell;
    };
    // Goes through all parameters once per group, so members scattered over the profile come
    // together under one heading and keep their order within it. As a group is listed once, each
    // parameter gets exactly one row.
    for (const std::string& group : groups) {
        if (grouped) {
            QTableWidgetItem* title = item(group.empty() ? kNoGroup : ToQ(group));
            QFont bold = title->font();
            bold.setBold(true);
            title->setFont(bold);
            title->setBackground(kGroupColour);
            // The -1 lets ShowRowsChosen and OnItemChanged recognise a heading, since their loops
            // and signals can meet any row.
            title->setData(kIndexRole, -1);
            m_pTable->setItem(row, kColumnName, title);
            // The heading has an item in the name column only. Code that reaches for other columns
            // must therefore come through m_rowOfParameter, which never points at a heading.
            m_pTable->setSpan(row, 0, 1, kColumnCount);
            ++row;
        }
        for (std::size_t i = 0; i < parameters.size(); ++i) {
            const Parameter& parameter = parameters[i];
            if (parameter.group != group)
                continue;
            m_rowOfParameter[i] = row;
            QTableWidgetItem* name = item(ToQ(parameter.name));
            name->setData(kIndexRole, static_cast<int>(i));
            if (!parameter.englishName.empty())
                name->setToolTip(ToQ(parameter.englishName));
            m_pTable->setItem(row, kColumnName, name);
            QTableWidgetItem* value = item(QString());
            if (parameter.writable) {
                // The flag makes this the one editable cell of the row; whether an editor may open
                // at a given moment is decided by the edit triggers in ShowTalking.
                value->setFlags(value->flags() | Qt::ItemIsEditable);
                value->setToolTip("双击输入新值，写入后读回");
            } else {
                value->setToolTip("只读");
            }
            m_pTable->setItem(row, kColumnValue, value);
            m_pTable->setItem(row, kColumnUnit, item(ToQ(parameter.unit)));
            m_pTable->setItem(row, kColumnRange, item(ToQ(parameter.RangeText())));
            m_pTable->setItem(row, kColumnAddress, item(ToQ(parameter.AddressText())));
            m_pTable->setItem(row, kColumnBackup, item(QString()));
            m_pTable->setItem(row, kColumnNote, item(parameter.writable ? QString() : QString("只读")));
            ++row;
        }
    }
    m_pTable->resizeColumnsToContents();
    // Both columns are still empty here, so fitting them to their contents would leave only the
    // width of the header; 90 pixels keep room for values to come.
    m_pTable->setColumnWidth(kColumnValue, std::max(m_pTable->columnWidth(kColumnValue), 90));
    m_pTable->setColumnWidth(kColumnBackup, std::max(m_pTable->columnWidth(kColumnBackup), 90));
    m_pTable->setUpdatesEnabled(true);
}

// The cell must already have an item, which FillTable provides for every column of a parameter's
// row. The guard keeps the text from coming back through OnItemChanged as a value to write.
void CParameterWindow::SetCell(int row, int column, const QString& text) {
    const CFilling filling(*this);
    m_pTable->item(row, column)->setText(text);
}

// Shows the stored reading, or an empty cell if there is none. Since m_readings and not the cell
// holds the truth, WriteEntry also uses this to put back a cell in which something unsent was
// typed.
void CParameterWindow::ShowValue(std::size_t index) {
    const bool read = index < m_readings.size() && m_readings[index].read;
    SetCell(m_rowOfParameter.at(index), kColumnValue,
            read ? ToQ(ShownParameterValue(m_profile->parameters[index], m_readings[index].raw)) : QString());
}

// Sets text and background together, so a good note clears the colour of an earlier bad one. A
// caller that wants another colour has to set it afterwards, as ShowWrite does. SetCell takes a
// guard of its own inside this one, which is why CFilling counts instead of setting a flag.
void CParameterWindow::SetNote(std::size_t index, const QString& text, bool bad) {
    const CFilling filling(*this);
    const int row = m_rowOfParameter.at(index);
    SetCell(row, kColumnNote, text);
    m_pTable->item(row, kColumnNote)->setBackground(bad ? QBrush(kBadColour) : QBrush());
}

void CParameterWindow::SetStatus(const QString& text) {
    SetShownText(m_pStatus, text);
}

// Switches between idle and talking. Idle without a profile leaves the reading and writing buttons
// disabled; stopping is possible only while a talk runs.
void CParameterWindow::ShowTalking(bool talking) {
    const bool loaded = m_profile.has_value();
    m_pOpenProfile->setEnabled(!talking);
    for (QPushButton* button : {m_pReadAll, m_pBackup, m_pCompare, m_pRestore})
        button->setEnabled(!talking && loaded);
    m_pStop->setEnabled(talking);
    // With no triggers the user cannot open an editor during a talk, when WriteEntry would turn
    // the entry away.
    m_pTable->setEditTriggers(talking ? QAbstractItemView::NoEditTriggers
                                      : QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                                            QAbstractItemView::AnyKeyPressed);
}

// Runs `talk` on a fresh session and returns once it is over. False means that it never ran: busy,
// no profile, no line, or a protocol the profile does not cover. True says only that it ran, not
// that it succeeded; callers ask session.Stopped() inside the callback, because the session is
// gone when this returns.
bool CParameterWindow::Talk(const std::function<void(CParameterSession&, const PortChoice&)>& talk) {
    if (m_bTalking || !m_profile)
        return false;
    PortChoice port;
    Plan line;
    QString told;
    // The line counts as taken only if the hook returns true, so nothing is given back on this
    // path. From here on each way out has to return it.
    if (!m_hooks.takeLine || !m_hooks.takeLine(port, line, told))
        return false;
    if (!m_profile->AppliesTo(line.protocol)) {
        // Given back before the message box, so that the line is not kept while the box waits for
        // an answer.
        if (m_hooks.giveLineBack)
            m_hooks.giveLineBack();
        m_boxes.ShowMessage(MessageOwner::None,
                            QString("参数表“%1”不适用于 %2 协议，请在端口页选择它所适用的协议")
                                .arg(ToQ(m_profile->name), ToQ(ProtocolTitle(line.protocol)))
                                .toStdString(),
                            kWindowTitle, MessageIcon::Information);
        return false;
    }
    m_lastProtocol = line.protocol;
    m_bTalking = true;
    ShowTalking(true);
    m_pProgress->setValue(0);
    SetStatus((told.isEmpty() ? QString() : told + "。") +
              QString("正在通过 %1 与 %2 地址 %3 的仪表通信…")
                  .arg(ToQ(port.shown), ToQ(ProtocolTitle(line.protocol)))
                  .arg(line.address));
    RunSinks sinks;
    // Each report moves the bar by one from the zero set above; the callback sets the range that
    // suits its own work.
    sinks.progress = [this](const std::string&) { m_pProgress->setValue(m_pProgress->value() + 1); };
    // Captures the port by value, so the sink carries its own copy into the session.
    sinks.exchange = [this, port](const ExchangeEvent& event) {
        if (m_hooks.record)
            m_hooks.record(port, event);
    };
    {
        // The inner scope ends the session before the line is given back. m_pSession points at
        // this local, so it must be null again before the scope closes, or OnStop and closeEvent
        // would reach a dead object.
        CParameterSession session(*m_profile, line, std::move(sinks));
        m_pSession = &session;
        // Outlives the session because Backup records the line on which the values were read.
        m_lastLine = line;
        talk(session, port);
        m_pSession = nullptr;
    }
    // The busy state ends before the hook, the signal and the close below; with the flag still
    // set, closeEvent would ignore the close again and a new talk would be refused.
    m_bTalking = false;
    ShowTalking(false);
    if (m_hooks.giveLineBack)
        m_hooks.giveLineBack();
    emit TalkEnded();
    if (m_bCloseAfterTalk) {
        // Cleared first, so that a window shown again later does not close after its next talk.
        m_bCloseAfterTalk = false;
        close();
    }
    return true;
}

void CParameterWindow::OnStop() {
    // Null outside a talk, which makes a late click harmless. Stop only asks: the callback in Talk
    // still returns by its own path, and the caller then writes the final status.
    if (m_pSession != nullptr)
        m_pSession->Stop("已由用户停止");
}

void CParameterWindow::closeEvent(QCloseEvent* event) {
    // The talk ends before its next request; the window closes once the line is given back.
    if (m_bTalking) {
        m_bCloseAfterTalk = true;
        if (m_pSession != nullptr)
            m_pSession->Stop("参数窗口已关闭");
        // Talk is still on the stack and uses this window after the session returns, so the close
        // is put off until Talk calls close() itself.
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

// Returns true as soon as a talk took place, even if some or all parameters could not be read.
// Backup therefore counts the unread ones itself.
bool CParameterWindow::OnReadAll() {
    if (!m_profile)
        return false;
    RunReport report;
    std::string stopped;
    const bool talked = Talk([&](CParameterSession& session, const PortChoice& port) {
        // One step for each block that the profile is split into at this block size, so the bar
        // goes by requests and not by parameters.
        m_pProgress->setRange(
            0, static_cast<int>(ParameterReadBlocks(*m_profile, kParameterReadMaxValues).size()));
        m_readings = session.ReadAll(port, report);
        if (session.Stopped())
            stopped = report.abortReason;
    });
    if (!talked)
        return false;
    ShowReadings();
    int read = 0;
    int outside = 0;
    for (std::size_t i = 0; i < m_readings.size(); ++i) {
        read += m_readings[i].read ? 1 : 0;
        // Only values actually read are judged. With 20 parameters, 18 read and one of those
        // beyond its limits, the status gives 18 / 20 and one out of range.
        outside += m_readings[i].read && OutOfRange(m_profile->parameters[i], m_readings[i].raw) ? 1 : 0;
    }
    QString status = QString("已读取 %1 / %2 个参数").arg(read).arg(m_readings.size());
    if (outside > 0)
        status += QString("，%1 个超出范围").arg(outside);
    if (!stopped.empty())
        status += "；通信中断：" + ToQ(stopped);
    SetStatus(status);
    return true;
}

// Writes each reading's value, colour and note anew, overwriting what a comparison left in them.
// Compare therefore calls ShowComparison after this and not before.
void CParameterWindow::ShowReadings() {
    const CFilling filling(*this);
    m_pTable->setUpdatesEnabled(false);
    for (std::size_t i = 0; i < m_readings.size() && i < m_profile->parameters.size(); ++i) {
        const Parameter& parameter = m_profile->parameters[i];
        const ParameterReading& reading = m_readings[i];
        const int row = m_rowOfParameter[i];
        ShowValue(i);
        const bool outside = reading.read && OutOfRange(parameter, reading.raw);
        m_pTable->item(row, kColumnValue)->setBackground(outside ? QBrush(kBadColour) : QBrush());
        // A failed read comes first, since its raw number must not be judged against the limits.
        // An ordinary reading brings back the note that FillTable gave the row.
        if (!reading.read)
            SetNote(i, "未能读取：" + ToQ(reading.verdict), true);
        else if (outside)
            SetNote(i, "超出范围", true);
        else
            SetNote(i, parameter.writable ? QString() : QString("只读"), false);
    }
    m_pTable->resizeColumnToContents(kColumnValue);
    m_pTable->setUpdatesEnabled(true);
}

void CParameterWindow::OnBackup() {
    if (!m_profile)
        return;
    // The quotes in the format keep the letters of the file name from being read as date fields.
    // The time is UTC, so names made in different time zones sort in order.
    const QString name = QDir(QDir::homePath())
                             .filePath(QDateTime::currentDateTimeUtc().toString(
                                 "'kestravon-parameters-'yyyyMMdd-HHmmss'.toml'"));
    const QString path = QFileDialog::getSaveFileName(this, "备份参数", name, kFileFilter);
    if (!path.isEmpty())
        Backup(path);
}

// Always reads the instrument anew and writes a file only if every parameter was read: one missing
// value out of 50 means no file. A missing profile or a running talk is caught by OnReadAll.
bool CParameterWindow::Backup(const QString& path) {
    // Taken before the reading, so the backup bears the time at which it began and not when the
    // file was written.
    const std::int64_t start = UtcNowMillis();
    if (!OnReadAll())
        return false;
    int missing = 0;
    for (const ParameterReading& reading : m_readings)
        missing += reading.read ? 0 : 1;
    if (missing > 0) {
        SetStatus(QString("%1 个参数未能读取，没有写备份").arg(missing));
        return false;
    }
    const ParameterBackup backup = MakeBackup(*m_profile, m_strProfileSha256, m_lastLine, m_readings, start,
                                              ToStd(QCoreApplication::applicationVersion()));
    QString error;
    if (!SaveWholeFile(path, ParameterBackupText(backup), &error)) {
        SetStatus(QString("备份无法写入：%1").arg(error));
        m_boxes.ShowMessage(MessageOwner::None, ToStd(QString("备份无法写入：%1\n%2").arg(path, error)),
                            kWindowTitle, MessageIcon::Error);
        return false;
    }
    SetStatus(QString("已备份 %1 个参数到 %2").arg(backup.values.size()).arg(QDir::toNativeSeparators(path)));
    return true;
}

void CParameterWindow::OnCompare() {
    if (!m_profile)
        return;
    const QString path = QFileDialog::getOpenFileName(this, "与备份比较", QDir::homePath(), kFileFilter);
    if (!path.isEmpty())
        Compare(path);
}

// The previous backup and comparison stay in force until the new file has parsed and the talk has
// run; only then are the members replaced, all together. It returns false for a talk cut short
// even though its results are shown, so OnRestore does not go straight on from an incomplete
// comparison.
bool CParameterWindow::Compare(const QString& path) {
    if (!m_profile || m_bTalking)
        return false;
    const std::string fileName = ToStd(QDir::toNativeSeparators(path));
    std::string error;
    const std::optional<std::string> bytes = ReadPlanFile(FsPath(path), &error);
    if (!bytes) {
        m_boxes.ShowMessage(MessageOwner::None, "备份无法读取：" + fileName + "\n" + error, kWindowTitle,
                            MessageIcon::Error);
        return false;
    }
    auto read = ReadParameterBackup(*bytes, fileName, *m_profile);
    if (const auto* failure = std::get_if<PlanError>(&read)) {
        m_boxes.ShowMessage(MessageOwner::None, "备份有错误：\n" + failure->Text(), kWindowTitle,
                            MessageIcon::Error);
        return false;
    }
    ParameterBackup backup = std::get<ParameterBackup>(std::move(read));
    RunReport report;
    std::string stopped;
    // Collected in a local, so that m_readings stays as it was if no talk comes about.
    std::vector<ParameterReading> readings;
    const bool talked = Talk([&](CParameterSession& session, const PortChoice& port) {
        m_pProgress->setRange(
            0, static_cast<int>(ParameterReadBlocks(*m_profile, kParameterReadMaxValues).size()));
        readings = session.ReadAll(port, report, &backup);
        if (session.Stopped())
            stopped = report.abortReason;
    });
    if (!talked)
        return false;
    m_readings = std::move(readings);
    m_backup = std::move(backup);
    m_strBackupPath = path;
    m_comparisons = CompareWithBackup(*m_profile, *m_backup, m_readings);
    m_chosen.assign(m_profile->parameters.size(), false);
    int differ = 0;
    int notRead = 0;
    for (const ParameterComparison& comparison : m_comparisons) {
        const bool writable = m_profile->parameters[comparison.index].writable;
        // Writable differences start out ticked. Read-only ones are counted as different but never
        // preselected.
        m_chosen[comparison.index] = comparison.kind == ParameterComparison::Kind::Differs && writable;
        differ += comparison.kind == ParameterComparison::Kind::Differs ? 1 : 0;
        notRead += comparison.kind == ParameterComparison::Kind::NotRead ? 1 : 0;
    }
    ShowReadings();
    ShowComparison();
    QString status = QString("与备份 %1 比较：%2 个参数不同").arg(QFileInfo(path).fileName()).arg(differ);
    if (notRead > 0)
        status += QString("，%1 个未能读取").arg(notRead);
    // Another profile version does not prevent the comparison; the status only says so, since
    // values are matched by address and name and not by the file.
    if (m_backup->profileSha256 != m_strProfileSha256)
        status += "（备份是用另一版本的参数表做的，按地址和名称对照）";
    if (!stopped.empty())
        status += "；通信中断：" + ToQ(stopped);
    SetStatus(status);
    return stopped.empty();
}

// Lays the comparison over what ShowReadings has just written. Each backup cell is first reset to
// plain text, because an earlier comparison may have left a check box or a colour in it.
void CParameterWindow::ShowComparison() {
    const CFilling filling(*this);
    for (const ParameterComparison& comparison : m_comparisons) {
        const Parameter& parameter = m_profile->parameters[comparison.index];
        const int row = m_rowOfParameter[comparison.index];
        QTableWidgetItem* backup = m_pTable->item(row, kColumnBackup);
        const BackupValue* saved = m_backup->AtAddress(parameter.address);
        backup->setText(saved != nullptr ? ToQ(ShownParameterValue(parameter, saved->raw)) : QString());
        backup->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        // Dropping the checkable flag alone would leave the box drawn; it disappears only when the
        // role has no data.
        backup->setData(Qt::CheckStateRole, QVariant());
        backup->setBackground(QBrush());
        switch (comparison.kind) {
        case ParameterComparison::Kind::Same:
            SetNote(comparison.index, "相同", false);
            break;
        case ParameterComparison::Kind::Differs:
            backup->setBackground(kDiffersColour);
            // Replaces the out-of-range colour that ShowReadings may have set, so the two
            // differing cells look alike.
            m_pTable->item(row, kColumnValue)->setBackground(kDiffersColour);
            if (parameter.writable) {
                backup->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
                backup->setCheckState(m_chosen[comparison.index] ? Qt::Checked : Qt::Unchecked);
                backup->setToolTip("勾选的不同在“恢复...”时写入");
                SetNote(comparison.index, "不同", false);
            } else {
                SetNote(comparison.index, "不同（只读，不恢复）", false);
            }
            break;
        case ParameterComparison::Kind::NotInBackup:
            SetNote(comparison.index, "备份中没有", false);
            break;
        case ParameterComparison::Kind::NotRead:
            SetNote(comparison.index, "未能读取：" + ToQ(comparison.verdict), true);
            break;
        }
    }
    m_pTable->resizeColumnToContents(kColumnBackup);
    // The kinds have just changed, so the filter has to choose the rows again.
    ShowRowsChosen();
}

// Without a comparison the check box has no effect and all rows show. With one, headings are
// hidden too, as their index is -1, while parameters that were not read or are not in the backup
// stay visible. Relies on m_comparisons having a parameter's entry at that parameter's own index.
void CParameterWindow::ShowRowsChosen() {
    const bool onlyDifferences = m_pOnlyDifferences->isChecked() && !m_comparisons.empty();
    for (int row = 0; row < m_pTable->rowCount(); ++row) {
        const int index = m_pTable->item(row, kColumnName)->data(kIndexRole).toInt();
        bool shown = true;
        if (onlyDifferences)
            shown = index >= 0 && static_cast<std::size_t>(index) < m_comparisons.size() &&
                    m_comparisons[static_cast<std::size_t>(index)].kind != ParameterComparison::Kind::Same;
        m_pTable->setRowHidden(row, !shown);
    }
}

// Sets a restore choice from code instead of by a click. An index beyond the last comparison is
// ignored, and the box is touched only where the cell has one, as setting a check state would
// otherwise draw a new box.
void CParameterWindow::ChooseForRestore(std::size_t index, bool chosen) {
    if (index >= m_chosen.size())
        return;
    m_chosen[index] = chosen;
    QTableWidgetItem* backup = m_pTable->item(m_rowOfParameter[index], kColumnBackup);
    if (backup->flags() & Qt::ItemIsUserCheckable) {
        const CFilling filling(*this);
        backup->setCheckState(chosen ? Qt::Checked : Qt::Unchecked);
    }
}

// Turns the comparison into a list of writes, shows it for confirmation, and sends it in one talk.
// Without a backup it first asks for one and compares, and goes on only if that comparison was
// complete.
void CParameterWindow::OnRestore() {
    if (!m_profile || m_bTalking)
        return;
    if (!m_backup) {
        const QString path = QFileDialog::getOpenFileName(this, "从备份恢复", QDir::homePath(), kFileFilter);
        if (path.isEmpty() || !Compare(path))
            return;
    }
    std::vector<RestoreStep> steps;
    QStringList writes;
    QStringList skipped;
    QStringList refused;
    for (const RestoreStep& step : PlanRestore(*m_profile, m_comparisons)) {
        const Parameter& parameter = m_profile->parameters[step.index];
        const QString change =
            QString("%1（%2）：%3 → %4")
                .arg(ToQ(parameter.name), ToQ(parameter.AddressText()),
                     ToQ(ValueWithUnit(parameter, m_comparisons[step.index].instrumentRaw)),
                     ToQ(ValueWithUnit(parameter, step.raw)));
        switch (step.kind) {
        case RestoreStep::Kind::Write:
            // Unticked differences are left out of the list without a word, unlike read-only and
            // out-of-range ones, which are named to the user.
            if (!m_chosen[step.index])
                continue;
            writes << change;
            steps.push_back(step);
            break;
        case RestoreStep::Kind::SkipReadOnly:
            skipped << change;
            break;
        case RestoreStep::Kind::Refuse:
            refused << QString("%1（%2）：备份值超出范围 %3")
                           .arg(ToQ(parameter.name), ToQ(parameter.AddressText()),
                                ToQ(parameter.RangeText()));
            break;
        }
    }
    QString list;
    if (!writes.isEmpty())
        list +=
            QString("将写入 %1 个参数，每个写后读回：\n  %2\n").arg(writes.size()).arg(writes.join("\n  "));
    if (!skipped.isEmpty())
        list += QString("跳过（只读）：\n  %1\n").arg(skipped.join("\n  "));
    if (!refused.isEmpty())
        list += QString("不能恢复：\n  %1\n").arg(refused.join("\n  "));
    // An empty list means that nothing differs. Otherwise the text still says what was skipped or
    // refused, although there is nothing to write.
    if (steps.empty()) {
        SetStatus(list.isEmpty() ? QString("仪表与备份相同，没有要写入的参数") : list.trimmed());
        m_boxes.ShowMessage(MessageOwner::None,
                            ToStd(list.isEmpty() ? QString("仪表与备份相同，没有要写入的参数")
                                                 : "没有选择要写入的参数。\n" + list.trimmed()),
                            kWindowTitle, MessageIcon::Information);
        return;
    }
    // Nothing has been sent up to here. The steps were gathered before the question, so what is
    // written is exactly what the list showed.
    if (m_boxes.ShowMessage(MessageOwner::None, ToStd(list + "\n确定要写入吗？"), "恢复参数",
                            MessageIcon::Question, MessageButtons::OkCancel) != MessageResult::Ok)
        return;

    RunReport report;
    std::vector<ParameterWrite> results;
    std::string stopped;
    const bool talked = Talk([&](CParameterSession& session, const PortChoice& port) {
        // Two steps per parameter, one for the write and one for reading it back.
        m_pProgress->setRange(0, 2 * static_cast<int>(steps.size()));
        results = session.Write(port, steps, report);
        if (session.Stopped())
            stopped = report.abortReason;
    });
    if (!talked)
        return;
    // Every result falls into one of three classes, and the third is found by subtraction: of 5
    // results, 3 read back correctly and 1 not written leave 1 whose read back did not match.
    int verified = 0;
    int refusedByInstrument = 0;
    for (const ParameterWrite& result : results) {
        ShowWrite(result);
        verified += result.written && result.readBack ? 1 : 0;
        refusedByInstrument += result.written ? 0 : 1;
    }
    QString status = QString("恢复：%1 个写入并读回").arg(verified);
    if (refusedByInstrument > 0)
        status += QString("，%1 个未写入").arg(refusedByInstrument);
    if (verified + refusedByInstrument < static_cast<int>(results.size()))
        status +=
            QString("，%1 个读回不符").arg(static_cast<int>(results.size()) - verified - refusedByInstrument);
    if (!skipped.isEmpty())
        status += QString("，%1 个只读跳过").arg(skipped.size());
    if (!stopped.empty())
        status += "；通信中断：" + ToQ(stopped);
    SetStatus(status);
}

// A negative error code means that the instrument sent none, and then only the verdict appears.
// Otherwise the low byte is shown as two hex digits, so 2 becomes "02", under the term that fits
// the protocol of the last talk.
QString CParameterWindow::RefusalText(const ParameterWrite& write) const {
    QString text = "仪表拒绝：" + ToQ(write.verdict);
    if (write.errorCode >= 0) {
        char code[8];
        std::snprintf(code, sizeof code, "%02X", static_cast<unsigned>(write.errorCode) & 0xFFu);
        text += QString("（%1 %2）").arg(m_lastProtocol == PlanProtocol::Modbus ? "异常码" : "响应码", code);
    }
    return text;
}

// Brings readings, comparison, cells and restore choice into line with the result of one write,
// for both a restore and a single edit.
void CParameterWindow::ShowWrite(const ParameterWrite& write) {
    const CFilling filling(*this);
    const Parameter& parameter = m_profile->parameters[write.index];
    const int row = m_rowOfParameter[write.index];
    // A value can be edited before anything was read; the list is then filled with unread entries
    // so that the index below is valid and the other rows stay empty.
    if (m_readings.size() != m_profile->parameters.size())
        m_readings.assign(m_profile->parameters.size(), ParameterReading{false, 0, "not read"});
    ParameterReading& reading = m_readings[write.index];
    // Whatever was read back is kept, even if it is not the value sent, because it is what the
    // instrument now holds. With a backup value of 250, reading 250 turns the difference into a
    // match, while 248 leaves it a difference with the new number.
    if (write.read) {
        reading = ParameterReading{true, write.readRaw, std::string(kRecordVerdictGood)};
        if (write.index < m_comparisons.size() &&
            m_comparisons[write.index].kind == ParameterComparison::Kind::Differs) {
            ParameterComparison& comparison = m_comparisons[write.index];
            comparison.instrumentRaw = write.readRaw;
            if (write.readRaw == comparison.backupRaw)
                comparison.kind = ParameterComparison::Kind::Same;
        }
    }
    ShowValue(write.index);
    m_pTable->item(row, kColumnValue)->setBackground(QBrush());
    if (write.written && write.readBack) {
        SetNote(write.index, QString("已写入并读回 %1").arg(ToQ(ValueWithUnit(parameter, write.readRaw))),
                false);
        // After SetNote, which has just cleared the background.
        m_pTable->item(row, kColumnNote)->setBackground(kGoodColour);
    } else if (write.written) {
        SetNote(write.index, "已写入，但读回不符：" + ToQ(write.verdict), true);
    } else if (write.errorCode >= 0) {
        SetNote(write.index, RefusalText(write), true);
    } else {
        SetNote(write.index, "未写入：" + ToQ(write.verdict), true);
    }
    // Once the values agree there is nothing left to restore, so the box and the choice go, and
    // the row is not chosen for a restore again.
    if (write.index < m_chosen.size() && m_comparisons.size() > write.index &&
        m_comparisons[write.index].kind == ParameterComparison::Kind::Same) {
        QTableWidgetItem* backup = m_pTable->item(row, kColumnBackup);
        backup->setData(Qt::CheckStateRole, QVariant());
        backup->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        backup->setBackground(QBrush());
        m_chosen[write.index] = false;
    }
}

// Handles one edited value. An entry that breaks the profile's rules is turned away before the
// line is taken; otherwise it is written and read back in one talk. The conditions are checked
// again here because the call was queued and a talk or another profile may have come in between.
void CParameterWindow::WriteEntry(std::size_t index, const QString& entry) {
    if (!m_profile || m_bTalking || index >= m_profile->parameters.size())
        return;
    const Parameter& parameter = m_profile->parameters[index];
    const int row = m_rowOfParameter[index];
    // The cell still holds what the user typed. Each refusal below puts the last reading back, so
    // the table never passes off an unsent entry as the instrument's value.
    const auto restoreCell = [&] { ShowValue(index); };
    const std::string text = ToStd(entry.trimmed());
    QString problem = parameter.writable ? EntryProblem(parameter, text)
                                         : QString("“%1”是只读参数").arg(ToQ(parameter.name));
    if (!problem.isEmpty()) {
        restoreCell();
        SetNote(index, "未写入：" + problem, true);
        SetStatus(QString("%1：%2，没有发送").arg(ToQ(parameter.name), problem));
        m_boxes.ShowMessage(MessageOwner::None, ToStd(problem), "错误提示", MessageIcon::Information);
        return;
    }
    RunReport report;
    std::variant<ParameterWrite, std::string> result = std::string();
    std::string stopped;
    const bool talked = Talk([&](CParameterSession& session, const PortChoice& port) {
        m_pProgress->setRange(0, 2);
        result = session.WriteEntry(port, index, text, report);
        if (session.Stopped())
            stopped = report.abortReason;
    });
    if (!talked) {
        restoreCell();
        return;
    }
    // The session gives a text instead of a result when it turns the entry away itself; there is
    // then no write for ShowWrite to show.
    if (const auto* refused = std::get_if<std::string>(&result)) {
        restoreCell();
        SetNote(index, "未写入：" + ToQ(*refused), true);
        return;
    }
    const ParameterWrite& write = std::get<ParameterWrite>(result);
    ShowWrite(write);
    // Takes the words that ShowWrite has just put into the note, so the status and the row say the
    // same.
    QString status = QString("%1：").arg(ToQ(parameter.name)) + m_pTable->item(row, kColumnNote)->text();
    if (!stopped.empty())
        status += "；通信中断：" + ToQ(stopped);
    SetStatus(status);
}

// Receives every change of a cell, including those made by code, and lets through only the user's:
// a tick in the backup column becomes a restore choice, a new value goes on to WriteEntry.
void CParameterWindow::OnItemChanged(QTableWidgetItem* item) {
    if (m_nFilling > 0 || !m_profile)
        return;
    const int index = m_pTable->item(item->row(), kColumnName)->data(kIndexRole).toInt();
    if (index < 0)
        return;
    if (item->column() == kColumnBackup && (item->flags() & Qt::ItemIsUserCheckable)) {
        if (static_cast<std::size_t>(index) < m_chosen.size())
            m_chosen[static_cast<std::size_t>(index)] = item->checkState() == Qt::Checked;
        return;
    }
    if (item->column() != kColumnValue)
        return;
    // Written once the editor has closed, not inside its commit.
    const QString entry = item->text();
    // Index and text are copied rather than the item, which may be gone when the call runs. With
    // the window as context, the call is dropped if the window is destroyed first.
    QMetaObject::invokeMethod(
        this, [this, index, entry] { WriteEntry(static_cast<std::size_t>(index), entry); },
        Qt::QueuedConnection);
}
