#include "protocol_std/std_receiver.h"

#include "core/frame_flow.h"
#include "core/hex_text.h"

#include <algorithm>
#include <array>
#include <string>

namespace {

// Positions within a response: p = m_nRxIndex - 1 while the byte at p is judged.
enum RxPosition : int {
    kPosStartCharacter = 0,
    kPosAddressByte = 1, // used twice: both address bytes are judged here
    kPosSubAddress = 2,
    kPosCommand = 3,
    kPosFirstCodeByte = 4,
    kPosSecondCodeByte = 5,
    kPosSeparator = 6,
    kPosFirstValueDigit = 7,
    kPosLastValueDigit = 10,
    kPosTerminator = 11,
    kPosEndByte = 14,
};

// The codes of m_nRxError raised here.
enum RxError : int {
    kRxErrorFormat = 1,
    kRxErrorAddress = 2,
    kRxErrorSubAddress = 3,
    kRxErrorCommand = 4,
    kRxErrorTextFormat = 7,
};

constexpr int kByteStx = 0x02;
constexpr int kByteAtt = 0x40;
constexpr int kByteSubAddress = 0x31;
constexpr int kByteRead = 0x52;
constexpr int kByteWrite = 0x57;
constexpr int kByteSeparator = 0x2C;
constexpr int kByteEtx = 0x03;
constexpr int kByteAttTerminator = 0x3A;
constexpr int kByteCr = 0x0D;
constexpr const char* kCodeNoError = "3030";

struct ResponseCode {
    const char* text;
    int error;
};
// Codes not listed raise nothing and are taken as a response without data.
constexpr std::array<ResponseCode, 6> kResponseCodes = {{
    {"3037", 7},
    {"3038", 8},
    {"3039", 9},
    {"3041", 10},
    {"3042", 11},
    {"3043", 12},
}};

// Indexed by m_nRxError; codes 5 and 6 belong to the Modbus receiver and show nothing here.
constexpr std::array<std::string_view, 13> kRxErrorTexts = {
    "",
    "指令格式错误",
    "接收到的仪表地址错误",
    "接收到的子地址错误",
    "接收到的指令类型错误",
    "",
    "",
    "接收到的文本格式错误",
    "数据地址、数据项数目错误",
    "写入数据错误",
    "执行指令错误",
    "写入模式错误",
    "规格选项错误",
};

// The value of a byte given as two hexadecimal digits, or -1 when the text is not that.
int ByteValue(std::string_view byteText) {
    if (byteText.size() != 2)
        return -1;
    const int high = HexDigitValue(byteText[0]);
    const int low = HexDigitValue(byteText[1]);
    if (high == kNotHexDigit || low == kNotHexDigit)
        return -1;
    return high * 16 + low;
}

std::string ByteText(int byte) {
    constexpr char kDigits[] = "0123456789abcdef";
    return {kDigits[(byte >> 4) & 0xF], kDigits[byte & 0xF]};
}

} // namespace

void CStdReceiver::StdReceiveByte(std::string_view byteText) {
    SharedState& state = m_ctx.state;
    const IStdPage& page = m_ctx.stdPage;
    const int position = state.m_nRxIndex - 1;
    const int byte = ByteValue(byteText);
    // Texts are collected in the "%02x" form the port page uses, whatever case the byte came in.
    const std::string text = byte < 0 ? std::string(byteText) : ByteText(byte);

    switch (position) {
    case kPosStartCharacter:
        // Every response starts here, also one that follows a broken response abandoned by a reset.
        ClearPrivateState();
        if (byte != (page.IsChecked(StdRadio::Att) ? kByteAtt : kByteStx))
            RaiseRxError(kRxErrorFormat);
        break;
    case kPosAddressByte:
        state.m_strRxAddress += text;
        if (m_nRxAddressPhase == 0) {
            // The second address byte is judged at the same position as the first.
            m_nRxAddressPhase = 1;
            state.m_nRxIndex = kPosAddressByte;
            break;
        }
        if (state.m_strRxAddress != state.m_strAddress)
            RaiseRxError(kRxErrorAddress);
        m_nRxAddressPhase = 0;
        state.m_strRxAddress.clear();
        state.m_strAddress.clear();
        break;
    case kPosSubAddress:
        if (byte != kByteSubAddress)
            RaiseRxError(kRxErrorSubAddress);
        break;
    case kPosCommand:
        if (byte != (page.IsChecked(StdRadio::Read) ? kByteRead : kByteWrite))
            RaiseRxError(kRxErrorCommand);
        break;
    case kPosFirstCodeByte:
        state.m_strRxCode += text;
        break;
    case kPosSecondCodeByte: {
        state.m_strRxCode += text;
        const bool noError = state.m_strRxCode == kCodeNoError;
        if (!noError) {
            const auto known =
                std::find_if(kResponseCodes.begin(), kResponseCodes.end(),
                             [&](const ResponseCode& c) { return state.m_strRxCode == c.text; });
            if (known != kResponseCodes.end())
                RaiseRxError(known->error);
        }
        // A write response and an error response carry no data: the terminator follows.
        if (page.IsChecked(StdRadio::Write) || !noError)
            state.m_nRxIndex = kPosTerminator;
        state.m_strRxCode.clear();
        break;
    }
    case kPosSeparator:
        if (byte != kByteSeparator)
            RaiseRxError(kRxErrorTextFormat);
        break;
    case kPosFirstValueDigit:
    case kPosFirstValueDigit + 1:
    case kPosFirstValueDigit + 2:
    case kPosLastValueDigit:
        JudgeValueDigit(position, byte);
        break;
    case kPosTerminator:
        if (byte != (page.IsChecked(StdRadio::Att) ? kByteAttTerminator : kByteEtx))
            RaiseRxError(kRxErrorTextFormat);
        // Without a block check the end byte follows the terminator.
        if (page.IsChecked(StdRadio::Non))
            state.m_nRxIndex = kPosEndByte;
        break;
    case kPosEndByte:
        EndResponse(byte);
        break;
    default:
        // The block check bytes are not examined; nothing comes past the end byte, which resets.
        break;
    }
}

void CStdReceiver::JudgeValueDigit(int position, int byte) {
    SharedState& state = m_ctx.state;
    // The byte is a digit character: '0'..'9', 'A'..'F' or 'a'..'f'.
    int digit = byte < 0 ? kNotHexDigit : HexDigitValue(static_cast<char>(byte));
    if (digit == kNotHexDigit) {
        RaiseRxError(kRxErrorTextFormat);
        digit = 0;
    }
    const int place = position - kPosFirstValueDigit;
    if (position != kPosLastValueDigit) {
        m_anWeightedDigit[place] = digit << (4 * (3 - place));
        return;
    }
    const int value = m_anWeightedDigit[0] + m_anWeightedDigit[1] + m_anWeightedDigit[2] + digit;
    m_anWeightedDigit.fill(0);
    // A count set larger than the record holds still ends at the terminator; the surplus values are not kept.
    if (m_nStdRxValueIndex < kMaxValues)
        state.m_anRxValue[m_nStdRxValueIndex] = value;
    ++m_nStdRxValueIndex;
    if (m_nStdRxValueIndex <= state.m_nDataCount) {
        state.m_nRxIndex = kPosFirstValueDigit;
    } else {
        m_nStdRxValueIndex = 0;
    }
}

void CStdReceiver::EndResponse(int byte) {
    SharedState& state = m_ctx.state;
    IStdPage& page = m_ctx.stdPage;
    if (byte != kByteCr)
        RaiseRxError(kRxErrorTextFormat);
    FinishResponse(m_ctx, page, state.m_strStdRxText);
    const unsigned resetsBefore = state.m_nReceiveResets;

    // A tick that stopped cyclic sending on this response's error has cleared m_nRxError meanwhile.
    state.m_nRxError = m_nResponseError;
    if (state.m_nRxError != 0) {
        // m_nRxError stays set while the box is open: the page's cyclic tick stops on it.
        ShowStdRxError();
        state.m_nRxError = 0;
    } else if (page.IsChecked(StdRadio::Read)) {
        ++state.m_nDataCount; // from "values after the first" to the number of values
        ShowReceivedValues(m_ctx, ValuesPage::Std);
    }
    // A request built while the box was open has started its own bookkeeping, which its response needs.
    if (state.m_nReceiveResets == resetsBefore)
        state.ResetReceiveState();
}

void CStdReceiver::RaiseRxError(int code) {
    if (code > m_ctx.state.m_nRxError)
        m_ctx.state.m_nRxError = code;
    m_nResponseError = std::max(m_nResponseError, code);
}

void CStdReceiver::ShowStdRxError() {
    ShowResponseError(m_ctx, kRxErrorTexts, "错误!");
}

void CStdReceiver::ClearPrivateState() {
    m_nRxAddressPhase = 0;
    m_nResponseError = 0;
    m_nStdRxValueIndex = 0;
    m_anWeightedDigit.fill(0);
}
