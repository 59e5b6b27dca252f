// The trend chart: the series of a CTrendModel over wall-clock time, drawn with QPainter. Each series is
// drawn per pixel column from its minimum and maximum in that column (CTrendModel::Decimate), so a day of
// readings draws as fast as a minute. HHHH and LLLL are triangles at the top and bottom edge, error
// responses red marks under the time axis, the times the port was closed grey bands without a line across.
//
// Mouse: the wheel zooms the time axis around the pointer (with Ctrl, the value axis); dragging zooms to the
// dragged time range (and value range, while auto-scale is off); a double click leaves the zoom. With the
// cursors on, a click puts the nearer cursor there and a cursor can be dragged.
#pragma once

#include "core/trend_model.h"

#include <QColor>
#include <QPoint>
#include <QWidget>

#include <optional>
#include <vector>

class CTrendChart : public QWidget {
    Q_OBJECT

public:
    explicit CTrendChart(const CTrendModel& model, QWidget* parent = nullptr);

    CTrendView& View() { return m_view; }
    const CTrendView& View() const { return m_view; }

    void SetShown(TrendSeriesId id, bool shown);
    bool IsShown(TrendSeriesId id) const;
    std::vector<TrendSeriesId> ShownSeries() const;
    static QColor SeriesColor(TrendSeriesId id);
    // Where the series of both protocols stand together: "标准 数据 0", "MODBUS 数据10".
    static QString SeriesName(TrendSeriesId id);
    static QString ProtocolName(TrendProtocol protocol); // "标准", "MODBUS"
    // A time as the cursors and error marks give it: "14:22:03.400", local time.
    static QString ClockText(std::int64_t t);

    // Off, the value axis stays at the range it had.
    void SetAutoScale(bool on);
    bool AutoScale() const { return m_bAutoScale; }
    void SetValueRange(double lo, double hi); // also turns auto-scale off
    // The value axis as it is drawn now.
    std::pair<double, double> ValueRange() const;
    std::pair<std::int64_t, std::int64_t> TimeRange() const;
    // The first and latest reading's time; before the first, the time now, so that an empty chart shows the
    // span ending now.
    std::int64_t FirstMs() const;
    std::int64_t LatestMs() const;
    // Shows [t0, t1] and pauses, as a drag over that range does.
    void ZoomTo(std::int64_t t0, std::int64_t t1);

    // Shown for the first time, the cursors are put at a third and two thirds of the time shown.
    void SetCursorsShown(bool shown);
    bool CursorsShown() const { return m_bCursorsShown; }
    void SetCursors(std::int64_t a, std::int64_t b);
    std::int64_t CursorA() const { return m_nCursorA; }
    std::int64_t CursorB() const { return m_nCursorB; }

    QRect PlotRect() const;
    std::int64_t TimeAtX(double x) const;
    double XAtTime(std::int64_t t) const;

    QSize sizeHint() const override { return {760, 420}; }
    // Narrow enough that the trend window fits beside the main window on a 1280-pixel screen.
    QSize minimumSizeHint() const override { return {220, 200}; }

signals:
    // The mouse changed the view (a zoom pauses it) or the value axis (which turns auto-scale off).
    void ViewChanged();
    void CursorsMoved();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    // Over the error lane, the tooltip names the error responses under the pointer with their times.
    bool event(QEvent* event) override;

private:
    struct SeriesColumns {
        TrendSeriesId id;
        std::vector<TrendColumn> columns;
    };
    // The plot area: its rectangle, the time range and the value range it shows, and the shown series
    // decimated to its pixel columns. Every mapping between a time and x, and between a value and y, is
    // made here.
    struct PlotArea {
        QRect rect;
        std::int64_t t0 = 0;
        std::int64_t t1 = 0;
        double lo = 0;
        double hi = 1;
        std::vector<SeriesColumns> series;

        double XAtTime(std::int64_t t) const;
        std::int64_t TimeAtX(double x) const;
        double YAtValue(double value) const;
        double ValueAtY(double y) const;
    };
    // The rectangle and the time range, without series: enough to map times.
    PlotArea Area() const;
    // With the shown series and the value range they are drawn in.
    PlotArea Decimated() const;

    void DrawGrid(QPainter& painter, const PlotArea& area) const;
    void DrawGaps(QPainter& painter, const PlotArea& area) const;
    void DrawSeries(QPainter& painter, const PlotArea& area, const SeriesColumns& series) const;
    void DrawErrors(QPainter& painter, const PlotArea& area) const;
    void DrawCursors(QPainter& painter, const QRect& plot) const;
    void DrawLegend(QPainter& painter, const QRect& plot) const;

    const CTrendModel& m_model;
    CTrendView m_view;
    std::vector<TrendSeriesId> m_shown;
    bool m_bAutoScale = true;
    std::pair<double, double> m_fixedRange{0, 1};
    bool m_bCursorsShown = false;
    bool m_bCursorsPlaced = false;
    std::int64_t m_nCursorA = 0;
    std::int64_t m_nCursorB = 0;

    enum class Drag { None, Zoom, CursorA, CursorB };
    Drag m_drag = Drag::None;
    QPoint m_dragStart;
    QPoint m_dragNow;
};
