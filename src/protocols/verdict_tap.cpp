/*
 * Gives one verdict per ended response: both exchanges in TakeVerdict reset the state, so a second
 * call without a new end returns nothing.
 */
#include "protocols/verdict_tap.h"

#include "core/exchange_record.h"

#include <utility>

void CVerdictTap::OnBox(MessageOwner owner, std::string_view text) {
    if (owner == MessageOwner::None && m_bResponseEnded && !m_boxVerdict)
        m_boxVerdict = std::string(text);
}

std::optional<std::string> CVerdictTap::TakeVerdict() {
    if (!std::exchange(m_bResponseEnded, false))
        return std::nullopt;
    return std::exchange(m_boxVerdict, std::nullopt).value_or(std::string(kRecordVerdictGood));
}
