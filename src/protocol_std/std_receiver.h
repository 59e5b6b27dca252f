// Judges the responses of the maker's ASCII protocol one byte at a time.
#pragma once

#include "core/protocol_context.h"

#include <array>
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
    void JudgeValueDigit(int position, int byte);
    void EndResponse(int byte);
    // Clears what ResetReceiveState does not reach, so that a broken response never shifts the next one.
    void ClearPrivateState();

    ProtocolContext& m_ctx;
    // 0: the next byte at position 1 is the first address byte; 1: it is the second.
    int m_nRxAddressPhase = 0;
    // Index in m_anRxValue of the value being received.
    int m_nStdRxValueIndex = 0;
    // The first three digits of the value being received, already multiplied by 4096, 256 and 16.
    std::array<int, 3> m_anWeightedDigit{};
    // The largest code raised in the response being received. The cyclic tick clears m_nRxError when it
    // stops on it, which may come before the response's end byte; the response is still reported.
    int m_nResponseError = 0;
};
