/*
 * Translates between register values, the texts of data fields and a kind with a number. The two
 * range marks are tested before any number is read or computed.
 */
#include "core/shown_value.h"

#include <charconv>

namespace {

// A register value above 8000 is shown as a negative number.
constexpr int kRegisterSpan = 0x10000;

} // namespace

ShownValue ShownValue::FromRegister(int value) {
    if (value == kRegisterOverRange)
        return {Kind::OverRange, 0};
    if (value == kRegisterUnderRange)
        return {Kind::UnderRange, 0};
    // The value 8000 itself was returned above, so "greater than" suffices here: FFFE is 65534 -
    // 65536 = -2, while 7FFE stays 32766.
    return {Kind::Number, value > kRegisterUnderRange ? value - kRegisterSpan : value};
}

ShownValue::Kind ShownValue::KindOfText(std::string_view text) {
    return text == kShownOverRange    ? Kind::OverRange
           : text == kShownUnderRange ? Kind::UnderRange
                                      : Kind::Number;
}

std::optional<ShownValue> ShownValue::Parse(std::string_view text) {
    const Kind kind = KindOfText(text);
    if (kind != Kind::Number)
        return ShownValue{kind, 0};
    std::int32_t number = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, number);
    // The number must fill the whole text: "12x" stops early and is refused, as are a leading
    // blank or '+' and a number beyond 32 bits.
    if (text.empty() || error != std::errc() || stop != end)
        return std::nullopt;
    return ShownValue{Kind::Number, number};
}

std::string ShownValue::Text() const {
    switch (kind) {
    case Kind::OverRange:
        return std::string(kShownOverRange);
    case Kind::UnderRange:
        return std::string(kShownUnderRange);
    case Kind::Number:
        break;
    }
    return std::to_string(number);
}
