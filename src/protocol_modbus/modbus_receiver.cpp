#include "protocol_modbus/modbus_receiver.h"

#include "protocol_modbus/modbus_frame.h"

#include "core/frame_flow.h"
#include "core/hex_text.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace {

// Positions of a response's bytes in m_nRxIndex. The receiver sets the index to the position before the
// one it wants next, since the routing adds one before every byte.
enum RxPosition : int {
    kPosAddress = 1,
    kPosFunction = 2,
    kPosDataAddressHigh = 3,
    kPosDataAddressLow = 4,
    kPosDataCountHigh = 5,
    kPosDataCountLow = 6,
    kPosByteCount = 7,
    kPosValueHigh = 8,
    kPosValueLow = 9,
    kPosExceptionCode = 10,
    kPosCrcLow = 11,
    kPosCrcHigh = 12,
};

enum RxError : int {
    kRxErrorAddress = 1,
    kRxErrorFunction = 2,
    kRxErrorDataAddress = 3,
    kRxErrorDataCount = 4,
    kRxErrorByteCount = 5,
    kRxErrorValueEcho = 6,
    kRxErrorException01 = 10,
    kRxErrorException02 = 11,
    kRxErrorException03 = 12,
    kRxErrorOtherException = 13,
};

// Indexed by m_nRxError; 7 to 9 are not used and show nothing.
constexpr std::array<std::string_view, 14> kRxErrorTexts = {
    "",
    "接收到的仪表地址错误",
    "接收到的功能码错误",
    "接收到的数据地址错误",
    "接收到的数据量错误",
    "接收到的数据字节错误",
    "接收到的数据错误",
    "",
    "",
    "",
    "功能码错误,错误代码:01",
    "地址错误,，错误代码:02",
    "数据错误,，错误代码:03",
    "接收到的错误代码错误",
};

std::string ToLowerAscii(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

} // namespace

void CModbusReceiver::ModbusReceiveByte(std::string_view byteText) {
    SharedState& state = m_ctx.state;
    switch (state.m_nRxIndex) {
    case kPosAddress:
        // A response broken off among its values must not shift the values of this one.
        m_nRxValueIndex = 0;
        m_strRxValue.clear();
        m_nResponseError = 0;
        if (byteText != state.m_strAddress)
            SetRxError(kRxErrorAddress);
        break;
    case kPosFunction:
        TakeFunctionCode(byteText);
        break;
    case kPosDataAddressHigh:
        m_strRxAddressEcho = byteText;
        break;
    case kPosDataAddressLow:
        m_strRxAddressEcho += byteText;
        if (m_strRxAddressEcho != state.m_strDataAddress &&
            m_strRxAddressEcho != ToLowerAscii(state.m_strDataAddress))
            SetRxError(kRxErrorDataAddress);
        if (state.m_strFunction == kModbusWriteRegisterText)
            state.m_nRxIndex = kPosValueHigh - 1;
        break;
    case kPosDataCountHigh:
        m_strRxCountEcho = byteText;
        break;
    case kPosDataCountLow:
        m_strRxCountEcho += byteText;
        if (m_strRxCountEcho != state.m_strDataCount)
            SetRxError(kRxErrorDataCount);
        if (state.m_strFunction == kModbusWriteRegistersText)
            state.m_nRxIndex = kPosCrcLow - 1;
        break;
    case kPosByteCount:
        if (2 * HexTextToInt(state.m_strDataCount) != HexTextToInt(byteText))
            SetRxError(kRxErrorByteCount);
        break;
    case kPosValueHigh:
        m_strRxValue += byteText;
        break;
    case kPosValueLow:
        TakeValueLowByte(byteText);
        break;
    case kPosExceptionCode:
        if (byteText == "01")
            SetRxError(kRxErrorException01);
        else if (byteText == "02")
            SetRxError(kRxErrorException02);
        else if (byteText == "03")
            SetRxError(kRxErrorException03);
        else
            SetRxError(kRxErrorOtherException);
        break;
    case kPosCrcLow:
        // The response's CRC is taken as it comes; responses are judged by their layout only.
        break;
    case kPosCrcHigh:
        EndResponse();
        break;
    default:
        break;
    }
}

void CModbusReceiver::TakeFunctionCode(std::string_view byteText) {
    SharedState& state = m_ctx.state;
    const std::string& function = state.m_strFunction;
    if (function == kModbusReadRegistersText) {
        if (byteText == kModbusReadRegistersText)
            state.m_nRxIndex = kPosByteCount - 1;
        else if (byteText == "83")
            state.m_nRxIndex = kPosExceptionCode - 1;
        else
            SetRxError(kRxErrorFunction);
    } else if (function == kModbusWriteRegisterText || function == kModbusWriteRegistersText) {
        const std::string_view exceptionCode = function == kModbusWriteRegisterText ? "86" : "90";
        if (byteText == exceptionCode)
            state.m_nRxIndex = kPosExceptionCode - 1;
        else if (byteText != function)
            SetRxError(kRxErrorFunction);
    } else {
        SetRxError(kRxErrorFunction);
    }
}

void CModbusReceiver::TakeValueLowByte(std::string_view byteText) {
    SharedState& state = m_ctx.state;
    m_strRxValue += byteText;
    state.m_anRxValue[m_nRxValueIndex] = HexTextToInt(m_strRxValue);
    if (state.m_strFunction == kModbusWriteRegisterText) {
        if (state.m_anRxValue[0] != state.m_anTxValue[0])
            SetRxError(kRxErrorValueEcho);
        state.m_nRxIndex = kPosCrcLow - 1;
    } else {
        ++m_nRxValueIndex;
        // The page's data-count field may change m_nDataCount while a read is pending; the values never
        // run past the array that holds them.
        if (m_nRxValueIndex < state.m_nDataCount && m_nRxValueIndex < kMaxValues) {
            state.m_nRxIndex = kPosValueHigh - 1;
        } else {
            m_nRxValueIndex = 0;
            state.m_nRxIndex = kPosCrcLow - 1;
        }
    }
    m_strRxValue.clear();
}

void CModbusReceiver::EndResponse() {
    SharedState& state = m_ctx.state;
    IModbusPage& page = m_ctx.modbusPage;

    FinishResponse(m_ctx, page, state.m_strModbusRxText);
    const unsigned resetsBefore = state.m_nReceiveResets;

    // A tick that stopped cyclic sending on this response's error has cleared m_nRxError meanwhile.
    state.m_nRxError = m_nResponseError;
    if (state.m_nRxError != 0) {
        ShowModbusRxError();
    } else if (state.m_strFunction == kModbusReadRegistersText) {
        state.m_nDataCount = std::clamp(state.m_nDataCount, 0, kMaxValues);
        ShowReceivedValues(m_ctx, ValuesPage::Modbus);
    }
    // A request built while the box was open has started its own bookkeeping, which its response needs.
    if (state.m_nReceiveResets == resetsBefore)
        state.ResetReceiveState();
}

void CModbusReceiver::SetRxError(int error) {
    m_ctx.state.m_nRxError = error;
    m_nResponseError = error;
}

void CModbusReceiver::ShowModbusRxError() {
    ShowResponseError(m_ctx, kRxErrorTexts, "错误提示");
}
