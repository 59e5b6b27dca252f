/*
 * Reads the ramp option and computes the moving value in closed form. ValueAt works out the curve
 * from the time since the step began, so how often Step is called does not change its shape. A set
 * point that differs from the stored target makes Step begin a new curve at the value just
 * reached.
 */
#include "sim/ramp.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace {

constexpr double kDamping = 0.45;

bool ParseHexAddress(std::string_view text, std::uint16_t& address) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    // from_chars stops at the first character that is no hexadecimal digit, so the end check
    // refuses "0x10", where it stops at the x. Four digits at most keep the value within 16 bits.
    if (text.empty() || text.size() > 4 || ec != std::errc() || end != text.data() + text.size())
        return false;
    address = static_cast<std::uint16_t>(value);
    return true;
}

} // namespace

std::optional<RampOption> ParseRamp(std::string_view text) {
    RampOption option;
    const auto colon = text.find(':');
    const auto comma = text.find(',');
    if (colon == std::string_view::npos)
        return std::nullopt;
    const std::string_view setPoint =
        text.substr(colon + 1, comma == std::string_view::npos ? std::string_view::npos : comma - colon - 1);
    if (!ParseHexAddress(text.substr(0, colon), option.valueAddress) ||
        !ParseHexAddress(setPoint, option.setPointAddress) || option.valueAddress == option.setPointAddress)
        return std::nullopt;
    if (comma != std::string_view::npos) {
        const std::string_view seconds = text.substr(comma + 1);
        int value = 0;
        const auto [end, ec] = std::from_chars(seconds.data(), seconds.data() + seconds.size(), value);
        if (seconds.empty() || ec != std::errc() || end != seconds.data() + seconds.size() || value < 1 ||
            value > 3600)
            return std::nullopt;
        option.settleSeconds = value;
    }
    return option;
}

// With 20 s the frequency is 4 / (0.45 * 20) = 0.44 rad/s, and after 20 s the envelope is exp(-4),
// about 0.018.
CRamp::CRamp(double settleSeconds, std::int16_t value, std::int16_t setPoint, double nowSeconds)
    // Settling within 2 % takes about 4 / (damping * natural frequency).
    : m_dOmega(4.0 / (kDamping * settleSeconds)), m_dStart(value), m_dTarget(setPoint),
      m_dStepStart(nowSeconds) {}

double CRamp::ValueAt(double nowSeconds) const {
    const double t = std::max(0.0, nowSeconds - m_dStepStart);
    const double damped = m_dOmega * std::sqrt(1 - kDamping * kDamping);
    const double envelope = std::exp(-kDamping * m_dOmega * t);
    const double shape = envelope * (std::cos(damped * t) +
                                     kDamping / std::sqrt(1 - kDamping * kDamping) * std::sin(damped * t));
    return m_dTarget + (m_dStart - m_dTarget) * shape;
}

std::int16_t CRamp::Step(double nowSeconds, std::int16_t setPoint) {
    if (setPoint != m_dTarget) {
        // This has to come first: ValueAt still needs the old start, target and start time.
        m_dStart = ValueAt(nowSeconds);
        m_dTarget = setPoint;
        m_dStepStart = nowSeconds;
    }
    // The overshoot can leave the 16-bit range: a step from 0 to 30000 peaks near 36000, so the
    // clamp must precede the cast.
    return static_cast<std::int16_t>(std::clamp(std::lround(ValueAt(nowSeconds)), -32767L, 32766L));
}
