// The hand-over of one received byte to a receiver, the same for both protocols: the port page, the plan
// runner and every test rig hand a byte over through it.
#pragma once

#include "core/shared_state.h"

#include <string>
#include <string_view>

// A byte as the two lower-case hexadecimal digits that the receivers take.
struct ReceivedByteDigits {
    char text[3] = {};
    std::string_view View() const { return {text, 2}; }
};

// Counts the byte (m_nRxIndex), appends it as "%02x " to `responseText` (the response text being collected
// for the page's receive display) and returns its digits for the receiver.
ReceivedByteDigits HandOverReceivedByte(SharedState& state, std::string& responseText, unsigned byte);
