// The one program-wide record through which the pages, the frame builders, the receivers and the main
// window cooperate. The application holds it together with the serial port (AppState, ui/app_state.h);
// the protocol code sees only this part, so it builds and is tested without the port.
#pragma once

#include "core/data_fields.h"

#include <array>
#include <atomic>
#include <string>

// The values a request or response carries at most: a read of up to 15 values, of which the page shows the
// first kDataFields.
inline constexpr int kMaxValues = 15;

struct SharedState {
    SharedState() = default;
    SharedState(const SharedState&) = delete;
    SharedState& operator=(const SharedState&) = delete;

    // Puts all request and response bookkeeping back to its starting point.
    void ResetReceiveState();
    // Counts the calls of ResetReceiveState: a receiver whose box was open meanwhile sees that a new
    // request has begun its bookkeeping.
    unsigned m_nReceiveResets = 0;

    // Flash flags, written by the port's monitor thread and cleared by the main window's timers.
    std::atomic<int> m_bTxFlash{0};
    std::atomic<int> m_bRxFlash{0};

    // Port, cyclic sending and counters.
    bool m_bPortOpen = false;
    bool m_bStdCyclic = false;
    bool m_bModbusCyclic = false;
    int m_nSendCount = 0;
    int m_nReceiveCount = 0;

    // Receive position and receive texts.
    int m_nRxIndex = 0;
    std::string m_strStdRxText;
    std::string m_strModbusRxText;
    int m_nRxError = 0;
    std::array<int, kMaxValues> m_anRxValue{};

    // Request bookkeeping of the frame builders.
    int m_nBuildStep = 1;
    int m_nBuildError = 0;
    int m_nDataCount = 0;
    std::string m_strAddress;
    std::string m_strDataAddress;
    std::string m_strFunction;
    std::string m_strDataCount;
    std::string m_strCrc;
    std::array<int, kMaxValues> m_anTxValue{};
    int m_nBlockSum = 0;
    std::string m_strBlockCheck;

    // Owned by the Modbus builder, cleared here.
    std::string m_strByteCount;
    std::array<std::string, kDataFields> m_astrData;

    // Owned by the standard receiver, cleared here.
    std::string m_strRxAddress;
    std::string m_strRxCode;
};
