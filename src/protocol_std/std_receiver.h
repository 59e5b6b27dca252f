// Judges the responses of the maker's ASCII protocol one byte at a time.
#pragma once

#include "core/protocol_context.h"

#include <string_view>

class CStdReceiver {
public:
    explicit CStdReceiver(ProtocolContext& ctx) : m_ctx(ctx) {}

    // One received byte as two lower-case hexadecimal digits; m_nRxIndex already counts it.
    void StdReceiveByte(std::string_view byteText);
    // Keeps the largest error code raised during a response.
    void RaiseRxError(int code);
    // The message for m_nRxError in a box without owner ("错误!"); nothing for codes without a text.
    void ShowStdRxError();

private:
    ProtocolContext& m_ctx;
    // (the implementation adds the receiver's private state here)
};

// Shows the values of the last response in the data fields of the standard page (1) or the Modbus page (2).
void ShowReceivedValues(ProtocolContext& ctx, int page);
