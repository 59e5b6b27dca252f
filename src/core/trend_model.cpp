/*
 * Keeps the readings, errors and connection gaps of a session in memory and prepares them for
 * drawing. Events come in through AddEvent, which stamps them with a time that does not run
 * backwards; the binary searches of all queries rest on that order. Each protocol has one list of
 * row times and a column of floats per field, with a summary for every block of rows, so that long
 * ranges are summed up quickly. The view class holds no readings: it chooses the time range from
 * span, pause and zoom. The free functions at the end choose axis limits and tick steps.
 */
#include "core/trend_model.h"

#include "core/shown_value.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace {

// One float tells all cases apart: NaN for no reading, plus infinity for over range, minus
// infinity for under range. Code that does arithmetic on values must therefore test for finite
// ones first.
constexpr float kNoValue = std::numeric_limits<float>::quiet_NaN();
constexpr float kOver = std::numeric_limits<float>::infinity();

// Every name other than the Modbus record name counts as the standard protocol.
TrendProtocol ProtocolOf(const std::string& name) {
    return name == kRecordProtocolModbus ? TrendProtocol::Modbus : TrendProtocol::Std;
}

// The end of column c of `columns` equal spans of [t0, t1]; the last one ends after t1, so that t1 is in it.
std::int64_t ColumnEnd(std::int64_t t0, std::int64_t t1, int columns, int c) {
    if (c + 1 >= columns)
        return t1 + 1;
    // Ends are exclusive. For 0 to 1000 in 3 columns they are 333, 666 and, by the branch above,
    // 1001.
    return t0 + static_cast<std::int64_t>(static_cast<double>(t1 - t0) * (c + 1) / columns);
}

// Room for the next row: an eighth more each time instead of the doubling of push_back, so that a day of
// readings leaves at most an eighth of its columns unused rather than up to half (each element is still
// copied only about eight times on the way).
template <typename T> void MakeRoom(std::vector<T>& column) {
    // An empty column gets room for 1024 elements; the eighth takes over above 8192 elements.
    if (column.size() == column.capacity())
        column.reserve(column.size() + std::max<std::size_t>(1024, column.size() / 8));
}

} // namespace

std::string TrendFieldCaption(TrendSeriesId id) {
    return DataFieldCaption(id.protocol == TrendProtocol::Std ? ValuesPage::Std : ValuesPage::Modbus,
                            id.field);
}

float TrendValueFromText(const std::string& text) {
    switch (ShownValue::KindOfText(text)) {
    case ShownValue::Kind::OverRange:
        return kOver;
    case ShownValue::Kind::UnderRange:
        return -kOver;
    case ShownValue::Kind::Number:
        break;
    }
    float value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, ec] = std::from_chars(text.data(), end, value);
    // The finite check is needed because from_chars also reads words such as "inf" and "nan" as
    // floats; an infinity let through here would pass for an over-range reading.
    if (text.empty() || ec != std::errc() || stop != end || !std::isfinite(value))
        return kNoValue;
    return value;
}

// A judged response becomes either a row of values or an error mark, not both. A good one without
// values adds neither, but its time still moves the latest time on.
void CTrendModel::AddEvent(const ExchangeEvent& event) {
    switch (event.kind) {
    case ExchangeKind::Received: {
        if (!event.verdict)
            return; // bytes of a response not yet judged
        const std::int64_t t = Stamp(event.utcMs);
        ProtocolTable& table = m_tables[static_cast<int>(ProtocolOf(event.protocol))];
        if (*event.verdict != kRecordVerdictGood)
            table.errors.push_back({t, *event.verdict});
        else if (!event.values.empty())
            AddRow(ProtocolOf(event.protocol), t, event.values);
        return;
    }
    case ExchangeKind::Closed:
    case ExchangeKind::Lost: {
        const std::int64_t t = Stamp(event.utcMs);
        // When a loss is followed by a close, the open gap keeps its earlier start. So at most one
        // gap is open, and it is the last one.
        if (m_gaps.empty() || m_gaps.back().end != kTrendOpenEnd)
            m_gaps.push_back({t, kTrendOpenEnd});
        return;
    }
    case ExchangeKind::Opened: {
        const std::int64_t t = Stamp(event.utcMs);
        if (!m_gaps.empty() && m_gaps.back().end == kTrendOpenEnd)
            m_gaps.back().end = t;
        return;
    }
    default:
        return;
    }
}

// Holds the time at the latest one seen when the clock is set back: after 5000, an event at 4000
// is stamped 5000. Without this the times, errors and gaps would not stay sorted.
std::int64_t CTrendModel::Stamp(std::int64_t utcMs) {
    if (m_nFirstMs == kNoTime)
        m_nFirstMs = utcMs;
    m_nLatestMs = std::max(m_nLatestMs, utcMs);
    return m_nLatestMs;
}

// Keeps the rule that a column is either empty or exactly as long as the list of times, so one row
// index serves them all. A field that a response does not carry gets NaN once its column has
// begun.
void CTrendModel::AddRow(TrendProtocol protocol, std::int64_t timeMs,
                         const std::vector<std::string>& values) {
    ProtocolTable& table = m_tables[static_cast<int>(protocol)];
    const std::size_t row = table.times.size();
    MakeRoom(table.times);
    table.times.push_back(timeMs);
    for (int field = 0; field < kDataFields; ++field) {
        Column& column = table.columns[field];
        const bool carried = static_cast<std::size_t>(field) < values.size();
        if (column.values.empty() && !carried)
            continue;
        const float value = carried ? TrendValueFromText(values[field]) : kNoValue;
        if (column.values.empty()) {
            // The field's first reading: the rows before it had no value for it.
            column.values.assign(row, kNoValue);
            // Rounds up, so a partly filled block exists already. If blocks had 4 rows, a column
            // starting at row 6 would get 2 blocks and go on in the second; one starting at row 8
            // would get 2, and the step below would add the third.
            column.blocks.assign((row + kBlockRows - 1) / kBlockRows, Summary{});
        }
        MakeRoom(column.values);
        column.values.push_back(value);
        if (row % kBlockRows == 0)
            column.blocks.emplace_back();
        // The last block is the one that holds this row, because a new block was added just above
        // whenever the row begins one.
        column.blocks.back().Take(value);
    }
}

// NaN passes through all three tests and is not counted. Minimum and maximum mean something only
// while the count is above 0, which callers check.
void CTrendModel::Summary::Take(float value) {
    if (std::isfinite(value)) {
        min = std::min(min, value);
        max = std::max(max, value);
        sum += value;
        ++count;
    } else if (value == kOver) {
        ++overCount;
    } else if (value == -kOver) {
        ++underCount;
    }
}

void CTrendModel::Summary::Merge(const Summary& other) {
    min = std::min(min, other.min);
    max = std::max(max, other.max);
    sum += other.sum;
    count += other.count;
    overCount += other.overCount;
    underCount += other.underCount;
}

bool CTrendModel::HasSeries(TrendSeriesId id) const {
    return !Table(id.protocol).columns[id.field].values.empty();
}

// Covers rows r0 up to but not including r1. If blocks had 4 rows, rows 2 to 10 would be read as 2
// and 3 singly, block 1 for 4 to 7, then 8 to 10 singly. The unfinished last block is not merged,
// since a block must end by r1.
CTrendModel::Summary CTrendModel::SummarizeRows(const Column& column, std::size_t r0, std::size_t r1) const {
    Summary result;
    std::size_t r = r0;
    for (; r < r1 && r % kBlockRows != 0; ++r)
        result.Take(column.values[r]);
    for (; r + kBlockRows <= r1; r += kBlockRows)
        result.Merge(column.blocks[r / kBlockRows]);
    for (; r < r1; ++r)
        result.Take(column.values[r]);
    return result;
}

// Finds the first gap that starts later than `after` and checks that it starts no later than
// `upTo`. Only the start matters, so a gap that has since been closed still counts.
bool CTrendModel::GapStartsIn(std::int64_t after, std::int64_t upTo) const {
    const auto it = std::upper_bound(m_gaps.begin(), m_gaps.end(), after,
                                     [](std::int64_t t, const TrendGap& gap) { return t < gap.start; });
    return it != m_gaps.end() && it->start <= upTo;
}

// Reduces the rows in the range to one entry per column, in a single forward pass. Columns without
// rows keep their default entry, so the result has the requested length even when nothing can be
// drawn.
std::vector<TrendColumn> CTrendModel::Decimate(TrendSeriesId id, std::int64_t t0, std::int64_t t1,
                                               int columns) const {
    std::vector<TrendColumn> result(static_cast<std::size_t>(std::max(columns, 0)));
    const ProtocolTable& table = Table(id.protocol);
    const Column& column = table.columns[id.field];
    if (column.values.empty() || columns <= 0 || t1 < t0)
        return result;
    const auto& times = table.times;
    std::size_t row = std::lower_bound(times.begin(), times.end(), t0) - times.begin();
    std::optional<std::int64_t> previousLast; // time of the last numeric value drawn so far
    for (int c = 0; c < columns; ++c) {
        const std::int64_t end = ColumnEnd(t0, t1, columns, c);
        // The search starts at the current row, as columns follow each other in time; `stop` is
        // the first row of the next column.
        const std::size_t stop = std::lower_bound(times.begin() + row, times.end(), end) - times.begin();
        if (stop == row)
            continue;
        TrendColumn& out = result[c];
        const Summary summary = SummarizeRows(column, row, stop);
        out.over = summary.overCount > 0;
        out.under = summary.underCount > 0;
        if (summary.count > 0) {
            out.min = summary.min;
            out.max = summary.max;
            std::size_t firstRow = row;
            // Both scans need no bounds check, because a count above 0 means that a finite value
            // lies between `row` and `stop`.
            while (!std::isfinite(column.values[firstRow]))
                ++firstRow;
            std::size_t lastRow = stop - 1;
            while (!std::isfinite(column.values[lastRow]))
                --lastRow;
            out.first = column.values[firstRow];
            out.last = column.values[lastRow];
            // Compares with the last number drawn, however many empty columns lie between, so a
            // gap inside those is still seen. The first number drawn has no predecessor and gets
            // no break.
            out.breakBefore = previousLast && GapStartsIn(*previousLast, times[firstRow]);
            out.gapWithin = GapStartsIn(times[firstRow], times[lastRow]);
            previousLast = times[lastRow];
        }
        row = stop;
    }
    return result;
}

std::vector<int> CTrendModel::ErrorColumns(TrendProtocol protocol, std::int64_t t0, std::int64_t t1,
                                           int columns) const {
    std::vector<int> result;
    const auto& errors = Table(protocol).errors;
    if (columns <= 0 || t1 < t0)
        return result;
    auto it = std::lower_bound(errors.begin(), errors.end(), t0,
                               [](const TrendErrorMark& mark, std::int64_t t) { return mark.timeMs < t; });
    for (int c = 0; c < columns && it != errors.end(); ++c) {
        const std::int64_t end = ColumnEnd(t0, t1, columns, c);
        if (it->timeMs < end)
            result.push_back(c);
        // Skips the other errors of this column, so each column is reported once at most and the
        // result is in ascending order.
        while (it != errors.end() && it->timeMs < end)
            ++it;
    }
    return result;
}

std::vector<std::pair<TrendProtocol, TrendErrorMark>> CTrendModel::ErrorsBetween(std::int64_t t0,
                                                                                 std::int64_t t1) const {
    std::vector<std::pair<TrendProtocol, TrendErrorMark>> result;
    for (int p = 0; p < kTrendProtocols; ++p) {
        const auto& errors = m_tables[p].errors;
        auto it =
            std::lower_bound(errors.begin(), errors.end(), t0,
                             [](const TrendErrorMark& mark, std::int64_t t) { return mark.timeMs < t; });
        for (; it != errors.end() && it->timeMs <= t1; ++it)
            result.emplace_back(static_cast<TrendProtocol>(p), *it);
    }
    // Each protocol's errors are sorted already, but joined one after the other. The stable sort
    // keeps the protocols in table order where times are equal.
    std::stable_sort(result.begin(), result.end(),
                     [](const auto& a, const auto& b) { return a.second.timeMs < b.second.timeMs; });
    return result;
}

std::optional<std::size_t> CTrendModel::RowAtOrBefore(const ProtocolTable& table, const Column& column,
                                                      std::int64_t t) const {
    std::size_t r = std::upper_bound(table.times.begin(), table.times.end(), t) - table.times.begin();
    while (r > 0) {
        --r;
        // Only NaN differs from itself, so the walk back passes rows without a reading and stops
        // at a number or a range mark. If a gap began between that row and t, the value no longer
        // holds at t and nothing is returned.
        if (column.values[r] == column.values[r] || std::isinf(column.values[r]))
            return GapStartsIn(table.times[r], t) ? std::nullopt : std::optional(r);
    }
    return std::nullopt;
}

TrendCursorStats CTrendModel::CursorStats(TrendSeriesId id, std::int64_t ta, std::int64_t tb) const {
    TrendCursorStats stats;
    const ProtocolTable& table = Table(id.protocol);
    const Column& column = table.columns[id.field];
    if (column.values.empty())
        return stats;
    if (const auto r = RowAtOrBefore(table, column, ta))
        stats.valueA = column.values[*r];
    if (const auto r = RowAtOrBefore(table, column, tb))
        stats.valueB = column.values[*r];
    // An infinity has no useful difference, so both readings must be numbers. The sign follows the
    // cursors: B minus A, even when B is the earlier one.
    if (stats.valueA && stats.valueB && std::isfinite(*stats.valueA) && std::isfinite(*stats.valueB))
        stats.difference = *stats.valueB - *stats.valueA;

    // The cursors may stand in either order; rows at exactly either time are included in the
    // statistics.
    const auto [lo, hi] = std::minmax(ta, tb);
    const auto& times = table.times;
    const std::size_t r0 = std::lower_bound(times.begin(), times.end(), lo) - times.begin();
    const std::size_t r1 = std::upper_bound(times.begin(), times.end(), hi) - times.begin();
    const Summary summary = SummarizeRows(column, r0, std::max(r0, r1));
    stats.count = summary.count;
    stats.overCount = summary.overCount;
    stats.underCount = summary.underCount;
    if (summary.count > 0) {
        stats.min = summary.min;
        stats.max = summary.max;
        stats.mean = summary.sum / static_cast<double>(summary.count);
    }
    return stats;
}

// Counts capacity rather than size, so the room reserved in advance is included.
std::size_t CTrendModel::MemoryBytes() const {
    std::size_t bytes = m_gaps.capacity() * sizeof(TrendGap);
    for (const ProtocolTable& table : m_tables) {
        bytes += table.times.capacity() * sizeof(std::int64_t);
        bytes += table.errors.capacity() * sizeof(TrendErrorMark);
        for (const Column& column : table.columns)
            bytes += column.values.capacity() * sizeof(float) + column.blocks.capacity() * sizeof(Summary);
    }
    return bytes;
}

std::int64_t CTrendView::SpanMs(TrendSpan span) {
    switch (span) {
    case TrendSpan::LastMinute:
        return 60'000;
    case TrendSpan::TenMinutes:
        return 600'000;
    case TrendSpan::Hour:
        return 3'600'000;
    case TrendSpan::All:
        break;
    }
    // Zero stands for "no fixed length"; TimeRange handles that span separately and does not
    // subtract it.
    return 0;
}

// Drops the zoom but leaves a pause in force, so the new span then ends at the paused time.
void CTrendView::SetSpan(TrendSpan span) {
    m_span = span;
    m_zoom.reset();
}

void CTrendView::SetPaused(bool paused, std::int64_t latestMs) {
    // The time is taken only on the change to paused. Pausing again, as each zoom does, must not
    // move the end of the view.
    if (paused && !m_bPaused)
        m_nPausedAtMs = latestMs;
    if (!paused)
        m_zoom.reset();
    m_bPaused = paused;
}

void CTrendView::ZoomTo(std::int64_t t0, std::int64_t t1, std::int64_t latestMs) {
    if (t1 < t0)
        std::swap(t0, t1);
    if (t1 - t0 < kMinSpanMs) {
        const std::int64_t middle = t0 + (t1 - t0) / 2;
        t0 = middle - kMinSpanMs / 2;
        // Computed from the new start, not the middle, so that the width is exact even if the
        // minimum is odd.
        t1 = t0 + kMinSpanMs;
    }
    // A zoom pauses the view, and resuming removes the zoom, so a zoomed range does not move while
    // readings arrive.
    SetPaused(true, latestMs);
    m_zoom = {t0, t1};
}

void CTrendView::ZoomAround(std::int64_t anchorMs, double factor, std::int64_t firstMs,
                            std::int64_t latestMs) {
    const auto [t0, t1] = TimeRange(firstMs, latestMs);
    anchorMs = std::clamp(anchorMs, t0, t1);
    // Scales both sides by the same factor, which keeps the anchor at its relative place. For 0 to
    // 1000 with anchor 250 and factor 0.5, the new range is 125 to 625, with the anchor still a
    // quarter of the way in.
    ZoomTo(anchorMs - std::llround(static_cast<double>(anchorMs - t0) * factor),
           anchorMs + std::llround(static_cast<double>(t1 - anchorMs) * factor), latestMs);
}

std::pair<std::int64_t, std::int64_t> CTrendView::TimeRange(std::int64_t firstMs,
                                                            std::int64_t latestMs) const {
    if (m_zoom)
        return *m_zoom;
    const std::int64_t end = m_bPaused ? m_nPausedAtMs : latestMs;
    if (m_span != TrendSpan::All)
        return {end - SpanMs(m_span), end};
    // A short recording is stretched back to the minimum span, so the range has a width from the
    // first reading on.
    return {std::min(firstMs, end - kMinSpanMs), end};
}

double TrendValueTickStep(double lo, double hi, int maxTicks) {
    const double range = hi - lo;
    // Written as a negation so that a NaN range also ends here, before the logarithm.
    if (!(range > 0) || maxTicks < 1)
        return 1;
    // Rounds up to 1, 2, 5 or 10 times a power of ten. A range of 130 with 8 ticks gives 16.25,
    // hence a step of 20.
    const double rough = range / maxTicks;
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    for (const double multiple : {1.0, 2.0, 5.0, 10.0}) {
        if (multiple * power >= rough)
            return multiple * power;
    }
    return 10 * power;
}

std::pair<double, double> TrendAutoScale(float minValue, float maxValue) {
    if (!std::isfinite(minValue) || !std::isfinite(maxValue) || maxValue < minValue)
        return {0, 1};
    double lo = minValue;
    double hi = maxValue;
    // A nearly flat curve gets one unit either way, as its own height would give almost no range:
    // 50 alone is shown from 49 to 51.
    if (hi - lo < 1e-6 * std::max(1.0, std::abs(hi))) {
        lo -= 1;
        hi += 1;
    } else {
        const double margin = (hi - lo) / 20;
        lo -= margin;
        hi += margin;
    }
    const double step = TrendValueTickStep(lo, hi, 8);
    // Widens the limits outward to whole steps. For 0 to 100 the margin gives -5 to 105, the step
    // is 20 and the axis runs from -20 to 120.
    return {std::floor(lo / step) * step, std::ceil(hi / step) * step};
}

std::int64_t TrendTimeTickStep(std::int64_t spanMs, int maxTicks) {
    static constexpr std::int64_t kSteps[] = {1'000,      2'000,      5'000,      10'000,      15'000,
                                              30'000,     60'000,     120'000,    300'000,     600'000,
                                              900'000,    1'800'000,  3'600'000,  7'200'000,   10'800'000,
                                              21'600'000, 43'200'000, 86'400'000, 172'800'000, 604'800'000};
    for (const std::int64_t step : kSteps) {
        // A span can hold one more tick than it has whole steps, hence "less than". For 60000 ms
        // and 6 ticks, 10000 gives 6 and fails, so 15000 is taken. The list must stay in ascending
        // order; longer spans get its last step.
        if (spanMs / step < maxTicks)
            return step;
    }
    return kSteps[std::size(kSteps) - 1];
}
