#include "protocol_std/std_receiver.h"

#include "core/hex_text.h"

#include <algorithm>
#include <array>
#include <string>

namespace {

// Positions within a response: p = m_nRxIndex - 1 while the byte at p is judged.
enum RxPosition : int {
    StartCharacter = 0,
    AddressByte = 1, // used twice: both address bytes are judged here
    SubAddress = 2,
    Command = 3,
    FirstCodeByte = 4,
    SecondCodeByte = 5,
    Separator = 6,
    FirstValueDigit = 7,
    LastValueDigit = 10,
    Terminator = 11,
    EndByte = 14,
};

// The codes of m_nRxError raised here.
enum RxError : int {
    FormatError = 1,
    AddressError = 2,
    SubAddressError = 3,
    CommandError = 4,
    TextFormatError = 7,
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
constexpr const char *kCodeNoError = "3030";

struct ResponseCode {
    const char *text;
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

// Indexed by m_nRxError; codes 5 and 6 belong to the Modbus receiver and have no text here.
constexpr std::array<const char *, 13> kRxErrorTexts = {
    nullptr,
    "指令格式错误",
    "接收到的仪表地址错误",
    "接收到的子地址错误",
    "接收到的指令类型错误",
    nullptr,
    nullptr,
    "接收到的文本格式错误",
    "数据地址、数据项数目错误",
    "写入数据错误",
    "执行指令错误",
    "写入模式错误",
    "规格选项错误",
};

constexpr std::size_t kReceiveDisplayKeptChars = 49999;
constexpr int kDataFieldsPerPage = 10;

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
    SharedState &state = m_ctx.state;
    const IStdPage &page = m_ctx.stdPage;
    const int position = state.m_nRxIndex - 1;
    const int byte = ByteValue(byteText);
    // Texts are collected in the "%02x" form the port page uses, whatever case the byte came in.
    const std::string text = byte < 0 ? std::string(byteText) : ByteText(byte);

    switch (position) {
    case StartCharacter:
        // Every response starts here, also one that follows a broken response abandoned by a reset.
        ClearPrivateState();
        if (byte != (page.IsChecked(StdRadio::Att) ? kByteAtt : kByteStx))
            RaiseRxError(FormatError);
        break;
    case AddressByte:
        state.m_strRxAddress += text;
        if (m_nRxAddressPhase == 0) {
            // The second address byte is judged at the same position as the first.
            m_nRxAddressPhase = 1;
            state.m_nRxIndex = AddressByte;
            break;
        }
        if (state.m_strRxAddress != state.m_strAddress)
            RaiseRxError(AddressError);
        m_nRxAddressPhase = 0;
        state.m_strRxAddress.clear();
        state.m_strAddress.clear();
        break;
    case SubAddress:
        if (byte != kByteSubAddress)
            RaiseRxError(SubAddressError);
        break;
    case Command:
        if (byte != (page.IsChecked(StdRadio::Read) ? kByteRead : kByteWrite))
            RaiseRxError(CommandError);
        break;
    case FirstCodeByte:
        state.m_strRxCode += text;
        break;
    case SecondCodeByte: {
        state.m_strRxCode += text;
        const bool noError = state.m_strRxCode == kCodeNoError;
        if (!noError) {
            const auto known =
                std::find_if(kResponseCodes.begin(), kResponseCodes.end(),
                             [&](const ResponseCode &c) { return state.m_strRxCode == c.text; });
            if (known != kResponseCodes.end())
                RaiseRxError(known->error);
        }
        // A write response and an error response carry no data: the terminator follows.
        if (page.IsChecked(StdRadio::Write) || !noError)
            state.m_nRxIndex = Terminator;
        state.m_strRxCode.clear();
        break;
    }
    case Separator:
        if (byte != kByteSeparator)
            RaiseRxError(TextFormatError);
        break;
    case FirstValueDigit:
    case FirstValueDigit + 1:
    case FirstValueDigit + 2:
    case LastValueDigit:
        JudgeValueDigit(position, byte);
        break;
    case Terminator:
        if (byte != (page.IsChecked(StdRadio::Att) ? kByteAttTerminator : kByteEtx))
            RaiseRxError(TextFormatError);
        // Without a block check the end byte follows the terminator.
        if (page.IsChecked(StdRadio::Non))
            state.m_nRxIndex = EndByte;
        break;
    case EndByte:
        EndResponse(byte);
        break;
    default:
        // The block check bytes are not examined; nothing comes past the end byte, which resets.
        break;
    }
}

void CStdReceiver::JudgeValueDigit(int position, int byte) {
    SharedState &state = m_ctx.state;
    // The byte is a digit character: '0'..'9', 'A'..'F' or 'a'..'f'.
    int digit = byte < 0 ? kNotHexDigit : HexDigitValue(static_cast<char>(byte));
    if (digit == kNotHexDigit) {
        RaiseRxError(TextFormatError);
        digit = 0;
    }
    const int place = position - FirstValueDigit;
    if (position != LastValueDigit) {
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
        state.m_nRxIndex = FirstValueDigit;
    } else {
        m_nStdRxValueIndex = 0;
    }
}

void CStdReceiver::EndResponse(int byte) {
    SharedState &state = m_ctx.state;
    IStdPage &page = m_ctx.stdPage;
    state.m_bRxFlash = 1;
    if (byte != kByteCr)
        RaiseRxError(TextFormatError);

    ++state.m_nReceiveCount;
    m_ctx.mainWindow.SetReceiveCounterText("接收计数:" + std::to_string(state.m_nReceiveCount));

    std::string display = page.ReceiveDisplayText();
    if (display.size() > kReceiveDisplayKeptChars)
        display.resize(kReceiveDisplayKeptChars);
    page.SetReceiveDisplayText(display + state.m_strStdRxText + "\r\n");
    state.m_strStdRxText.clear();

    if (state.m_nRxError != 0) {
        // m_nRxError stays set while the box is open: the page's cyclic tick stops on it.
        ShowStdRxError();
        state.m_nRxError = 0;
    } else if (page.IsChecked(StdRadio::Read)) {
        ++state.m_nDataCount; // from "values after the first" to the number of values
        ShowReceivedValues(m_ctx, 1);
    }
    state.ResetReceiveState();
}

void CStdReceiver::RaiseRxError(int code) {
    if (code > m_ctx.state.m_nRxError)
        m_ctx.state.m_nRxError = code;
}

void CStdReceiver::ShowStdRxError() {
    const int code = m_ctx.state.m_nRxError;
    if (code < 0 || code >= static_cast<int>(kRxErrorTexts.size()) || kRxErrorTexts[code] == nullptr)
        return;
    m_ctx.boxes.ShowMessage(MessageOwner::None, kRxErrorTexts[code], "错误!", MessageIcon::Error);
}

void CStdReceiver::ClearPrivateState() {
    m_nRxAddressPhase = 0;
    m_nStdRxValueIndex = 0;
    m_anWeightedDigit.fill(0);
}

void ShowReceivedValues(ProtocolContext &ctx, int page) {
    SharedState &state = ctx.state;
    std::array<std::string, kMaxValues> texts;
    const int count = std::clamp(state.m_nDataCount, 0, kMaxValues);
    for (int i = 0; i < count; ++i) {
        const int v = state.m_anRxValue[i];
        if (v == 0x7FFF) {
            texts[i] = "HHHH";
        } else if (v == 0x8000) {
            texts[i] = "LLLL";
        } else if (v > 0x8000) {
            state.m_anRxValue[i] = 65536 - v;
            texts[i] = "-" + std::to_string(state.m_anRxValue[i]);
        } else {
            texts[i] = std::to_string(v);
        }
    }
    ICommandPage *target = page == 1   ? static_cast<ICommandPage *>(&ctx.stdPage)
                           : page == 2 ? static_cast<ICommandPage *>(&ctx.modbusPage)
                                       : nullptr;
    if (target == nullptr)
        return;
    for (int i = 0; i < kDataFieldsPerPage; ++i)
        target->SetDataText(i, texts[i]);
}
