// The one program-wide record of a run: the state that the pages, builders and receivers share, and the
// serial port object it holds. The application object owns the only instance (CTesterApp::m_state): it is
// created before the main window and destroyed after it, and every page is handed a reference to it.
#pragma once

#include "core/shared_state.h"
#include "serial/serial_port.h"

struct AppState : SharedState {
    AppState() : m_Port(m_bTxFlash, m_bRxFlash) {}

    // Destroyed before the flags it was handed, which belong to the base: its monitor thread has stopped
    // by the time they go.
    CSerialPort m_Port;
};
