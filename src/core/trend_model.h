// The values the window showed, kept as series over wall-clock time for the trend chart: one series per
// value field of each command page, over-range and under-range readings, error responses and the times the
// port was closed. Plain C++, so the decimation for drawing, the cursors' statistics and the axis ranges are
// tested without a screen.
//
// Storage is kept compact for a day of cyclic reads (432,000 responses at 200 ms): each protocol has one
// column of times (int64 ms) and one float column per value field, a response being one row of all of them;
// HHHH and LLLL are stored as +inf and -inf, a field the response did not carry as NaN. Every 64 rows of a
// column are summed up in a block (minimum, maximum, sum, count, HHHH and LLLL counts), so a pixel column
// that spans thousands of rows costs a few blocks, not thousands of rows.
#pragma once

#include "core/data_fields.h"
#include "core/exchange_record.h"

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

enum class TrendProtocol { Std, Modbus };
inline constexpr int kTrendProtocols = 2;

struct TrendSeriesId {
    TrendProtocol protocol = TrendProtocol::Std;
    int field = 0; // 0 to kDataFields - 1: the response's value at this position
    bool operator==(const TrendSeriesId&) const = default;
};

// The field's caption on its page, without the colon (DataFieldCaption).
std::string TrendFieldCaption(TrendSeriesId id);

// One value text as the window shows it: a number, +inf for "HHHH", -inf for "LLLL", NaN for anything else.
float TrendValueFromText(const std::string& text);

inline constexpr std::int64_t kTrendOpenEnd = std::numeric_limits<std::int64_t>::max();

// The port closed (or lost) at `start` and opened again at `end` (kTrendOpenEnd while still closed).
struct TrendGap {
    std::int64_t start = 0;
    std::int64_t end = kTrendOpenEnd;
};

struct TrendErrorMark {
    std::int64_t timeMs = 0;
    std::string verdict;
};

// What a pixel column of a series holds. min/max/first/last are of the numeric values only (NaN when the
// column has none); over/under tell that an HHHH or LLLL reading lies in it.
struct TrendColumn {
    float min = std::numeric_limits<float>::quiet_NaN();
    float max = std::numeric_limits<float>::quiet_NaN();
    float first = std::numeric_limits<float>::quiet_NaN();
    float last = std::numeric_limits<float>::quiet_NaN();
    bool over = false;
    bool under = false;
    // The port was closed between the previous column's last value and this column's first: the line is
    // not drawn across.
    bool breakBefore = false;
    // The port was closed between this column's first and last value.
    bool gapWithin = false;
    bool HasValue() const { return min == min; }
};

// What lies between two cursor times: the values at both cursors (the latest reading at or before each,
// unless the port was closed after it; +inf/-inf for HHHH/LLLL), and the numeric readings between them.
struct TrendCursorStats {
    std::optional<float> valueA;
    std::optional<float> valueB;
    std::optional<float> difference; // valueB - valueA, when both are numbers
    std::optional<float> min;
    std::optional<float> max;
    std::optional<double> mean;
    std::size_t count = 0; // numeric readings between the cursors, both ends included
    std::size_t overCount = 0;
    std::size_t underCount = 0;
};

class CTrendModel {
public:
    // A completed response with the verdict "good" adds its values; any other verdict is an error mark;
    // Closed and Lost begin a gap that the next Opened ends. Times never go back: a reading stamped before
    // the latest one (the clock was set back) is taken at the latest time.
    void AddEvent(const ExchangeEvent& event);

    bool Empty() const { return m_nFirstMs == kNoTime; }
    std::int64_t FirstMs() const { return m_nFirstMs; }
    std::int64_t LatestMs() const { return m_nLatestMs; }
    // Whether any reading of the series has come in.
    bool HasSeries(TrendSeriesId id) const;
    std::size_t Rows(TrendProtocol protocol) const { return Table(protocol).times.size(); }
    const std::vector<TrendGap>& Gaps() const { return m_gaps; }
    const std::vector<TrendErrorMark>& Errors(TrendProtocol protocol) const { return Table(protocol).errors; }

    // The series between t0 and t1 (both included) cut into `columns` equal spans of time.
    std::vector<TrendColumn> Decimate(TrendSeriesId id, std::int64_t t0, std::int64_t t1, int columns) const;
    // The columns (same division as Decimate) in which an error response came in.
    std::vector<int> ErrorColumns(TrendProtocol protocol, std::int64_t t0, std::int64_t t1,
                                  int columns) const;
    // The error responses between t0 and t1 (both included), of both protocols, oldest first.
    std::vector<std::pair<TrendProtocol, TrendErrorMark>> ErrorsBetween(std::int64_t t0,
                                                                        std::int64_t t1) const;

    TrendCursorStats CursorStats(TrendSeriesId id, std::int64_t ta, std::int64_t tb) const;

    // Bytes the stored series take (capacity, as allocated).
    std::size_t MemoryBytes() const;

private:
    static constexpr std::int64_t kNoTime = std::numeric_limits<std::int64_t>::min();
    static constexpr std::size_t kBlockRows = 64;

    // What a run of rows holds: its numeric values summed up, and how many read HHHH and LLLL. Each block
    // of kBlockRows rows keeps one.
    struct Summary {
        float min = std::numeric_limits<float>::infinity();
        float max = -std::numeric_limits<float>::infinity();
        double sum = 0;
        std::uint32_t count = 0; // numeric values
        std::uint32_t overCount = 0;
        std::uint32_t underCount = 0;
        void Take(float value);
        void Merge(const Summary& other);
    };
    struct Column {
        std::vector<float> values; // empty until the field's first reading; then one per row
        std::vector<Summary> blocks;
    };
    struct ProtocolTable {
        std::vector<std::int64_t> times;
        std::array<Column, kDataFields> columns;
        std::vector<TrendErrorMark> errors;
    };

    const ProtocolTable& Table(TrendProtocol protocol) const { return m_tables[static_cast<int>(protocol)]; }
    std::int64_t Stamp(std::int64_t utcMs);
    void AddRow(TrendProtocol protocol, std::int64_t timeMs, const std::vector<std::string>& values);
    // Rows [r0, r1) of a column, whole blocks taken from their summaries.
    Summary SummarizeRows(const Column& column, std::size_t r0, std::size_t r1) const;
    // Whether the port was closed at some time in (after, upTo].
    bool GapStartsIn(std::int64_t after, std::int64_t upTo) const;
    // The latest row at or before `t` with a value (numeric or HHHH/LLLL) in the column.
    std::optional<std::size_t> RowAtOrBefore(const ProtocolTable& table, const Column& column,
                                             std::int64_t t) const;

    std::array<ProtocolTable, kTrendProtocols> m_tables;
    std::vector<TrendGap> m_gaps;
    std::int64_t m_nFirstMs = kNoTime;
    std::int64_t m_nLatestMs = kNoTime;
};

// Which time range the chart shows: the last minute, 10 minutes, hour, or all that came in, following the
// latest reading; paused, it stays where it was while readings keep coming; zoomed, it shows the range
// chosen (and stays there, as paused).
enum class TrendSpan { LastMinute, TenMinutes, Hour, All };

class CTrendView {
public:
    void SetSpan(TrendSpan span); // leaves a zoom
    TrendSpan Span() const { return m_span; }
    // Pausing keeps the range that ends at `latestMs`; going on leaves a zoom and follows again.
    void SetPaused(bool paused, std::int64_t latestMs);
    bool Paused() const { return m_bPaused; }
    bool Zoomed() const { return m_zoom.has_value(); }
    // Shows [t0, t1] (at least kMinSpanMs) and pauses.
    void ZoomTo(std::int64_t t0, std::int64_t t1, std::int64_t latestMs);
    // Scales the range around `anchorMs` by `factor` (< 1 zooms in) and pauses.
    void ZoomAround(std::int64_t anchorMs, double factor, std::int64_t firstMs, std::int64_t latestMs);
    std::pair<std::int64_t, std::int64_t> TimeRange(std::int64_t firstMs, std::int64_t latestMs) const;

    static constexpr std::int64_t kMinSpanMs = 100;
    static std::int64_t SpanMs(TrendSpan span);

private:
    TrendSpan m_span = TrendSpan::TenMinutes;
    bool m_bPaused = false;
    std::int64_t m_nPausedAtMs = 0;
    std::optional<std::pair<std::int64_t, std::int64_t>> m_zoom;
};

// The value axis for auto-scale: the range of the values shown, widened by a twentieth on each side and
// to whole steps of its ticks; a flat line gets a range of ±1 around it; no values give 0 to 1.
std::pair<double, double> TrendAutoScale(float minValue, float maxValue);
// Tick step for a value range: 1, 2 or 5 times a power of ten, giving at most `maxTicks` ticks.
double TrendValueTickStep(double lo, double hi, int maxTicks);
// Tick step for a time range in ms, from a fixed list (1 s ... 1 week), giving at most `maxTicks` ticks.
std::int64_t TrendTimeTickStep(std::int64_t spanMs, int maxTicks);
