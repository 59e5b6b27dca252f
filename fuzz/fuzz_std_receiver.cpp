// The standard receiver over any byte stream, after any request, with any radio buttons checked.
#include "fuzz_rig.h"

#include "core/frame_flow.h"
#include "core/received_byte.h"
#include "protocol_std/std_receiver.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// The end byte sits at position 14; judging it resets the position to 0.
constexpr int kLastPositionAfterByte = 14;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    FuzzRig rig;
    BuildRandomRequest(in, rig);
    // The user may click the radio buttons while the response is on its way.
    if (in.ConsumeBool())
        PickAnyStdRadios(in, rig.stdPage);
    MarkDataFields(rig.stdPage);
    const std::size_t boxesBefore = rig.boxes.shown.size();

    CStdReceiver receiver(rig.ctx);
    SharedState& state = rig.state;
    std::size_t boxes = boxesBefore;
    for (const std::uint8_t byte : in.ConsumeRemainingBytes<std::uint8_t>()) {
        const std::string displayBefore = rig.stdPage.receiveDisplay;
        const int countBefore = state.m_nReceiveCount;
        const ReceivedByteDigits digits = HandOverReceivedByte(state, state.m_strStdRxText, byte);
        const std::string pending = state.m_strStdRxText;

        receiver.StdReceiveByte(digits.View());

        FUZZ_REQUIRE(state.m_nRxIndex >= 0 && state.m_nRxIndex <= kLastPositionAfterByte);
        FUZZ_REQUIRE(state.m_nDataCount >= 0 && state.m_nDataCount <= kMaxValues);
        for (const int value : state.m_anRxValue)
            FUZZ_REQUIRE(value >= 0 && value <= 0xFFFF);
        FUZZ_REQUIRE(state.m_strStdRxText.size() % 3 == 0);
        FUZZ_REQUIRE(DataFieldsConsistent(rig.stdPage));

        if (state.m_nReceiveCount == countBefore) {
            // Between end bytes nothing is shown.
            FUZZ_REQUIRE(rig.stdPage.receiveDisplay == displayBefore);
            FUZZ_REQUIRE(rig.boxes.shown.size() == boxes);
            continue;
        }
        // An end byte: one response, one whole line, at most one message, and a fresh start.
        FUZZ_REQUIRE(state.m_nReceiveCount == countBefore + 1);
        FUZZ_REQUIRE(rig.mainWindow.receiveCounter == "接收计数:" + std::to_string(state.m_nReceiveCount));
        FUZZ_REQUIRE(rig.stdPage.receiveDisplay ==
                     displayBefore.substr(0, kReceiveDisplayKeptChars) + pending + "\r\n");
        FUZZ_REQUIRE(state.m_strStdRxText.empty());
        FUZZ_REQUIRE(state.m_nRxIndex == 0 && state.m_nRxError == 0 && state.m_nDataCount == 0);
        FUZZ_REQUIRE(rig.boxes.shown.size() <= boxes + 1);
        if (rig.boxes.shown.size() == boxes + 1) {
            const ShownMessage& box = rig.boxes.shown.back();
            FUZZ_REQUIRE(box.caption == "错误!" && box.owner == MessageOwner::None && !box.text.empty());
        }
        boxes = rig.boxes.shown.size();
    }
    return 0;
}
