/*
 * Builds the window around a trend chart, with controls on the left and the chart and cursor
 * readout on the right, and feeds the model the chart draws from. Exchange events enter through
 * AddEvent, which stores them and asks for a repaint. The check boxes and radio buttons hold the
 * user's choices and pass them to the chart through the handlers. In the other direction, changes
 * made with the mouse on the chart come back by signal and set the boxes. The readout is worked
 * out from the model for the chart's cursors, at once when a cursor moves and at a limited rate
 * when readings arrive.
 */
#include "ui/trend_window.h"

#include "core/shown_value.h"
#include "ui/paint_pacer.h"
#include "ui/trend_chart.h"
#include "ui/ui_support.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDateTime>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace {

// The series of each protocol stand under the caption of its page's tab.
const char* const kProtocolGroupCaptions[kTrendProtocols] = {kTabCaptions[1], kTabCaptions[2]};

struct SpanChoice {
    TrendSpan span;
    const char* caption;
};
// The position in this table is also the index into m_spanButtons and the number in the button's
// object name, and the constructor picks the default by it.
constexpr SpanChoice kSpanChoices[] = {{TrendSpan::LastMinute, "最近1分钟"},
                                       {TrendSpan::TenMinutes, "最近10分钟"},
                                       {TrendSpan::Hour, "最近1小时"},
                                       {TrendSpan::All, "全部"}};

// UpdateReadout fills its cells by position, so the order here must match its list of texts.
const QStringList kReadoutColumns = {"数据", "光标1", "光标2", "差值", "最小", "最大", "平均"};
constexpr int kReadoutRefreshMs = 100;

// No value gives an empty cell. An infinite one stands for a reading out of range and is shown
// with the over- or under-range text, by its sign. Others get eight significant digits, so
// 1234.56789 reads 1234.5679.
QString ValueText(std::optional<double> value) {
    if (!value)
        return "";
    if (std::isinf(*value))
        return ToQ(
            ShownValue{*value > 0 ? ShownValue::Kind::OverRange : ShownValue::Kind::UnderRange}.Text());
    return QString::number(*value, 'g', 8);
}

QPixmap ColorSwatch(TrendSeriesId id) {
    QPixmap swatch(14, 14);
    swatch.fill(Qt::transparent);
    QPainter painter(&swatch);
    QPen pen(CTrendChart::SeriesColor(id), 3);
    // Dotted here although the chart uses dashes: with a pen 3 pixels wide a Qt dash is 12 pixels
    // long and would fill the whole swatch, looking like a solid line.
    if (id.protocol == TrendProtocol::Modbus)
        pen.setStyle(Qt::DotLine);
    painter.setPen(pen);
    painter.drawLine(1, 7, 13, 7);
    return swatch;
}

// Takes the name from the control's own caption, so the caption must be set before the call. The
// control is returned, so that it can be created and named in one expression.
template <typename Control> Control* Named(Control* control, const QString& objectName) {
    NameControl(control, objectName, WithoutMnemonic(control->text()));
    return control;
}

} // namespace

CTrendWindow::CTrendWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    setWindowTitle("趋势");
    setAccessibleName("趋势");
    setWindowIcon(IconSet(kIconWindow));
    setFont(DialogFont());
    // It takes every response's values: on a fast line far more often than a screen shows pictures.
    new CPaintPacer(this);

    m_pChart = new CTrendChart(m_model, this);
    NameControl(m_pChart, "trendChart", "趋势图");

    auto* controls = new QVBoxLayout;
    for (int p = 0; p < kTrendProtocols; ++p) {
        auto* group = new QGroupBox(kProtocolGroupCaptions[p], this);
        NameControl(group, QString("trendSeries%1").arg(p), group->title());
        auto* grid = new QGridLayout(group);
        for (int field = 0; field < kDataFields; ++field) {
            const TrendSeriesId id{static_cast<TrendProtocol>(p), field};
            auto* box = Named(new QCheckBox(ToQ(TrendFieldCaption(id)), group),
                              QString("trendSeries%1_%2").arg(p).arg(field));
            box->setIcon(ColorSwatch(id));
            // Filled downwards, five to a column: field 7 stands in row 2 of column 1.
            grid->addWidget(box, field % 5, field / 5);
            m_seriesBoxes[p][field] = box;
            connect(box, &QCheckBox::toggled, this, &CTrendWindow::OnSeriesToggled);
        }
        controls->addWidget(group);
    }

    auto* spanGroup = new QGroupBox("时间范围", this);
    NameControl(spanGroup, "trendSpan", spanGroup->title());
    auto* spanLayout = new QGridLayout(spanGroup);
    auto* spanButtons = new QButtonGroup(this);
    for (std::size_t i = 0; i < std::size(kSpanChoices); ++i) {
        auto* button =
            Named(new QRadioButton(kSpanChoices[i].caption, spanGroup), QString("trendSpan%1").arg(i));
        spanLayout->addWidget(button, static_cast<int>(i) / 2, static_cast<int>(i) % 2);
        spanButtons->addButton(button);
        m_spanButtons[i] = button;
        // Changing the choice makes two buttons toggle, one off and one on; only the one going on
        // sets the span.
        connect(button, &QRadioButton::toggled, this, [this](bool on) {
            if (on)
                OnSpanChosen();
        });
    }
    controls->addWidget(spanGroup);

    auto* viewGroup = new QGroupBox("显示", this);
    NameControl(viewGroup, "trendView", viewGroup->title());
    auto* viewLayout = new QVBoxLayout(viewGroup);
    m_pPause = Named(new QCheckBox("暂停", viewGroup), "trendPause");
    m_pAutoScale = Named(new QCheckBox("自动量程", viewGroup), "trendAutoScale");
    m_pCursors = Named(new QCheckBox("光标", viewGroup), "trendCursors");
    for (QCheckBox* box : {m_pPause, m_pAutoScale, m_pCursors})
        viewLayout->addWidget(box);
    controls->addWidget(viewGroup);

    m_pExport = Named(new QPushButton("导出PNG...", this), "trendExport");
    controls->addWidget(m_pExport);
    controls->addStretch();

    m_pCursorTimes = new QLabel(this);
    m_pCursorTimes->setObjectName("trendCursorTimes");
    // Until the cursors are first placed; from then on it shows their times, its accessible name with it.
    SetShownText(m_pCursorTimes, "光标时间");
    m_pReadout = new QTableWidget(0, static_cast<int>(kReadoutColumns.size()), this);
    NameControl(m_pReadout, "trendReadout", "光标读数");
    m_pReadout->setHorizontalHeaderLabels(kReadoutColumns);
    m_pReadout->verticalHeader()->hide();
    m_pReadout->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_pReadout->setSelectionMode(QAbstractItemView::NoSelection);
    m_pReadout->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    // Must follow the call for all sections, which would otherwise set this column back to
    // stretching. The series names keep their full width and the numbers share the rest.
    m_pReadout->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    m_pReadout->setMaximumHeight(150);

    auto* right = new QVBoxLayout;
    right->addWidget(m_pChart, 1);
    right->addWidget(m_pCursorTimes);
    right->addWidget(m_pReadout);

    auto* layout = new QHBoxLayout(this);
    layout->addLayout(controls);
    layout->addLayout(right, 1);

    m_pReadoutTimer = new QTimer(this);
    // Fires once for each start; AddEvent starts it again when there is something new, so an idle
    // line causes no refreshes.
    m_pReadoutTimer->setSingleShot(true);
    m_pReadoutTimer->setInterval(kReadoutRefreshMs);
    connect(m_pReadoutTimer, &QTimer::timeout, this, &CTrendWindow::UpdateReadout);

    connect(m_pPause, &QCheckBox::toggled, this, &CTrendWindow::OnPauseToggled);
    connect(m_pAutoScale, &QCheckBox::toggled, this, &CTrendWindow::OnAutoScaleToggled);
    connect(m_pCursors, &QCheckBox::toggled, this, &CTrendWindow::OnCursorsToggled);
    connect(m_pExport, &QPushButton::clicked, this, &CTrendWindow::OnExport);
    connect(m_pChart, &CTrendChart::ViewChanged, this, &CTrendWindow::OnChartViewChanged);
    connect(m_pChart, &CTrendChart::CursorsMoved, this, &CTrendWindow::UpdateReadout);

    // The first value of each page is what a technician reads most: shown until chosen otherwise.
    m_seriesBoxes[0][0]->setChecked(true);
    m_seriesBoxes[1][0]->setChecked(true);
    // These initial choices reach the chart through the toggled signals, so they must come after
    // the connections and after all widgets that the handlers use have been created. Button 1 is
    // the last ten minutes.
    m_spanButtons[1]->setChecked(true);
    m_pAutoScale->setChecked(true);
    UpdateReadout();
    resize(1000, 640);
}

// The model takes each event, also while the chart is paused, so nothing is missing when it runs
// on. Only the four kinds tested here go on to a repaint and a new readout.
void CTrendWindow::AddEvent(const ExchangeEvent& event) {
    m_model.AddEvent(event);
    if (event.kind != ExchangeKind::Received && event.kind != ExchangeKind::Closed &&
        event.kind != ExchangeKind::Lost && event.kind != ExchangeKind::Opened)
        return;
    // Paused, the chart keeps its range; repainting costs a frame and shows the same.
    if (!m_pChart->View().Paused())
        m_pChart->update();
    // A running timer is not started again: on a fast line that would put the refresh off with
    // each event, perhaps for good. As it is, the readout follows at most 100 ms after the first
    // event of a burst.
    if (m_pCursors->isChecked() && !m_pReadoutTimer->isActive())
        m_pReadoutTimer->start();
}

// Saves the chart as it looks now, at its present size, with its zoom, legend and cursors but
// without the controls and the readout. Returns false if the file could not be written.
bool CTrendWindow::ExportPng(const QString& path) {
    return m_pChart->grab().save(path, "PNG");
}

void CTrendWindow::OnSeriesToggled() {
    // Goes over all the boxes instead of finding the one that changed. SetShown leaves a series
    // alone that is already in the wanted state, so the order of the others is kept.
    for (int p = 0; p < kTrendProtocols; ++p) {
        for (int field = 0; field < kDataFields; ++field)
            m_pChart->SetShown({static_cast<TrendProtocol>(p), field}, m_seriesBoxes[p][field]->isChecked());
    }
    UpdateReadout();
}

void CTrendWindow::OnSpanChosen() {
    for (std::size_t i = 0; i < std::size(kSpanChoices); ++i) {
        if (m_spanButtons[i]->isChecked())
            m_pChart->View().SetSpan(kSpanChoices[i].span);
    }
    m_pChart->update();
}

void CTrendWindow::OnPauseToggled(bool paused) {
    m_pChart->View().SetPaused(paused, m_pChart->LatestMs());
    m_pChart->update();
}

void CTrendWindow::OnAutoScaleToggled(bool on) {
    m_pChart->SetAutoScale(on);
}

void CTrendWindow::OnCursorsToggled(bool shown) {
    m_pChart->SetCursorsShown(shown);
    // Showing the cursors for the first time places them and has already filled the readout by
    // signal; this call is for hiding them and for showing them again, when no signal comes.
    UpdateReadout();
}

void CTrendWindow::OnExport() {
    // The time is written without colons, which Windows does not allow in file names.
    const QString name = "trend-" + QDateTime::currentDateTime().toString("yyyyMMdd-HHmmss") + ".png";
    const QString path = QFileDialog::getSaveFileName(this, "导出PNG", name, "PNG (*.png)");
    // An empty path means that the dialog was cancelled, which is no error and gives no message.
    if (path.isEmpty())
        return;
    if (!ExportPng(path))
        QMessageBox::warning(this, "错误提示", "无法写入文件:\n" + path);
}

void CTrendWindow::OnChartViewChanged() {
    // The boxes only follow the chart here. Without the blockers, setChecked would fire toggled
    // and the handlers would set pause and auto-scale on the chart a second time. The blocking
    // ends with the function.
    const QSignalBlocker pauseBlocker(m_pPause);
    const QSignalBlocker scaleBlocker(m_pAutoScale);
    m_pPause->setChecked(m_pChart->View().Paused());
    m_pAutoScale->setChecked(m_pChart->AutoScale());
}

void CTrendWindow::UpdateReadout() {
    // With the cursors off, both parts are hidden and nothing is worked out, so callers need not
    // check first.
    const bool shown = m_pCursors->isChecked();
    m_pCursorTimes->setVisible(shown);
    m_pReadout->setVisible(shown);
    if (!shown)
        return;
    const std::int64_t a = m_pChart->CursorA();
    const std::int64_t b = m_pChart->CursorB();
    // The difference is cursor 2 minus cursor 1 and so negative when cursor 2 stands to the left:
    // -1500 ms reads -1.500.
    SetShownText(m_pCursorTimes, QString("光标1: %1    光标2: %2    Δt: %3 s")
                                     .arg(CTrendChart::ClockText(a), CTrendChart::ClockText(b),
                                          QString::number((b - a) / 1000.0, 'f', 3)));

    // A row for each series shown that has readings.
    std::vector<TrendSeriesId> series = m_pChart->ShownSeries();
    // Works on a copy, so the chart's own selection stays. A series without readings gets its row
    // once the first one has come.
    std::erase_if(series, [this](TrendSeriesId id) { return !m_model.HasSeries(id); });
    m_pReadout->setRowCount(static_cast<int>(series.size()));
    for (std::size_t row = 0; row < series.size(); ++row) {
        const TrendCursorStats stats = m_model.CursorStats(series[row], a, b);
        const QString texts[] = {CTrendChart::SeriesName(series[row]),
                                 ValueText(stats.valueA),
                                 ValueText(stats.valueB),
                                 ValueText(stats.difference),
                                 ValueText(stats.min),
                                 ValueText(stats.max),
                                 ValueText(stats.mean)};
        for (int column = 0; column < static_cast<int>(std::size(texts)); ++column) {
            auto* item = m_pReadout->item(static_cast<int>(row), column);
            // Rows added by setRowCount have no items yet. They are made once and then only given
            // new text, which matters as this can run ten times a second; the table owns them and
            // deletes them when rows go.
            if (item == nullptr) {
                item = new QTableWidgetItem;
                m_pReadout->setItem(static_cast<int>(row), column, item);
            }
            item->setText(texts[column]);
        }
        // The item in column 0 is sure to exist here, as the loop above has just filled the row.
        // The icon is set each time because a row may now belong to another series.
        m_pReadout->item(static_cast<int>(row), 0)->setIcon(ColorSwatch(series[row]));
    }
}
