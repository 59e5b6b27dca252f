/*
 * Converts between hexadecimal text, bytes, bit strings, numbers and ASCII codes, and checks the
 * text of input fields. The functions keep no state between calls, and most build on HexDigitValue
 * or IsDecimalDigit. They differ in how they treat bad input: some stop at it, some count it as
 * zero or repeat the previous group, and others reject the whole text. Check which rule applies
 * before swapping one for another.
 */
#include "core/hex_text.h"

#include "core/ui_services.h"

#include <algorithm>
#include <climits>

namespace {

// The position of a group is its digit's value, and the conversions in both directions depend on
// that order.
constexpr std::string_view kBitGroups[16] = {"0000", "0001", "0010", "0011", "0100", "0101", "0110", "0111",
                                             "1000", "1001", "1010", "1011", "1100", "1101", "1110", "1111"};
constexpr char kUpperDigits[] = "0123456789ABCDEF";
constexpr char kLowerDigits[] = "0123456789abcdef";

bool IsDecimalDigit(char c) {
    return c >= '0' && c <= '9';
}

} // namespace

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return kNotHexDigit;
}

void ByteToLowerHex(unsigned byte, char* out) {
    out[0] = kLowerDigits[(byte >> 4) & 0x0F];
    out[1] = kLowerDigits[byte & 0x0F];
}

// Blanks are skipped only between pairs, so a blank inside a pair ends the conversion. "02 30 3"
// writes 0x02 and 0x30 and returns 2. The result never exceeds `capacity`, and bytes written
// before a stop remain in `out`.
int HexTextToBytes(std::string_view text, std::uint8_t* out, std::size_t capacity) {
    std::size_t i = 0;
    std::size_t count = 0;
    while (i < text.size()) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        if (i + 1 >= text.size())
            break; // a lone last digit is dropped
        const int high = HexDigitValue(text[i]);
        const int low = HexDigitValue(text[i + 1]);
        if (high == kNotHexDigit || low == kNotHexDigit || count >= capacity)
            break;
        out[count++] = static_cast<std::uint8_t>(high * 16 + low);
        i += 2;
    }
    return static_cast<int>(count);
}

// Works from the last character to the first. A character that is no digit adds nothing but still
// takes up its place: "1G2" gives 2 + 0 + 256 = 258. After eight characters the weight wraps to 0,
// so only the last eight count, and "FFFFFFFF" gives -1.
std::int32_t HexTextToInt(std::string_view text) {
    // Computed unsigned so that eight digits fill the 32 bits without signed overflow.
    std::uint32_t result = 0;
    std::uint32_t weight = 1;
    for (auto it = text.rbegin(); it != text.rend(); ++it) {
        const int digit = HexDigitValue(*it);
        if (digit != kNotHexDigit)
            result += static_cast<std::uint32_t>(digit) * weight;
        weight *= 16;
    }
    return static_cast<std::int32_t>(result);
}

std::string HexToBitString(std::string_view text, std::size_t n) {
    std::string bits;
    n = std::min(n, text.size());
    bits.reserve(n * 4);
    for (std::size_t i = 0; i < n; ++i) {
        const int digit = HexDigitValue(text[i]);
        // Callers pass only digits; anything else repeats the previous group, as a table lookup that
        // matches nothing would.
        if (digit != kNotHexDigit)
            bits += kBitGroups[digit];
        else if (bits.size() >= 4)
            bits += bits.substr(bits.size() - 4);
    }
    return bits;
}

// Reads whole groups of four and ignores the remaining bits: "010110101" gives "5A". A group that
// is not in the table repeats the last digit written, or adds nothing when there is none yet.
std::string BitStringToHex(std::string_view bits, std::size_t n) {
    std::string hex;
    n = std::min(n, bits.size());
    for (std::size_t pos = 0; pos + 4 <= n; pos += 4) {
        const std::string_view group = bits.substr(pos, 4);
        const auto match = std::find(std::begin(kBitGroups), std::end(kBitGroups), group);
        if (match != std::end(kBitGroups))
            hex += kUpperDigits[match - std::begin(kBitGroups)];
        else if (!hex.empty())
            hex += hex.back();
    }
    return hex;
}

// Writes the character codes as hexadecimal, with a to f raised to capitals first, so "1a" becomes
// "3141". Passing null for `boxes` suppresses the message and leaves the result the same.
std::string TextToAsciiHex(std::string_view text, IMessageBoxService* boxes) {
    std::string hex;
    hex.reserve(text.size() * 2);
    for (char c : text) {
        if (c < '0' || c > 'f') {
            if (boxes)
                boxes->ShowMessage(MessageOwner::StdPage, "数据格式错误，请重新输入", "错误提示",
                                   MessageIcon::Information);
        } else if (c >= 'a' && c <= 'f') {
            c = static_cast<char>(c - 'a' + 'A');
        }
        const auto code = static_cast<unsigned char>(c);
        if (code >= 16)
            hex += kLowerDigits[code >> 4];
        hex += kLowerDigits[code & 0x0F];
    }
    return hex;
}

// Checks characters only, not the size of the number. Empty text is invalid for each kind, and a
// minus sign is accepted only as the first character of a signed field.
bool IsInvalidFieldText(std::string_view text, FieldKind kind) {
    if (text.empty())
        return true;
    switch (kind) {
    case FieldKind::SignedDecimal:
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (!IsDecimalDigit(text[i]) && !(i == 0 && text[i] == '-'))
                return true;
        }
        return false;
    case FieldKind::Decimal:
        return !std::all_of(text.begin(), text.end(), IsDecimalDigit);
    case FieldKind::Hexadecimal:
        return !std::all_of(text.begin(), text.end(),
                            [](char c) { return HexDigitValue(c) != kNotHexDigit; });
    default:
        return false;
    }
}

// Adds the pairs as byte values and stops at the first character that is no digit; a lone last
// digit is ignored. "010310" gives 1 + 3 + 16 = 20. The sum is not cut down to a byte here.
int SumHexPairs(std::string_view text) {
    int sum = 0;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        const int high = HexDigitValue(text[i]);
        if (high == kNotHexDigit)
            break;
        const int low = HexDigitValue(text[i + 1]);
        if (low == kNotHexDigit)
            break;
        sum += high * 16 + low;
    }
    return sum;
}

// A blank follows the last pair too, so "0230" becomes "02 30 " and each pair takes three
// characters.
std::string HexPairsWithBlanks(std::string_view hexText) {
    std::string shown;
    shown.reserve(hexText.size() / 2 * 3);
    for (std::size_t i = 0; i + 1 < hexText.size(); i += 2) {
        shown += hexText.substr(i, 2);
        shown += ' ';
    }
    return shown;
}

// Reads leading white space, one optional sign and then digits up to the first other character:
// "12x" gives 12, and text without digits gives 0.
int DecimalTextToInt(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    long long value = 0;
    for (; i < text.size() && IsDecimalDigit(text[i]); ++i) {
        value = value * 10 + (text[i] - '0');
        // The cap is one above INT_MAX so that a negated value can still reach INT_MIN; the clamp
        // at the end brings a positive one down to INT_MAX.
        if (value > static_cast<long long>(INT_MAX) + 1)
            value = static_cast<long long>(INT_MAX) + 1; // saturate; keeps scanning the digits
    }
    if (negative)
        value = -value;
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

// Stricter than DecimalTextToInt: a sign, a blank or a value above `limit` fails, and `value` is
// written only on success. Testing the limit after each digit keeps `result` small, provided that
// ten times `limit` plus 9 fits in a long long.
bool ParseDecimalDigits(std::string_view text, long long limit, long long& value) {
    if (text.empty())
        return false;
    long long result = 0;
    for (char c : text) {
        if (!IsDecimalDigit(c))
            return false;
        result = result * 10 + (c - '0');
        if (result > limit)
            return false;
    }
    value = result;
    return true;
}

// Counts a line after each break, so empty text has one line and "a\r\n" has two.
int EditLineCount(std::string_view text) {
    return 1 + static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}
