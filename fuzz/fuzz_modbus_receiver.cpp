// The Modbus RTU receiver over any byte stream, after a request built by the real builder from any fields.
#include "fuzz_rig.h"

#include "core/frame_flow.h"
#include "core/received_byte.h"
#include "protocol_modbus/modbus_receiver.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// The CRC's high byte at position 12 ends the response and resets the position, so between bytes the
// position never passes the CRC's low byte.
constexpr int kLastPositionAfterByte = 11;

} // namespace

// One receiver and one SharedState live through the whole input, so a stream can hold several
// responses and whatever one leaves behind meets the next.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    FuzzRig rig;
    BuildRandomRequest(in, rig);
    // Must follow the request: filling the Modbus fields overwrites these same data fields, which
    // would erase the markers.
    MarkDataFields(rig.modbusPage);

    CModbusReceiver receiver(rig.ctx);
    SharedState& state = rig.state;
    // Counted after the request, because the builder may already have shown a refusal.
    std::size_t boxes = rig.boxes.shown.size();
    for (const std::uint8_t byte : in.ConsumeRemainingBytes<std::uint8_t>()) {
        const std::string displayBefore = rig.modbusPage.receiveDisplay;
        const int countBefore = state.m_nReceiveCount;
        const ReceivedByteDigits digits = HandOverReceivedByte(state, state.m_strModbusRxText, byte);
        // Copied between hand-over and receiver, since the receiver empties this text when a
        // response ends.
        const std::string pending = state.m_strModbusRxText;

        receiver.ModbusReceiveByte(digits.View());

        FUZZ_REQUIRE(state.m_nRxIndex >= 0 && state.m_nRxIndex <= kLastPositionAfterByte);
        FUZZ_REQUIRE(state.m_nDataCount >= 0 && state.m_nDataCount <= kMaxValues);
        // Values stay unsigned here, even where the page shows a negative number.
        for (const int value : state.m_anRxValue)
            FUZZ_REQUIRE(value >= 0 && value <= 0xFFFF);
        FUZZ_REQUIRE(state.m_strModbusRxText.size() % 3 == 0);
        FUZZ_REQUIRE(DataFieldsConsistent(rig.modbusPage));

        // An unchanged count means the byte ended no response, so neither display nor boxes may
        // have changed.
        if (state.m_nReceiveCount == countBefore) {
            FUZZ_REQUIRE(rig.modbusPage.receiveDisplay == displayBefore);
            FUZZ_REQUIRE(rig.boxes.shown.size() == boxes);
            continue;
        }
        FUZZ_REQUIRE(state.m_nReceiveCount == countBefore + 1);
        FUZZ_REQUIRE(rig.mainWindow.receiveCounter == "接收计数:" + std::to_string(state.m_nReceiveCount));
        // The front of the old display is kept; one shorter than the limit stays whole.
        FUZZ_REQUIRE(rig.modbusPage.receiveDisplay ==
                     displayBefore.substr(0, kReceiveDisplayKeptChars) + pending + "\r\n");
        FUZZ_REQUIRE(state.m_strModbusRxText.empty());
        FUZZ_REQUIRE(state.m_nRxIndex == 0 && state.m_nRxError == 0);
        FUZZ_REQUIRE(rig.boxes.shown.size() <= boxes + 1);
        if (rig.boxes.shown.size() == boxes + 1) {
            const ShownMessage& box = rig.boxes.shown.back();
            FUZZ_REQUIRE(box.caption == "错误提示" && box.owner == MessageOwner::None && !box.text.empty());
        }
        // Moves the baseline, so that the next response is allowed a message of its own.
        boxes = rig.boxes.shown.size();
    }
    return 0;
}
