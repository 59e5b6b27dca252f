// Everything the frame builders and receivers reach outside SharedState, handed over once.
#pragma once

#include "core/byte_sink.h"
#include "core/shared_state.h"
#include "core/ui_services.h"

struct ProtocolContext {
    SharedState& state;
    IStdPage& stdPage;
    IModbusPage& modbusPage;
    IMainIndicators& mainWindow;
    IMessageBoxService& boxes;
    IByteSink& port; // m_Port in the program, a fake in tests
};
