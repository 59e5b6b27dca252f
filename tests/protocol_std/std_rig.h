// The standard page, the main window, the boxes and the port as fakes around one SharedState.
#pragma once

#include "core/protocol_context.h"
#include "core/shared_state.h"
#include "protocol_std/std_frame_builder.h"

#include "../support/fakes.h"

#include <cstdint>
#include <string_view>
#include <vector>

struct StdRig {
    StdRig() { state.m_bPortOpen = true; }

    SharedState state;
    FakeStdPage page;
    FakeModbusPage modbusPage;
    FakeMainIndicators mainWindow;
    FakeMessageBoxService boxes;
    FakeByteSink port;
    ProtocolContext ctx{state, page, modbusPage, mainWindow, boxes, port};
    CStdFrameBuilder builder{ctx};
};

inline std::vector<std::uint8_t> BytesOf(std::string_view hexText) {
    std::uint8_t buffer[200];
    const int n = HexTextToBytes(hexText, buffer, sizeof buffer);
    return {buffer, buffer + n};
}
