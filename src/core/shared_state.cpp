#include "core/shared_state.h"

// Leaves the flash flags, the port and cyclic flags, the send and receive counts and both
// collected response texts as they are; only the bookkeeping of one exchange starts again.
void SharedState::ResetReceiveState() {
    ++m_nReceiveResets;
    m_nBuildStep = 1;
    m_nRxIndex = 0;
    m_nDataCount = 0;
    m_nBlockSum = 0;
    m_nBuildError = 0;
    m_nRxError = 0;
    m_anTxValue.fill(0);
    m_anRxValue.fill(0);
    m_strBlockCheck.clear();
    m_strRxCode.clear();
    m_strRxAddress.clear();
    m_strAddress.clear();
    m_strDataAddress.clear();
    m_strFunction.clear();
    m_strDataCount.clear();
    m_strByteCount.clear();
    m_strCrc.clear();
    for (auto& text : m_astrData)
        text.clear();
}
