// Judges the response to the last Modbus RTU request one byte at a time.
#pragma once

#include "core/protocol_context.h"

#include <string>
#include <string_view>

class CModbusReceiver {
public:
    explicit CModbusReceiver(ProtocolContext& ctx) : m_ctx(ctx) {}

    // One received byte as two lower-case hexadecimal digits; m_nRxIndex already counts it.
    void ModbusReceiveByte(std::string_view byteText);
    // The message for m_nRxError in a box without owner ("错误提示").
    void ShowModbusRxError();

private:
    void TakeFunctionCode(std::string_view byteText);
    void TakeValueLowByte(std::string_view byteText);
    void EndResponse();
    void SetRxError(int error);

    ProtocolContext& m_ctx;
    std::string m_strRxAddressEcho;
    std::string m_strRxCountEcho;
    std::string m_strRxValue;
    int m_nRxValueIndex = 0;
    // The last error found in the response being received. The cyclic tick clears m_nRxError when it
    // stops on it, which may come before the response's last byte; the response is still reported.
    int m_nResponseError = 0;
};
