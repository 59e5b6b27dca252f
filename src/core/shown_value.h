// A value as a data field shows it: a register value of 7FFF as "HHHH" (over range), 8000 as "LLLL" (under
// range), one above 8000 as a negative number, any other as its number. The receivers' values are shown
// through here, and every reader of shown texts (a plan's expectations, the CSV export, the trend) tells
// them apart here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

inline constexpr std::string_view kShownOverRange = "HHHH";
inline constexpr std::string_view kShownUnderRange = "LLLL";
inline constexpr int kRegisterOverRange = 0x7FFF;
inline constexpr int kRegisterUnderRange = 0x8000;

struct ShownValue {
    enum class Kind { Number, OverRange, UnderRange };
    Kind kind = Kind::Number;
    std::int32_t number = 0; // Number only

    // A register value (0 to FFFF) as the field shows it.
    static ShownValue FromRegister(int value);
    // The value a field's text shows: "HHHH", "LLLL" or a whole number ("500", "-5"); nothing for any other
    // text, the empty one included.
    static std::optional<ShownValue> Parse(std::string_view text);
    // Over or under range as its text says; Number for every other text.
    static Kind KindOfText(std::string_view text);

    std::string Text() const;
};
