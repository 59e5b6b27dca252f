// A measured value that moves over time: it follows a set point held in another register as a
// controller's loop does, so that a trend of cyclic reads shows a rise, an overshoot and settling after
// the set point is written.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

struct RampOption {
    std::uint16_t valueAddress = 0;    // the measured value, moved by the simulator
    std::uint16_t setPointAddress = 0; // the set point, written by the tool
    double settleSeconds = 20;         // until the value stays within 2 % of the step
};

// "AAAA:BBBB" or "AAAA:BBBB,S": value register AAAA follows set point BBBB (both hexadecimal, one to four
// digits), settling in S seconds (1 to 3600, default 20). Nothing when the text has another form.
std::optional<RampOption> ParseRamp(std::string_view text);

// The step response of an underdamped second-order loop (damping 0.45: about 20 % overshoot): when the set
// point changes, the value moves from where it is towards the new set point. Values are the registers'
// signed 16-bit readings, kept off 7FFF and 8000, which the tool shows as HHHH and LLLL.
class CRamp {
public:
    CRamp(double settleSeconds, std::int16_t value, std::int16_t setPoint, double nowSeconds);

    // The value at `nowSeconds` (never earlier than the last call) with the set point as it is now.
    std::int16_t Step(double nowSeconds, std::int16_t setPoint);

private:
    double ValueAt(double nowSeconds) const;

    double m_dOmega;     // natural frequency, rad/s
    double m_dStart;     // the value when the step began
    double m_dTarget;    // the set point of the step
    double m_dStepStart; // seconds
};

// A register map with a ramp on it (or none): Advance brings the value register up to now, from the set
// point register as it stands. Registers is anything indexed by address: a RegisterMap, libmodbus's table.
class CRampedRegister {
public:
    template <typename Registers>
    CRampedRegister(const std::optional<RampOption>& option, Registers& registers) : m_option(option) {
        if (option)
            m_ramp.emplace(option->settleSeconds, static_cast<std::int16_t>(registers[option->valueAddress]),
                           static_cast<std::int16_t>(registers[option->setPointAddress]), Seconds());
    }
    template <typename Registers> void Advance(Registers& registers) {
        if (m_ramp)
            registers[m_option->valueAddress] = static_cast<std::uint16_t>(
                m_ramp->Step(Seconds(), static_cast<std::int16_t>(registers[m_option->setPointAddress])));
    }

private:
    static double Seconds() {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
    std::optional<RampOption> m_option;
    std::optional<CRamp> m_ramp;
};
