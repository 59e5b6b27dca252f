/*
 * Passes a received byte to the receiver of the chosen protocol; builders and receivers share one
 * context.
 */
#include "protocols/protocol_set.h"

#include "core/received_byte.h"

// m_ctx is declared first and so built first; the receiver keeps a reference to it, so it must
// stay ahead of the members built from it.
ProtocolSet::ProtocolSet(SharedState& state, IStdPage& stdPage, IModbusPage& modbusPage,
                         IMainIndicators& mainWindow, IMessageBoxService& boxes, IByteSink& port)
    : m_ctx{state, stdPage, modbusPage, mainWindow, boxes, port}, m_stdBuilder(m_ctx), m_stdReceiver(m_ctx),
      m_modbusBuilder(m_ctx), m_modbusReceiver(m_ctx) {}

void ProtocolSet::ReceiveByte(RxProtocol protocol, unsigned byte) {
    SharedState& state = m_ctx.state;
    if (protocol == RxProtocol::Std)
        m_stdReceiver.StdReceiveByte(HandOverReceivedByte(state, state.m_strStdRxText, byte).View());
    else if (protocol == RxProtocol::Modbus)
        m_modbusReceiver.ModbusReceiveByte(HandOverReceivedByte(state, state.m_strModbusRxText, byte).View());
    else
        state.m_nRxIndex += 1;
}
