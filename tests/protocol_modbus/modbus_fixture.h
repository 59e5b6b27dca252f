// A Modbus page, the main window, the boxes and the port as fakes, around one builder and one receiver.
#pragma once

#include "core/protocol_context.h"
#include "core/received_byte.h"
#include "protocol_modbus/modbus_frame_builder.h"
#include "protocol_modbus/modbus_receiver.h"

#include "../support/fakes.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <string_view>
#include <vector>

class ModbusFixture : public ::testing::Test {
public:
    ModbusFixture() { state.m_bPortOpen = true; }

    // Sets the page's fields; data values go to data fields 1 onwards.
    void Request(std::string address, std::string function, std::string dataAddress, std::string dataCount,
                 std::string byteCount, std::vector<std::string> values = {}) {
        page.address = std::move(address);
        page.function = std::move(function);
        page.dataAddress = std::move(dataAddress);
        page.dataCount = std::move(dataCount);
        page.byteCount = std::move(byteCount);
        for (std::size_t i = 0; i < values.size(); ++i)
            page.data[i] = values[i];
    }

    void Build() { builder.BuildAndSendModbusFrame(); }

    // Hands one received byte over as the port page does: position first, then the byte's display text.
    void ReceiveByte(std::uint8_t byte) {
        receiver.ModbusReceiveByte(HandOverReceivedByte(state, state.m_strModbusRxText, byte).View());
    }

    // Bytes written as hexadecimal pairs separated by blanks, in either case.
    void Receive(std::string_view pairs) {
        for (std::uint8_t byte : Bytes(pairs))
            ReceiveByte(byte);
    }

    static std::vector<std::uint8_t> Bytes(std::string_view pairs) {
        std::vector<std::uint8_t> bytes;
        std::istringstream in{std::string(pairs)};
        std::string pair;
        while (in >> pair)
            bytes.push_back(static_cast<std::uint8_t>(std::stoi(pair, nullptr, 16)));
        return bytes;
    }

    SharedState state;
    FakeStdPage stdPage;
    FakeModbusPage page;
    FakeMainIndicators mainWindow;
    FakeMessageBoxService boxes;
    FakeByteSink port;
    ProtocolContext ctx{state, stdPage, page, mainWindow, boxes, port};
    CModbusFrameBuilder builder{ctx};
    CModbusReceiver receiver{ctx};
};
