/*
 * Turns the fields of the Modbus page into the hex text of one request and hands it over for
 * sending. A loop dispatches on the step number in the shared state; a reader checks its field,
 * appends it to the frame text and names the next step, so the function code decides which fields
 * are skipped. A bad field sets step 0, which ends the loop with a message instead of a frame. The
 * hex texts are also kept in the shared state, and the CRC is computed from those rather than from
 * the frame text.
 */
#include "protocol_modbus/modbus_frame_builder.h"

#include "core/frame_flow.h"
#include "core/hex_text.h"

#include <array>
#include <cstdio>
#include <string_view>

namespace {

// Values of m_nBuildStep, in the order the fields stand in the frame. Function 03 goes from the
// data count straight to the CRC, and 06 from the data address straight to the data value.
enum BuildStep : int {
    kStepFieldError = 0,
    kStepAddress = 1,
    kStepFunction = 2,
    kStepDataAddress = 3,
    kStepDataCount = 4,
    kStepByteCount = 5,
    kStepDataValue = 6,
    kStepCrcAndSend = 7,
};

// Values of m_nBuildError, which also index kFieldErrorTexts, so the two must keep the same order.
enum BuildError : int {
    kErrorAddress = 1,
    kErrorFunction = 2,
    kErrorDataAddress = 3,
    kErrorDataCount = 4,
    kErrorByteCount = 5,
    kErrorDataValue = 6,
};

// Indexed by m_nBuildError; an error without a text of its own shows the data value text.
constexpr std::array<std::string_view, 7> kFieldErrorTexts = {
    "",
    "输入的仪表地址错误,请重新输入",
    "输入的功能码错误,请重新输入",
    "输入的数据地址格式错误,请重新输入",
    "输入的数据量格式错误,请重新输入",
    "输入的数据字节格式错误,请重新输入",
    "输入的数据格式错误,请重新输入",
};

// The page's tooltip range; above 255 the address no longer fits its one byte.
constexpr long long kMaxInstrumentAddress = 255;
// A 16-bit register value, or the magnitude of a negative one.
constexpr long long kMaxDataMagnitude = 65535;
constexpr long long kMaxByteCountText = 255;
constexpr std::size_t kDataAddressDigits = 4;
// Room for the longest request: ten values.
constexpr std::size_t kFrameBufferBytes = 100;

// `digits` is a minimum width: 10 with 4 digits gives "000a", but a larger value is not cut off.
// Callers therefore limit the value first, or the frame would gain extra digits.
std::string HexText(unsigned value, int digits, bool upper) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, upper ? "%0*X" : "%0*x", digits, value);
    return buffer;
}

} // namespace

void CModbusFrameBuilder::BuildAndSendModbusFrame() {
    BeginBuild(m_ctx, m_ctx.modbusPage, m_ctx.state.m_strModbusRxText);
    // Both members outlive a call: a build that failed at its third value leaves the index at 2,
    // and the next one would start there.
    m_nTxDataIndex = 0;
    m_strFrame.clear();

    for (;;) {
        switch (m_ctx.state.m_nBuildStep) {
        case kStepAddress:
            ReadAddress();
            break;
        case kStepFunction:
            ReadFunction();
            break;
        case kStepDataAddress:
            ReadDataAddress();
            break;
        case kStepDataCount:
            ReadDataCount();
            break;
        case kStepByteCount:
            ReadByteCount();
            break;
        case kStepDataValue:
            ReadDataValue();
            break;
        case kStepCrcAndSend:
            SendFrame();
            return;
        default:
            ReportFieldError();
            return;
        }
    }
}

// Step 0 has no case of its own in the loop, so the default branch reports the error and ends the
// build.
void CModbusFrameBuilder::Fail(int error) {
    m_ctx.state.m_nBuildError = error;
    m_ctx.state.m_nBuildStep = kStepFieldError;
}

void CModbusFrameBuilder::ReadAddress() {
    SharedState& state = m_ctx.state;
    long long address = 0;
    if (!ParseDecimalDigits(m_ctx.modbusPage.AddressText(), kMaxInstrumentAddress, address) || address < 1)
        return Fail(kErrorAddress);
    state.m_strAddress = HexText(static_cast<unsigned>(address), 2, false);
    m_strFrame = state.m_strAddress;
    state.m_nBuildStep = kStepFunction;
}

void CModbusFrameBuilder::ReadFunction() {
    SharedState& state = m_ctx.state;
    const std::string function = m_ctx.modbusPage.FunctionText();
    // The text must match exactly, so "3" is refused. It is already two hex digits and goes into
    // the frame unconverted.
    if (function != kModbusReadRegistersText && function != kModbusWriteRegisterText &&
        function != kModbusWriteRegistersText)
        return Fail(kErrorFunction);
    state.m_strFunction = function;
    m_strFrame += function;
    state.m_nBuildStep = kStepDataAddress;
}

void CModbusFrameBuilder::ReadDataAddress() {
    SharedState& state = m_ctx.state;
    const std::string dataAddress = m_ctx.modbusPage.DataAddressText();
    if (dataAddress.size() != kDataAddressDigits || IsInvalidFieldText(dataAddress, FieldKind::Hexadecimal))
        return Fail(kErrorDataAddress);
    state.m_strDataAddress = dataAddress;
    m_strFrame += dataAddress;
    if (state.m_strFunction == kModbusWriteRegisterText) {
        // Function 06 has no count field in its frame; the count of 1 makes ReadDataValue stop
        // after the first data field.
        state.m_nDataCount = 1;
        state.m_nBuildStep = kStepDataValue;
    } else {
        state.m_nBuildStep = kStepDataCount;
    }
}

void CModbusFrameBuilder::ReadDataCount() {
    SharedState& state = m_ctx.state;
    // A write of several registers takes its values from the page's ten data fields; a read may ask for
    // up to fifteen. No request asks for zero registers.
    const long long maxCount = state.m_strFunction == kModbusWriteRegistersText ? kDataFields : kMaxValues;
    long long count = 0;
    if (!ParseDecimalDigits(m_ctx.modbusPage.DataCountText(), maxCount, count) || count < 1)
        return Fail(kErrorDataCount);
    state.m_nDataCount = static_cast<int>(count);
    state.m_strDataCount = HexText(static_cast<unsigned>(count), 4, false);
    m_strFrame += state.m_strDataCount;
    state.m_nBuildStep = state.m_strFunction == kModbusReadRegistersText ? kStepCrcAndSend : kStepByteCount;
}

void CModbusFrameBuilder::ReadByteCount() {
    SharedState& state = m_ctx.state;
    long long byteCount = 0;
    // Each register takes two bytes, so a count of 3 accepts only 6 here.
    if (!ParseDecimalDigits(m_ctx.modbusPage.ByteCountText(), kMaxByteCountText, byteCount) ||
        byteCount != 2LL * state.m_nDataCount)
        return Fail(kErrorByteCount);
    state.m_strByteCount = HexText(static_cast<unsigned>(byteCount), 2, false);
    m_strFrame += state.m_strByteCount;
    state.m_nBuildStep = kStepDataValue;
}

void CModbusFrameBuilder::ReadDataValue() {
    SharedState& state = m_ctx.state;
    // A reference into the shared state: the entry first holds the page's text and is overwritten
    // below with its hex form, which ComputeModbusCrc later joins in.
    std::string& dataText = state.m_astrData[m_nTxDataIndex];
    dataText = m_ctx.modbusPage.DataText(m_nTxDataIndex);
    if (IsInvalidFieldText(dataText, FieldKind::SignedDecimal))
        return Fail(kErrorDataValue);

    const bool negative = dataText.front() == '-';
    const std::string_view digits = std::string_view(dataText).substr(negative ? 1 : 0);
    long long magnitude = 0;
    // ParseDecimalDigits refuses the empty digits of a lone "-" as well as anything beyond 16 bits.
    if (!ParseDecimalDigits(digits, kMaxDataMagnitude, magnitude))
        return Fail(kErrorDataValue);
    // Two's complement in 16 bits; "-0" stays 0.
    const int value = negative ? static_cast<int>((65536 - magnitude) & 0xFFFF) : static_cast<int>(magnitude);

    // "-2" is kept as 65534 and sent as "fffe"; "-65535" wraps round to 1.
    state.m_anTxValue[m_nTxDataIndex] = value;
    dataText = HexText(static_cast<unsigned>(value), 4, false);
    m_strFrame += dataText;
    ++m_nTxDataIndex;
    // Until the last value is read the step stays at kStepDataValue, so the loop calls this method
    // again for the next field.
    if (m_nTxDataIndex >= state.m_nDataCount) {
        m_nTxDataIndex = 0;
        state.m_nBuildStep = kStepCrcAndSend;
    }
}

void CModbusFrameBuilder::ComputeModbusCrc() {
    SharedState& state = m_ctx.state;
    // The joining order must be that of m_strFrame. Texts of fields this request skips have to be
    // empty here, or the CRC would cover bytes that are not in the frame.
    std::string input = state.m_strAddress + state.m_strFunction + state.m_strDataAddress +
                        state.m_strDataCount + state.m_strByteCount;
    for (const std::string& data : state.m_astrData)
        input += data;

    std::uint8_t bytes[kFrameBufferBytes];
    const int count = HexTextToBytes(input, bytes, sizeof bytes);
    const unsigned crc = Crc16Modbus(bytes, static_cast<std::size_t>(count));

    // For the request 01 03 00 00 00 01 the page shows 0A84 and the frame ends in 84 0A.
    m_ctx.modbusPage.SetCrcText(HexText(crc, 4, true));
    // Modbus RTU puts the CRC on the line low byte first.
    state.m_strCrc = HexText(crc & 0xFF, 2, true) + HexText(crc >> 8, 2, true);
}

void CModbusFrameBuilder::SendFrame() {
    // Must run before the append, which takes the m_strCrc it stores.
    ComputeModbusCrc();
    m_strFrame += m_ctx.state.m_strCrc;
    SendBuiltFrame(m_ctx, m_ctx.modbusPage, m_strFrame);
}

void CModbusFrameBuilder::ReportFieldError() {
    // The default branch catches any step number without a case, so the error is brought into 1 to
    // 6 before it is used as an index.
    int error = m_ctx.state.m_nBuildError;
    if (error < kErrorAddress || error > kErrorDataValue)
        error = kErrorDataValue;
    ::ReportFieldError(m_ctx, m_ctx.modbusPage, m_ctx.state.m_bModbusCyclic, MessageOwner::ModbusPage,
                       kFieldErrorTexts[error]);
}
