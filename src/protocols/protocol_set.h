// Both protocols around one SharedState: their frame builders and receivers, with the context through which
// they reach the pages, the main window, the message boxes and the port. The window and the plan runner each
// hold one, so that both build and judge frames alike; every received byte reaches a receiver through
// ReceiveByte.
#pragma once

#include "core/protocol_context.h"
#include "protocol_modbus/modbus_frame_builder.h"
#include "protocol_modbus/modbus_receiver.h"
#include "protocol_std/std_frame_builder.h"
#include "protocol_std/std_receiver.h"

// The protocol chosen on the port settings page; None while neither radio button is checked.
enum class RxProtocol { None, Std, Modbus };

class ProtocolSet {
public:
    ProtocolSet(SharedState& state, IStdPage& stdPage, IModbusPage& modbusPage, IMainIndicators& mainWindow,
                IMessageBoxService& boxes, IByteSink& port);
    ProtocolSet(const ProtocolSet&) = delete;
    ProtocolSet& operator=(const ProtocolSet&) = delete;

    // One byte from the line: counted, collected in the chosen protocol's response text and handed to that
    // protocol's receiver. With no protocol chosen it is only counted.
    void ReceiveByte(RxProtocol protocol, unsigned byte);

    ProtocolContext& Context() { return m_ctx; }
    CStdFrameBuilder& StdBuilder() { return m_stdBuilder; }
    CModbusFrameBuilder& ModbusBuilder() { return m_modbusBuilder; }

private:
    ProtocolContext m_ctx;
    CStdFrameBuilder m_stdBuilder;
    CStdReceiver m_stdReceiver;
    CModbusFrameBuilder m_modbusBuilder;
    CModbusReceiver m_modbusReceiver;
};
