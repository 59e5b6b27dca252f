// Exchange events as the window records them, for the trend's tests: a judged response and a port event.
#pragma once

#include "core/exchange_record.h"

#include <cstdint>
#include <string>
#include <vector>

// A day in December 2026, in ms since 1970.
inline constexpr std::int64_t kTrendTestStart = 1'797'000'000'000;

inline ExchangeEvent TrendResponse(std::int64_t utcMs, std::vector<std::string> values,
                                   std::string verdict = std::string(kRecordVerdictGood),
                                   std::string_view protocol = kRecordProtocolStd) {
    ExchangeEvent event;
    event.kind = ExchangeKind::Received;
    event.utcMs = utcMs;
    event.protocol = std::string(protocol);
    event.verdict = std::move(verdict);
    event.values = std::move(values);
    return event;
}

inline ExchangeEvent TrendPortEvent(ExchangeKind kind, std::int64_t utcMs) {
    ExchangeEvent event;
    event.kind = kind;
    event.utcMs = utcMs;
    return event;
}
