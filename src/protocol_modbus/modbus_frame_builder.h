// Builds, validates and sends one Modbus RTU request (functions 03, 06, 10) from the Modbus page.
#pragma once

#include "core/protocol_context.h"
#include "protocol_modbus/modbus_frame.h"

#include <cstddef>
#include <cstdint>
#include <string>

class CModbusFrameBuilder {
public:
    explicit CModbusFrameBuilder(ProtocolContext& ctx) : m_ctx(ctx) {}

    void BuildAndSendModbusFrame();
    // CRC of the request texts in SharedState: stored in m_strCrc (low byte first), shown high byte first.
    void ComputeModbusCrc();

private:
    // One pass of the step machine per call: each reads its field, appends it to the frame text and
    // moves m_nBuildStep on, or records the field's error and sets the step to 0.
    void ReadAddress();
    void ReadFunction();
    void ReadDataAddress();
    void ReadDataCount();
    void ReadByteCount();
    void ReadDataValue();
    void SendFrame();
    void ReportFieldError();
    void Fail(int error);

    ProtocolContext& m_ctx;
    std::string m_strFrame;
    int m_nTxDataIndex = 0;
};
