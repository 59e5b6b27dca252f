// Conversions between hexadecimal text, bytes, integers and bit strings shared by both protocols.
// Frames are composed as hexadecimal text (two digits a byte, high digit first, no separators) and
// only turned into bytes when they are written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class IMessageBoxService;

// Returned by HexDigitValue for a character that is not a hexadecimal digit.
inline constexpr int kNotHexDigit = 16;

// The kinds of field text that IsInvalidFieldText checks.
enum class FieldKind : int {
    SignedDecimal = 1, // digits, one leading '-' allowed
    Decimal = 2,       // digits only
    Hexadecimal = 3,   // 0-9, A-F, a-f
};

int HexDigitValue(char c);

// Writes the byte's two lower-case hexadecimal digits to out[0] and out[1].
void ByteToLowerHex(unsigned byte, char* out);

// Writes the bytes of `text` into `out` (at most `capacity` of them) and returns how many were written.
// Blanks are skipped where a pair would begin; a lone last digit is dropped; a non-digit ends the conversion.
int HexTextToBytes(std::string_view text, std::uint8_t* out, std::size_t capacity);

// Reads the text as a hexadecimal number; characters that are not digits count as the digit 0.
std::int32_t HexTextToInt(std::string_view text);

// Four bits ('0'/'1', most significant first) for each of the first n characters.
std::string HexToBitString(std::string_view text, std::size_t n);

// One upper-case digit for each whole group of four bits among the first n.
std::string BitStringToHex(std::string_view bits, std::size_t n);

// The hexadecimal codes of the characters, lower-case digits; a character outside '0'..'f' is reported
// through `boxes` (owned by the standard command page) and still converted.
std::string TextToAsciiHex(std::string_view text, IMessageBoxService* boxes);

bool IsInvalidFieldText(std::string_view text, FieldKind kind);
// A kind given by its number; a number of no kind finds every non-empty text valid.
inline bool IsInvalidFieldText(std::string_view text, int kind) {
    return IsInvalidFieldText(text, static_cast<FieldKind>(kind));
}

// Sum of the byte values written in the text, two digits a byte; blanks are not skipped.
int SumHexPairs(std::string_view text);

// Helpers that several callers share.

// "%02x " for every byte: the form in which displays show bytes.
std::string HexPairsWithBlanks(std::string_view hexText);

// The value of a decimal text as the C library's atoi reads it (leading blanks, a sign, digits up to the
// first other character), saturated to the int range instead of overflowing.
int DecimalTextToInt(std::string_view text);

// The decimal value of a text of digits only; false when it is empty, has another character, or exceeds
// `limit`.
bool ParseDecimalDigits(std::string_view text, long long limit, long long& value);

// The number of lines that a multi-line edit shows for the text: line breaks plus one, so the empty text
// counts as one line.
int EditLineCount(std::string_view text);
