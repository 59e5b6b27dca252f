#include "core/rx_routing.h"

#include "protocol_modbus/modbus_receiver.h"
#include "protocol_std/std_receiver.h"

#include <cstdio>
#include <string>

namespace {

// A response whose position has run past every layout of the protocol now chosen (the protocol was
// switched in the middle of one) never ends by itself, and its text would grow for as long as the device
// sends. Only its newest bytes are kept; the next request resets the position, and the response that
// follows ends the line. No response of either protocol comes near this length.
constexpr std::size_t kPendingTextMaxChars = 3 * 8192;

void AppendByteText(std::string& pending, const char* byteText) {
    // Half is dropped at a time, a whole number of "xx " texts, so the cost stays small per byte.
    if (pending.size() >= kPendingTextMaxChars)
        pending.erase(0, pending.size() - kPendingTextMaxChars / 2);
    pending += byteText;
    pending += ' ';
}

} // namespace

void RouteReceivedByte(SharedState& state, RxProtocol protocol, unsigned byte, CStdReceiver& stdReceiver,
                       CModbusReceiver& modbusReceiver) {
    state.m_nRxIndex += 1;
    char text[4];
    std::snprintf(text, sizeof text, "%02x", byte & 0xFFu);
    if (protocol == RxProtocol::Std) {
        AppendByteText(state.m_strStdRxText, text);
        stdReceiver.StdReceiveByte(text);
    } else if (protocol == RxProtocol::Modbus) {
        AppendByteText(state.m_strModbusRxText, text);
        modbusReceiver.ModbusReceiveByte(text);
    }
}
