// Both frame builders over any field texts and radio buttons. Whatever the fields hold, a written frame
// fits its layout and carries the check that a receiver of it would compute; a frame not written while the
// port is open has been refused with exactly one message.
#include "fuzz_rig.h"
#include "support/modbus_crc.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

// Write of ten values with a block check.
constexpr std::size_t kLongestStdFrame = 55;
// Function 10 with the most values the page holds: 9 bytes besides two per value.
constexpr std::size_t kLongestModbusFrame = 9 + 2 * kMaxValues;

int HexDigitOf(std::uint8_t c) {
    return c < 0x80 ? HexDigitValue(static_cast<char>(c)) : kNotHexDigit;
}

// The check byte sent as two upper-case hexadecimal digit characters.
bool CarriesCheckByte(const std::vector<std::uint8_t>& frame, std::size_t at, unsigned check) {
    const char* const digits = "0123456789ABCDEF";
    return frame[at] == static_cast<std::uint8_t>(digits[check >> 4]) &&
           frame[at + 1] == static_cast<std::uint8_t>(digits[check & 0xF]);
}

void CheckStdFrame(const FakeStdPage& page, const SharedState& state, const std::vector<std::uint8_t>& f) {
    const bool att = page.IsChecked(StdRadio::Att);
    const bool read = page.IsChecked(StdRadio::Read);
    const bool sum = page.IsChecked(StdRadio::Add) || page.IsChecked(StdRadio::Add2);
    const bool checked = !page.IsChecked(StdRadio::Non) && (sum || page.IsChecked(StdRadio::Xor));
    const std::size_t checkBytes = checked ? 2 : 0;

    FUZZ_REQUIRE(f.size() <= kLongestStdFrame);
    FUZZ_REQUIRE(state.m_nDataCount >= 0 && state.m_nDataCount <= 9);
    const std::size_t body = read ? 10 : 11 + 4 * static_cast<std::size_t>(state.m_nDataCount + 1);
    FUZZ_REQUIRE(f.size() == body + 2 + checkBytes);

    const std::size_t terminator = f.size() - 2 - checkBytes;
    FUZZ_REQUIRE(f[0] == (att ? 0x40 : 0x02));
    FUZZ_REQUIRE(f[terminator] == (att ? 0x3A : 0x03));
    FUZZ_REQUIRE(f.back() == 0x0D);
    for (std::size_t i = 1; i < terminator; ++i)
        FUZZ_REQUIRE(f[i] >= 0x20 && f[i] <= 0x7E);
    // Address: two hexadecimal digit characters, recorded for the receiver as their codes.
    FUZZ_REQUIRE(HexDigitOf(f[1]) != kNotHexDigit && HexDigitOf(f[2]) != kNotHexDigit);
    FUZZ_REQUIRE(state.m_strAddress == ByteText(f[1]) + ByteText(f[2]));
    FUZZ_REQUIRE(f[3] == 0x31 && f[4] == (read ? 0x52 : 0x57));
    for (std::size_t i = 5; i < 9; ++i)
        FUZZ_REQUIRE(HexDigitOf(f[i]) != kNotHexDigit);
    FUZZ_REQUIRE(f[9] == '0' + state.m_nDataCount);
    if (!read) {
        FUZZ_REQUIRE(f[10] == 0x2C);
        for (std::size_t i = 11; i < terminator; ++i)
            FUZZ_REQUIRE(HexDigitOf(f[i]) != kNotHexDigit && !(f[i] >= 'a' && f[i] <= 'f'));
    }
    if (!checked)
        return;

    unsigned check = 0;
    if (sum) {
        for (std::size_t i = 0; i <= terminator; ++i)
            check += f[i];
        check &= 0xFF;
        if (page.IsChecked(StdRadio::Add2))
            check = (256 - check) & 0xFF;
    } else {
        // The exclusive or leaves the start character out.
        for (std::size_t i = 1; i <= terminator; ++i)
            check ^= f[i];
    }
    FUZZ_REQUIRE(CarriesCheckByte(f, terminator + 1, check));
}

void CheckModbusFrame(const FakeModbusPage& page, const SharedState& state,
                      const std::vector<std::uint8_t>& f) {
    FUZZ_REQUIRE(f.size() >= 8 && f.size() <= kLongestModbusFrame);
    // Bit by bit, independent of the table the builder uses.
    const unsigned crc = Crc16Modbus(f.data(), f.size() - 2);
    FUZZ_REQUIRE(f[f.size() - 2] == (crc & 0xFF) && f[f.size() - 1] == (crc >> 8));
    char shown[8];
    std::snprintf(shown, sizeof shown, "%04X", crc);
    FUZZ_REQUIRE(page.crc == shown);

    FUZZ_REQUIRE(f[0] >= 1);
    FUZZ_REQUIRE(ByteText(f[0]) == state.m_strAddress);
    switch (f[1]) {
    case 0x03:
        FUZZ_REQUIRE(f.size() == 8 && f[4] == 0 && f[5] >= 1 && f[5] <= kMaxValues);
        break;
    case 0x06:
        FUZZ_REQUIRE(f.size() == 8);
        FUZZ_REQUIRE(((f[4] << 8) | f[5]) == state.m_anTxValue[0]);
        break;
    case 0x10:
        FUZZ_REQUIRE(f[4] == 0 && f[5] >= 1 && f[5] <= kDataFields);
        FUZZ_REQUIRE(f[6] == 2 * f[5] && f.size() == 9 + 2 * static_cast<std::size_t>(f[5]));
        for (std::size_t i = 0; i < f[5]; ++i)
            FUZZ_REQUIRE(((f[7 + 2 * i] << 8) | f[8 + 2 * i]) == state.m_anTxValue[i]);
        break;
    default:
        FUZZ_REQUIRE(false);
    }
}

// A build while the port is open either writes one frame or shows one message, never both or neither.
template <class CheckFrame>
void CheckOutcome(FuzzRig& rig, std::size_t boxesBefore, std::size_t writesBefore, const CheckFrame& check) {
    const std::size_t boxes = rig.boxes.shown.size() - boxesBefore;
    const std::size_t writes = rig.port.writes.size() - writesBefore;
    if (!rig.state.m_bPortOpen) {
        FUZZ_REQUIRE(writes == 0 && boxes <= 1);
        return;
    }
    FUZZ_REQUIRE(boxes + writes == 1);
    if (writes == 1)
        check(rig.port.writes.back());
    else
        FUZZ_REQUIRE(rig.boxes.shown.back().caption == "错误提示");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    FuzzRig rig;

    rig.state.m_bPortOpen = in.ConsumeBool();
    PickStdRadioGroups(in, rig.stdPage);
    FillStdFields(in, rig.stdPage);
    std::size_t boxes = rig.boxes.shown.size();
    std::size_t writes = rig.port.writes.size();
    CStdFrameBuilder(rig.ctx).BuildAndSendStdFrame();
    CheckOutcome(rig, boxes, writes,
                 [&](const std::vector<std::uint8_t>& f) { CheckStdFrame(rig.stdPage, rig.state, f); });

    rig.state.m_bPortOpen = in.ConsumeBool();
    FillModbusFields(in, rig.modbusPage);
    boxes = rig.boxes.shown.size();
    writes = rig.port.writes.size();
    CModbusFrameBuilder builder(rig.ctx);
    builder.BuildAndSendModbusFrame();
    CheckOutcome(rig, boxes, writes,
                 [&](const std::vector<std::uint8_t>& f) { CheckModbusFrame(rig.modbusPage, rig.state, f); });
    return 0;
}
