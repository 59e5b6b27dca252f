/*
 * Paints a trend model as time curves and turns mouse input into changes of the time range, the
 * value range and the two cursors. A paint first builds a PlotArea through Decimated(), which
 * fixes the rectangle, both axis ranges and the reduced series, and the Draw functions then work
 * from it. Mouse handlers use the same PlotArea mappings to get from pixels back to times and
 * values, so what is clicked agrees with what is drawn. The time range is not stored here but
 * asked of m_view, with the model's first and latest times, whenever it is needed. Changes to the
 * view, the ranges or the cursors end in update(), and signals tell the owner to bring its
 * controls and readout in line.
 */
#include "ui/trend_chart.h"

#include "ui/ui_support.h"

#include <QDateTime>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

// Room around the plot: value labels on the left, time labels and the error lane below.
constexpr int kLeftMargin = 64;
constexpr int kRightMargin = 12;
constexpr int kTopMargin = 10;
constexpr int kBottomMargin = 42;
constexpr int kErrorLaneHeight = 8;
constexpr int kCursorGrabPixels = 5;
constexpr int kDragPixels = 5;
// The factor is raised to the number of notches: two notches forward show 0.64 of the range, one
// notch back 1.25 times the range.
constexpr double kWheelZoom = 0.8; // one notch of the wheel

const QColor kGapColor(224, 224, 224);
const QColor kGridColor(230, 230, 230);
const QColor kErrorColor(210, 0, 0);
const QColor kCursorColor(40, 40, 40);

// The distance between ticks picks the format, not the time itself: steps of a day or more give
// the date, steps of a minute or more drop the seconds, which would be the same on each label.
QString TimeLabel(std::int64_t t, std::int64_t step) {
    const QDateTime time = QDateTime::fromMSecsSinceEpoch(t);
    if (step >= 86'400'000)
        return time.toString("MM-dd");
    if (step >= 60'000)
        return time.toString("HH:mm");
    return time.toString("HH:mm:ss");
}

QString ValueLabel(double value, double step) {
    // Just enough decimals to tell neighbouring ticks apart: a step of 0.05 gives -log10 = 1.3,
    // rounded up to 2. The 1e-9 keeps a power of ten from being pushed up by rounding error, so
    // 0.1 gives 1 and not 2.
    const int decimals = step >= 1 ? 0 : static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
    return QString::number(value, 'f', std::clamp(decimals, 0, 6));
}

} // namespace

// The model is held by reference, not copied, so it must stay alive for as long as the chart
// paints or handles input.
CTrendChart::CTrendChart(const CTrendModel& model, QWidget* parent) : QWidget(parent), m_model(model) {
    // Without tracking, move events arrive only while a button is held, so mouseMoveEvent has no
    // hovering to deal with.
    setMouseTracking(false);
    // Qt no longer clears the background before a paint, so paintEvent must fill the whole widget
    // itself, or old pixels would remain.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::ClickFocus);
}

// A series is held at most once, in the order it was switched on. That order is also the drawing
// order, the legend's order and the order ShownSeries() returns. Asking for the state a series
// already has leaves the list as it is.
void CTrendChart::SetShown(TrendSeriesId id, bool shown) {
    const auto it = std::find(m_shown.begin(), m_shown.end(), id);
    if (shown && it == m_shown.end())
        m_shown.push_back(id);
    else if (!shown && it != m_shown.end())
        m_shown.erase(it);
    update();
}

bool CTrendChart::IsShown(TrendSeriesId id) const {
    return std::find(m_shown.begin(), m_shown.end(), id) != m_shown.end();
}

std::vector<TrendSeriesId> CTrendChart::ShownSeries() const {
    return m_shown;
}

QColor CTrendChart::SeriesColor(TrendSeriesId id) {
    // Ten colours told apart also when printed. The Modbus RTU series are drawn dashed and take the colours
    // from the fourth on, so that the first value of each page, both shown at first, differ in colour too.
    static const QColor kColors[kDataFields] = {
        QColor(31, 119, 180),  QColor(214, 39, 40), QColor(44, 160, 44),   QColor(255, 127, 14),
        QColor(148, 103, 189), QColor(140, 86, 75), QColor(227, 119, 194), QColor(127, 127, 127),
        QColor(188, 189, 34),  QColor(23, 190, 207)};
    const int offset = id.protocol == TrendProtocol::Modbus ? 3 : 0;
    // The field is clamped first, so an index out of range still gets a colour. The sum wraps
    // around the table: Modbus field 0 takes entry 3, the orange, while field 0 of the other
    // protocol takes entry 0, the blue.
    return kColors[(std::clamp(id.field, 0, kDataFields - 1) + offset) % kDataFields];
}

QString CTrendChart::SeriesName(TrendSeriesId id) {
    return ProtocolName(id.protocol) + ' ' + ToQ(TrendFieldCaption(id));
}

QString CTrendChart::ClockText(std::int64_t t) {
    return QDateTime::fromMSecsSinceEpoch(t).toString("HH:mm:ss.zzz");
}

QString CTrendChart::ProtocolName(TrendProtocol protocol) {
    return protocol == TrendProtocol::Std ? "标准" : "MODBUS";
}

void CTrendChart::SetAutoScale(bool on) {
    // ValueRange() must run while m_bAutoScale is still on, since it then returns the automatic
    // range, which is the one to freeze. With auto-scale already off the stored range is kept, so
    // a repeated call does not disturb it.
    if (!on && m_bAutoScale)
        m_fixedRange = ValueRange();
    m_bAutoScale = on;
    update();
}

void CTrendChart::SetValueRange(double lo, double hi) {
    if (hi < lo)
        std::swap(lo, hi);
    // YAtValue divides by hi - lo, so a range with next to no height is opened by half a unit on
    // both sides: 5 to 5 becomes 4.5 to 5.5.
    if (hi - lo < 1e-9) {
        lo -= 0.5;
        hi += 0.5;
    }
    m_fixedRange = {lo, hi};
    m_bAutoScale = false;
    update();
}

// Runs the whole decimation to find the range, so it costs as much as preparing a paint.
std::pair<double, double> CTrendChart::ValueRange() const {
    const PlotArea area = Decimated();
    return {area.lo, area.hi};
}

std::int64_t CTrendChart::FirstMs() const {
    return m_model.Empty() ? LatestMs() : m_model.FirstMs();
}

std::int64_t CTrendChart::LatestMs() const {
    return m_model.Empty() ? UtcNowMillis() : m_model.LatestMs();
}

std::pair<std::int64_t, std::int64_t> CTrendChart::TimeRange() const {
    return m_view.TimeRange(FirstMs(), LatestMs());
}

void CTrendChart::SetCursorsShown(bool shown) {
    m_bCursorsShown = shown;
    // Done once only: after hiding and showing again, the cursors stand where they were. For a
    // range from 0 to 60000 ms they start at 20000 and 40000.
    if (shown && !m_bCursorsPlaced) {
        const auto [t0, t1] = TimeRange();
        SetCursors(t0 + (t1 - t0) / 3, t0 + (t1 - t0) * 2 / 3);
    }
    update();
}

// The two times may come in either order; they are not sorted, so cursor 1 can stand to the right
// of cursor 2.
void CTrendChart::SetCursors(std::int64_t a, std::int64_t b) {
    m_nCursorA = a;
    m_nCursorB = b;
    m_bCursorsPlaced = true;
    update();
    emit CursorsMoved();
}

QRect CTrendChart::PlotRect() const {
    // At least one pixel each way, however small the widget gets, because the mappings divide by
    // the width and the height. A widget of 760 by 420 leaves a plot of 684 by 368.
    return QRect(kLeftMargin, kTopMargin, std::max(1, width() - kLeftMargin - kRightMargin),
                 std::max(1, height() - kTopMargin - kBottomMargin));
}

std::int64_t CTrendChart::TimeAtX(double x) const {
    return Area().TimeAtX(x);
}

double CTrendChart::XAtTime(std::int64_t t) const {
    return Area().XAtTime(t);
}

double CTrendChart::PlotArea::XAtTime(std::int64_t t) const {
    // t0 falls on the left edge and t1 on rect.left() + rect.width(), one past QRect::right(). A
    // range of no length is divided by 1 instead of 0.
    return rect.left() + static_cast<double>(t - t0) /
                             static_cast<double>(std::max<std::int64_t>(1, t1 - t0)) * rect.width();
}

std::int64_t CTrendChart::PlotArea::TimeAtX(double x) const {
    // The inverse of XAtTime, rounded to whole milliseconds: 60000 ms over 600 pixels is 100 ms a
    // pixel, so 150 pixels from the left edge is t0 + 15000. An x outside the plot is carried on
    // in proportion, so callers that need a time within the range clamp x first.
    return t0 + std::llround((x - rect.left()) / rect.width() * static_cast<double>(t1 - t0));
}

double CTrendChart::PlotArea::YAtValue(double value) const {
    // QRect::bottom() is the last pixel row, hence the + 1 for the lower edge. For 0 to 10 in a
    // plot with top 10 and height 368, value 0 lies at y 378, 5 at 194 and 10 at 10. The range
    // must not be empty.
    return rect.bottom() + 1 - (value - lo) / (hi - lo) * rect.height();
}

double CTrendChart::PlotArea::ValueAtY(double y) const {
    return lo + (rect.bottom() + 1 - y) / rect.height() * (hi - lo);
}

// The value range stays at its default of 0 to 1 here, so the result must not be used to map
// values; Decimated() is for that.
CTrendChart::PlotArea CTrendChart::Area() const {
    PlotArea area;
    area.rect = PlotRect();
    std::tie(area.t0, area.t1) = TimeRange();
    return area;
}

CTrendChart::PlotArea CTrendChart::Decimated() const {
    PlotArea area = Area();
    const QRect& plot = area.rect;
    // Both start at the wrong end so that the first value replaces them. If no shown series has a
    // value in this time range, they reach TrendAutoScale as they are, with lo above hi.
    float lo = std::numeric_limits<float>::infinity();
    float hi = -std::numeric_limits<float>::infinity();
    for (const TrendSeriesId id : m_shown) {
        if (!m_model.HasSeries(id))
            continue;
        // One column per pixel of plot width; DrawSeries relies on this when it takes the column's
        // index as its x.
        SeriesColumns series{id, m_model.Decimate(id, area.t0, area.t1, plot.width())};
        for (const TrendColumn& column : series.columns) {
            if (column.HasValue()) {
                lo = std::min(lo, column.min);
                hi = std::max(hi, column.max);
            }
        }
        area.series.push_back(std::move(series));
    }
    // With auto-scale off, the range found above is dropped and the curves may run beyond the
    // plot; paintEvent clips them.
    std::tie(area.lo, area.hi) = m_bAutoScale ? TrendAutoScale(lo, hi) : m_fixedRange;
    return area;
}

void CTrendChart::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    QFont font = DialogFont();
    font.setPointSize(9);
    painter.setFont(font);

    const PlotArea area = Decimated();
    const QRect& plot = area.rect;
    // The order is the stacking: grey gaps at the bottom, the grid over them, then the curves, and
    // legend, cursors and frame on top.
    DrawGaps(painter, area);
    DrawGrid(painter, area);

    painter.save();
    // Clips curves that leave a fixed value range, with 6 pixels to spare above and below. Undone
    // by restore() before the errors are drawn, since their marks reach 8 pixels below the plot
    // and would be cut. Antialiasing ends there too.
    painter.setClipRect(plot.adjusted(0, -6, 0, 6));
    painter.setRenderHint(QPainter::Antialiasing);
    for (const SeriesColumns& series : area.series)
        DrawSeries(painter, area, series);
    painter.restore();

    DrawErrors(painter, area);
    DrawLegend(painter, plot);
    if (m_bCursorsShown)
        DrawCursors(painter, plot);
    painter.setPen(Qt::black);
    painter.setBrush(Qt::NoBrush);
    // drawRect with a one-pixel pen covers one pixel more than the rectangle's size, so the frame
    // is made smaller to lie on the plot's last column and row.
    painter.drawRect(plot.adjusted(0, 0, -1, -1));

    // While auto-scale is on, a drag changes the time range only, so the band then takes the full
    // height of the plot whatever the pointer's y.
    if (m_drag == Drag::Zoom) {
        QRect band = QRect(m_dragStart, m_dragNow).normalized();
        if (m_bAutoScale)
            band = QRect(band.left(), plot.top(), band.width(), plot.height());
        painter.setPen(QPen(QColor(0, 90, 200), 1, Qt::DashLine));
        painter.setBrush(QColor(0, 90, 200, 40));
        painter.drawRect(band);
    }
}

void CTrendChart::DrawGrid(QPainter& painter, const PlotArea& area) const {
    const QRect& plot = area.rect;
    const QFontMetrics metrics(painter.font());
    // Value axis.
    const double step = TrendValueTickStep(area.lo, area.hi, std::max(2, plot.height() / 40));
    // Starts at the first multiple of the step at or above the lower end: 0.7 with a step of 0.5
    // starts at 1.0. The small allowance at the upper end keeps the last line when repeated adding
    // has drifted a little past it.
    for (double v = std::ceil(area.lo / step) * step; v <= area.hi + step * 1e-6; v += step) {
        const double y = area.YAtValue(v);
        painter.setPen(kGridColor);
        painter.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
        painter.setPen(Qt::black);
        // Adding steps up from a negative value can miss zero by a rounding error, which would be
        // labelled "-0.0".
        const QString label = ValueLabel(std::abs(v) < step * 1e-6 ? 0.0 : v, step);
        painter.drawText(QRectF(0, y - metrics.height() / 2.0, plot.left() - 6, metrics.height()),
                         Qt::AlignRight | Qt::AlignVCenter, label);
    }
    // Time axis, on round local times.
    const std::int64_t span = std::max<std::int64_t>(1, area.t1 - area.t0);
    const std::int64_t tick = TrendTimeTickStep(span, std::max(2, plot.width() / 90));
    // Ticks are rounded in local time, so that at UTC+8 a daily tick stands at local midnight and
    // not at 08:00. The offset is read once, at t0, and used for the whole axis.
    const std::int64_t offset = QDateTime::fromMSecsSinceEpoch(area.t0).offsetFromUtc() * 1000LL;
    // Rounds down to a tick, which may lie before the range, then moves one on. At UTC+8 with a
    // tick of 60000, a t0 of 90000 gives 60000 first and 120000 after the step.
    std::int64_t t = ((area.t0 + offset) / tick) * tick - offset;
    if (t < area.t0)
        t += tick;
    const int labelTop = plot.bottom() + kErrorLaneHeight + 4;
    for (; t <= area.t1; t += tick) {
        const double x = area.XAtTime(t);
        painter.setPen(kGridColor);
        painter.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
        painter.setPen(Qt::black);
        painter.drawLine(QPointF(x, plot.bottom()), QPointF(x, plot.bottom() + 4));
        const QString label = TimeLabel(t, tick);
        const double half = metrics.horizontalAdvance(label) / 2.0;
        // A label that would be cut off by the widget's edge is left out; its grid line stays.
        if (x + half <= width() && x - half >= 0)
            painter.drawText(QRectF(x - half, labelTop, 2 * half, metrics.height()), Qt::AlignCenter, label);
    }
    const QString dateText = QDateTime::fromMSecsSinceEpoch(area.t1).toString("yyyy-MM-dd");
    painter.drawText(QRect(plot.left(), labelTop + metrics.height(), plot.width(), metrics.height()),
                     Qt::AlignRight | Qt::AlignTop, dateText);
}

void CTrendChart::DrawGaps(QPainter& painter, const PlotArea& area) const {
    const QRect& plot = area.rect;
    for (const TrendGap& gap : m_model.Gaps()) {
        if (gap.end < area.t0 || gap.start > area.t1)
            continue;
        // A gap without an end yet is filled up to the right edge. The start is cut to t0 in the
        // same way, so the band stays inside the plot.
        const std::int64_t end = gap.end == kTrendOpenEnd ? area.t1 : std::min(gap.end, area.t1);
        const double x0 = area.XAtTime(std::max(gap.start, area.t0));
        const double x1 = area.XAtTime(end);
        // At least a pixel, so that a short closing is seen in the whole day too.
        painter.fillRect(QRectF(x0, plot.top(), std::max(1.0, x1 - x0), plot.height()), kGapColor);
    }
}

void CTrendChart::DrawSeries(QPainter& painter, const PlotArea& area, const SeriesColumns& series) const {
    const QRect& plot = area.rect;
    const QColor color = SeriesColor(series.id);
    // A pen one pixel wide takes the raster engine's fast line drawing (antialiased too); a wider one is
    // stroked as an outline with joins at every point, ten times slower for a day of readings.
    QPen pen(color, 1);
    pen.setCosmetic(true);
    if (series.id.protocol == TrendProtocol::Modbus)
        pen.setStyle(Qt::DashLine);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const auto y = [&](float value) { return area.YAtValue(value); };
    // A column enters at its first value, spans its minimum and maximum and leaves at its last; columns are
    // joined unless the port was closed between them.
    std::vector<QPointF> line;
    // Four points are the most one column adds: first, the two extremes and last.
    line.reserve(series.columns.size() * 4);
    const auto flush = [&] {
        // A polyline needs two points, so a lone value between two breaks is drawn as a dot;
        // otherwise it would not be seen.
        if (line.size() == 1)
            painter.drawPoint(line.front());
        else if (line.size() > 1)
            painter.drawPolyline(line.data(), static_cast<int>(line.size()));
        line.clear();
    };
    std::vector<QPointF> overs, unders;
    for (std::size_t c = 0; c < series.columns.size(); ++c) {
        const TrendColumn& column = series.columns[c];
        const double x = plot.left() + c + 0.5;
        // Looked at before the test for a value, so a column with nothing but out-of-range
        // readings still gets its triangle. A column without a value adds no point but does not
        // end the line either, so sparse readings stay joined.
        if (column.over)
            overs.emplace_back(x, plot.top());
        if (column.under)
            unders.emplace_back(x, plot.bottom() + 1);
        if (!column.HasValue())
            continue;
        if (column.breakBefore)
            flush();
        line.emplace_back(x, y(column.first));
        // The extremes are taken in the direction the column moves. With first 3, minimum 1,
        // maximum 9 and last 7 the line goes 3, 1, 9, 7; with first 7 and last 3 it goes 7, 9, 1,
        // 3. A column of one value adds a single point.
        if (column.min != column.max) {
            const bool rising = column.last >= column.first;
            line.emplace_back(x, y(rising ? column.min : column.max));
            line.emplace_back(x, y(rising ? column.max : column.min));
        }
        if (column.last != column.first || column.min != column.max)
            line.emplace_back(x, y(column.last));
    }
    flush();

    // Over- and under-range readings: triangles pointing out of the plot, inside its top and bottom edge, one
    // per pixel column at most, merged where they crowd.
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    // The direction turns the shape over: with 1 the tip is 1 pixel below the given y and the base
    // 9 below it, with -1 both lie above. A point less than 3 pixels from the last one drawn is
    // skipped, so of columns 100 to 103 only 100 and 103 get a triangle.
    const auto triangles = [&](const std::vector<QPointF>& points, double direction) {
        double lastX = -100;
        for (const QPointF& point : points) {
            if (point.x() - lastX < 3)
                continue;
            lastX = point.x();
            const QPointF shape[3] = {QPointF(point.x(), point.y() + direction),
                                      QPointF(point.x() - 5, point.y() + 9 * direction),
                                      QPointF(point.x() + 5, point.y() + 9 * direction)};
            painter.drawPolygon(shape, 3);
        }
    };
    triangles(overs, 1);
    triangles(unders, -1);
}

void CTrendChart::DrawErrors(QPainter& painter, const PlotArea& area) const {
    const QRect& plot = area.rect;
    painter.setPen(QPen(kErrorColor, 2));
    // Both protocols share one lane and one colour; the tooltip tells them apart. The columns are
    // asked for with the same range and width as the series, so a mark stands below the readings
    // of its time.
    for (int p = 0; p < kTrendProtocols; ++p) {
        for (const int c :
             m_model.ErrorColumns(static_cast<TrendProtocol>(p), area.t0, area.t1, plot.width())) {
            const double x = plot.left() + c + 0.5;
            painter.drawLine(QPointF(x, plot.bottom() + 2), QPointF(x, plot.bottom() + kErrorLaneHeight));
        }
    }
}

void CTrendChart::DrawCursors(QPainter& painter, const QRect& plot) const {
    const QFontMetrics metrics(painter.font());
    const std::int64_t cursors[2] = {m_nCursorA, m_nCursorB};
    for (int i = 0; i < 2; ++i) {
        const double x = XAtTime(cursors[i]);
        // A cursor outside the time shown is not drawn but keeps its time and comes back when the
        // range reaches it. The right limit is one past right(), where t1 falls.
        if (x < plot.left() || x > plot.right() + 1)
            continue;
        painter.setPen(QPen(kCursorColor, 1, i == 0 ? Qt::DashLine : Qt::DashDotLine));
        painter.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
        const QString label = QString::number(i + 1);
        const QRectF box(x + 2, plot.bottom() - metrics.height() - 1, metrics.horizontalAdvance(label) + 4,
                         metrics.height());
        painter.fillRect(box, Qt::white);
        painter.drawText(box, Qt::AlignCenter, label);
    }
}

void CTrendChart::DrawLegend(QPainter& painter, const QRect& plot) const {
    const QFontMetrics metrics(painter.font());
    int x = plot.left() + 8;
    const int y = plot.top() + 12; // under the HHHH marks
    for (const TrendSeriesId id : m_shown) {
        const QString caption = SeriesName(id);
        const int width = 24 + metrics.horizontalAdvance(caption) + 12;
        // The legend ends at the first entry that does not fit, so later ones are left out even if
        // they are shorter.
        if (x + width > plot.right())
            break;
        painter.fillRect(QRect(x - 2, y - 1, width - 6, metrics.height() + 2), QColor(255, 255, 255, 220));
        QPen pen(SeriesColor(id), 2);
        if (id.protocol == TrendProtocol::Modbus)
            pen.setStyle(Qt::DashLine);
        painter.setPen(pen);
        painter.drawLine(x, y + metrics.height() / 2, x + 18, y + metrics.height() / 2);
        painter.setPen(m_model.HasSeries(id) ? Qt::black : Qt::gray);
        painter.drawText(QPoint(x + 22, y + metrics.ascent()), caption);
        x += width;
    }
}

void CTrendChart::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint at = event->position().toPoint();
    m_dragStart = m_dragNow = at;
    m_drag = Drag::Zoom;
    // Only the horizontal distance counts, so a cursor can be taken hold of at any height. When
    // both are equally near, the first one is taken; with neither within reach the press starts a
    // zoom.
    if (m_bCursorsShown) {
        const double da = std::abs(XAtTime(m_nCursorA) - at.x());
        const double db = std::abs(XAtTime(m_nCursorB) - at.x());
        if (std::min(da, db) <= kCursorGrabPixels)
            m_drag = da <= db ? Drag::CursorA : Drag::CursorB;
    }
}

void CTrendChart::mouseMoveEvent(QMouseEvent* event) {
    m_dragNow = event->position().toPoint();
    const QRect plot = PlotRect();
    // Clamped to the plot, so that a cursor dragged past the edge stops at the end of the time
    // shown.
    const std::int64_t t = TimeAtX(std::clamp(m_dragNow.x(), plot.left(), plot.right() + 1));
    if (m_drag == Drag::CursorA)
        SetCursors(t, m_nCursorB);
    else if (m_drag == Drag::CursorB)
        SetCursors(m_nCursorA, t);
    else if (m_drag == Drag::Zoom)
        update();
}

void CTrendChart::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || m_drag == Drag::None)
        return;
    // The drag is ended before anything else, so the repaint asked for below no longer shows the
    // band and a listener to the signals finds no drag under way. Letting go of a cursor needs no
    // more than this, as the moves have already set it.
    const Drag drag = std::exchange(m_drag, Drag::None);
    m_dragNow = event->position().toPoint();
    update();
    if (drag != Drag::Zoom)
        return;
    const QRect plot = PlotRect();
    const int x0 = std::clamp(std::min(m_dragStart.x(), m_dragNow.x()), plot.left(), plot.right() + 1);
    const int x1 = std::clamp(std::max(m_dragStart.x(), m_dragNow.x()), plot.left(), plot.right() + 1);
    if (x1 - x0 < kDragPixels) {
        // A click: the nearer cursor goes there.
        if (m_bCursorsShown) {
            const std::int64_t t = TimeAtX(m_dragNow.x());
            if (std::abs(XAtTime(m_nCursorA) - m_dragNow.x()) <=
                std::abs(XAtTime(m_nCursorB) - m_dragNow.x()))
                SetCursors(t, m_nCursorB);
            else
                SetCursors(m_nCursorA, t);
        }
        return;
    }
    // Reads the values from the old range before setting the new one. Dragging downwards gives the
    // higher value first, which SetValueRange puts in order.
    if (!m_bAutoScale && std::abs(m_dragNow.y() - m_dragStart.y()) >= kDragPixels) {
        const PlotArea area = Decimated();
        SetValueRange(area.ValueAtY(m_dragStart.y()), area.ValueAtY(m_dragNow.y()));
    }
    ZoomTo(TimeAtX(x0), TimeAtX(x1));
}

void CTrendChart::ZoomTo(std::int64_t t0, std::int64_t t1) {
    m_view.ZoomTo(t0, t1, LatestMs());
    update();
    emit ViewChanged();
}

bool CTrendChart::event(QEvent* event) {
    if (event->type() != QEvent::ToolTip)
        return QWidget::event(event);
    const auto* help = static_cast<QHelpEvent*>(event);
    const QRect plot = PlotRect();
    QStringList lines;
    if (help->pos().y() > plot.bottom() && help->pos().y() <= plot.bottom() + kErrorLaneHeight + 2) {
        constexpr int kReachPixels = 3;
        const int x = help->pos().x();
        for (const auto& [protocol, mark] :
             m_model.ErrorsBetween(TimeAtX(x - kReachPixels), TimeAtX(x + kReachPixels))) {
            lines << QString("%1  %2  %3")
                         .arg(ClockText(mark.timeMs), ProtocolName(protocol), ToQ(mark.verdict));
        }
    }
    // Where errors crowd (a whole day in a few pixels), the first of them and their number.
    constexpr int kMaxLines = 10;
    if (lines.size() > kMaxLines) {
        // Counted before the list is cut: 25 errors give the first ten lines and an eleventh
        // naming 25.
        const qsizetype count = lines.size();
        lines.resize(kMaxLines);
        lines << QString("… 共%1个错误响应").arg(count);
    }
    if (lines.isEmpty())
        QToolTip::hideText();
    else
        QToolTip::showText(help->globalPos(), lines.join('\n'), this);
    return true;
}

void CTrendChart::mouseDoubleClickEvent(QMouseEvent*) {
    // Setting the span already chosen drops the zoomed range. Qt sends this event in place of the
    // second press, so no drag starts and the release that follows returns at once. The value
    // range is not touched.
    m_view.SetSpan(m_view.Span());
    update();
    emit ViewChanged();
}

void CTrendChart::wheelEvent(QWheelEvent* event) {
    // Qt reports 120 for one notch; devices that scroll finely send less, which gives a fraction
    // of a notch and a smaller zoom.
    const double notches = event->angleDelta().y() / 120.0;
    if (notches == 0)
        return;
    const double factor = std::pow(kWheelZoom, notches);
    if (event->modifiers() & Qt::ControlModifier) {
        const PlotArea area = Decimated();
        const double anchor = area.ValueAtY(event->position().y());
        // Both distances from the anchor shrink alike, so the value under the pointer stays there:
        // 0 to 10 around 4 with 0.8 becomes 0.8 to 8.8, and 4 is still at 40 percent of the
        // height.
        SetValueRange(anchor - (anchor - area.lo) * factor, anchor + (area.hi - anchor) * factor);
    } else {
        m_view.ZoomAround(TimeAtX(event->position().x()), factor, FirstMs(), LatestMs());
    }
    update();
    event->accept();
    emit ViewChanged();
}
