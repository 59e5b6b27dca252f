#include "protocol_std/std_frame.h"

#include "core/hex_text.h"
#include "protocol_std/std_frame_builder.h"

#include <cctype>
#include <string>

namespace {

// Start character, then the address as two characters.
constexpr std::size_t kAddressAt = 1;
// Start, two address characters, sub address, command, then the code as two hexadecimal characters.
constexpr std::size_t kResponseCodeAt = 5;
// A response ends with the terminator, the two block check characters and CR.
constexpr std::size_t kCheckFromEnd = 3;

// The value of two hexadecimal characters; nothing when either is no digit.
std::optional<int> HexPairAt(std::span<const std::uint8_t> frame, std::size_t at) {
    if (frame.size() < at + 2)
        return std::nullopt;
    const int high = HexDigitValue(static_cast<char>(frame[at]));
    const int low = HexDigitValue(static_cast<char>(frame[at + 1]));
    if (high == kNotHexDigit || low == kNotHexDigit)
        return std::nullopt;
    return high * 16 + low;
}

bool SameDigit(std::uint8_t got, char expected) {
    return std::toupper(got) == std::toupper(static_cast<unsigned char>(expected));
}

} // namespace

int StdRequestAddress(std::span<const std::uint8_t> request) {
    return HexPairAt(request, kAddressAt).value_or(-1);
}

int StdResponseAddress(std::span<const std::uint8_t> response) {
    return StdRequestAddress(response);
}

std::optional<int> StdResponseCode(std::span<const std::uint8_t> response) {
    const std::optional<int> code = HexPairAt(response, kResponseCodeAt);
    if (code == 0)
        return std::nullopt;
    return code;
}

bool StdResponseBlockCheckRight(const IStdPage& page, std::span<const std::uint8_t> response) {
    if (page.IsChecked(StdRadio::Non))
        return true;
    if (response.size() <= kCheckFromEnd)
        return false;
    const std::size_t checkAt = response.size() - kCheckFromEnd;
    const std::string expected = ResponseBlockCheckDigits(page, response.data(), checkAt);
    return expected.size() == 2 && SameDigit(response[checkAt], expected[0]) &&
           SameDigit(response[checkAt + 1], expected[1]);
}
