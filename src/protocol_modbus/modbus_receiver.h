// Judges the response to the last Modbus RTU request one byte at a time.
#pragma once

#include "core/protocol_context.h"

#include <string_view>

class CModbusReceiver {
public:
    explicit CModbusReceiver(ProtocolContext& ctx) : m_ctx(ctx) {}

    // One received byte as two lower-case hexadecimal digits; m_nRxIndex already counts it.
    void ModbusReceiveByte(std::string_view byteText);
    // The message for m_nRxError in a box without owner ("错误提示").
    void ShowModbusRxError();

private:
    ProtocolContext& m_ctx;
    // (the implementation adds the receiver's private state here)
};
