#include "core/received_byte.h"

#include "core/hex_text.h"

namespace {

// A response whose position has run past every layout of the protocol now chosen (the protocol was
// switched in the middle of one) never ends by itself, and its text would grow for as long as the device
// sends. Only its newest bytes are kept; the next request resets the position, and the response that
// follows ends the line. No response of either protocol comes near this length.
constexpr std::size_t kPendingTextMaxChars = 3 * 8192;

} // namespace

ReceivedByteDigits HandOverReceivedByte(SharedState& state, std::string& responseText, unsigned byte) {
    state.m_nRxIndex += 1;
    ReceivedByteDigits digits;
    // The byte's digits are made by hand, not by snprintf: this runs for every byte the line brings.
    ByteToLowerHex(byte, digits.text);
    // Half is dropped at a time, a whole number of "xx " texts, so the cost stays small per byte.
    if (responseText.size() >= kPendingTextMaxChars)
        responseText.erase(0, responseText.size() - kPendingTextMaxChars / 2);
    responseText += digits.View();
    responseText += ' ';
    return digits;
}
