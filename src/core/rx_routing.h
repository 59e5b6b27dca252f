// The road of one received byte from the port to the receiver of the protocol chosen: the window's port
// settings page and the plan runner's headless pages hand every byte over here, so that both count, collect
// and judge it alike.
#pragma once

#include "core/shared_state.h"

class CModbusReceiver;
class CStdReceiver;

// The protocol chosen on the port settings page; None while neither radio button is checked.
enum class RxProtocol { None, Std, Modbus };

// Adds 1 to m_nRxIndex, appends the byte as "%02x " to the chosen protocol's response text and hands it to
// that protocol's receiver as two lower-case digits. With no protocol chosen the byte is only counted.
void RouteReceivedByte(SharedState& state, RxProtocol protocol, unsigned byte, CStdReceiver& stdReceiver,
                       CModbusReceiver& modbusReceiver);
