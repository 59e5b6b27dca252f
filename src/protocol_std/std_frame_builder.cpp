/*
 * Composes one request as hexadecimal text, two digits a byte, with a loop driven by m_nBuildStep
 * in the shared state. Each step reads its page field or takes fixed bytes, appends them to
 * m_strFrame, feeds the bytes the check covers to the running block check and names the next step;
 * a bad field goes to step 0, which reports it. The address and data count also stay in the shared
 * state, where the receiver needs them to judge the response. The free functions at the end hold
 * the check arithmetic and serve requests and responses alike.
 */
#include "protocol_std/std_frame_builder.h"

#include "core/frame_flow.h"
#include "core/hex_text.h"

#include <array>
#include <cstdio>
#include <string>

namespace {

// The steps of the build, in frame order; step 0 reports the field that failed.
enum BuildStep : int {
    kStepFieldError = 0,
    kStepStartCharacter = 1,
    kStepAddress = 2,
    kStepSubAddress = 3,
    kStepCommand = 4,
    kStepDataAddressFirst = 5,
    kStepDataAddressLast = 8,
    kStepDataCount = 9,
    kStepSeparator = 10,
    kStepDataValues = 11,
    kStepTerminator = 12,
    kStepBlockCheck = 13,
    kStepSend = 14,
};

// m_nBuildError: which field failed.
enum BuildError : int {
    kErrorAddress = 1,
    kErrorSubAddress = 2,
    kErrorDataAddress = 3,
    kErrorDataCount = 4,
    kErrorDataValue = 5,
};

// Indexed by m_nBuildError; an error without a text of its own shows the data value text.
constexpr std::array<std::string_view, 6> kFieldErrorTexts = {
    "",
    "仪表地址错误，请重新输入",
    "子地址格式错误，请重新输入",
    "数据地址格式错误，请重新输入",
    "数据项数码错误，请重新输入",
    "数据格式错误，请重新输入",
};

// The count is sent as one decimal digit, so 9 is the largest that keeps the frame layout. It
// counts the values after the first: 9 stands for ten values.
constexpr int kMaxDataCount = 9;
constexpr long long kMaxAddress = 255;
// A data value travels as four hexadecimal digits: its 16 bits, negatives as two's complement.
constexpr long long kMaxDataMagnitude = 65535;

std::string FormatHex(const char* format, unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// ADD and ADD2 keep the same running sum and differ only in BlockCheckDigits, which negates the
// result for ADD2.
bool UsesSumCheck(const IStdPage& page) {
    return page.IsChecked(StdRadio::Add) || page.IsChecked(StdRadio::Add2);
}

// The 16-bit pattern of a data value text, or false when it is not a number that fits in four digits.
bool DataValueBits(const std::string& text, unsigned& bits) {
    if (IsInvalidFieldText(text, FieldKind::SignedDecimal))
        return false;
    const bool negative = text.front() == '-';
    long long magnitude = 0;
    if (!ParseDecimalDigits(std::string_view(text).substr(negative ? 1 : 0), kMaxDataMagnitude, magnitude))
        return false; // a lone '-' or more than 16 bits
    // "-2" gives 65536 - 2 = 65534, sent as fffe. The remainder matters for "-0": 65536 would need
    // five digits, and it becomes 0 instead.
    bits = static_cast<unsigned>(negative ? (65536 - magnitude) % 65536 : magnitude);
    return true;
}

} // namespace

void CStdFrameBuilder::BuildAndSendStdFrame() {
    BeginBuild(m_ctx, m_ctx.stdPage, m_ctx.state.m_strStdRxText);
    // Both texts are members and outlast a build, including one that stopped at a bad field, so
    // they start empty here.
    m_strFrame.clear();
    m_strDataAddressHex.clear();

    for (;;) {
        // Read anew on each pass, since the steps and Fail choose the next one by writing it. The
        // loop ends only through the send step or the default branch, which takes step 0.
        const int step = m_ctx.state.m_nBuildStep;
        switch (step) {
        case kStepStartCharacter:
            AppendStartCharacter();
            break;
        case kStepAddress:
            ReadAddress();
            break;
        case kStepSubAddress:
            ReadSubAddress();
            break;
        case kStepCommand:
            AppendCommand();
            break;
        case kStepDataAddressFirst:
            ReadDataAddress();
            break;
        case kStepDataAddressFirst + 1:
        case kStepDataAddressFirst + 2:
        case kStepDataAddressLast:
            AppendDataAddressByte(step);
            break;
        case kStepDataCount:
            ReadDataCount();
            break;
        case kStepSeparator:
            AppendSeparator();
            break;
        case kStepDataValues:
            ReadDataValues();
            break;
        case kStepTerminator:
            AppendTerminator();
            break;
        case kStepBlockCheck:
            AppendBlockCheck();
            break;
        case kStepSend:
            SendFrame();
            return;
        default:
            ReportFieldError();
            return;
        }
    }
}

// A caller must return right after this, as its remaining lines would move the step on and the
// error would go unreported.
void CStdFrameBuilder::Fail(int error) {
    m_ctx.state.m_nBuildError = error;
    m_ctx.state.m_nBuildStep = kStepFieldError;
}

std::string CStdFrameBuilder::Ascii(std::string_view text) {
    return TextToAsciiHex(text, &m_ctx.boxes);
}

// With XOR a piece must be a single byte, because XorIntoBlockCheck folds in eight bits only;
// longer texts are cut into pairs first.
void CStdFrameBuilder::AppendChecked(const std::string& piece) {
    m_strFrame += piece;
    AccumulateBlockCheck(m_ctx, piece);
}

void CStdFrameBuilder::AppendStartCharacter() {
    const IStdPage& page = m_ctx.stdPage;
    const std::string piece = page.IsChecked(StdRadio::Att) ? "40" : "02";
    m_strFrame += piece;
    // XOR leaves the start character out; so does NON, which checks nothing.
    if (UsesSumCheck(page))
        AccumulateBlockCheck(m_ctx, piece);
    m_ctx.state.m_nBuildStep = kStepAddress;
}

void CStdFrameBuilder::ReadAddress() {
    SharedState& state = m_ctx.state;
    long long address = 0;
    // Two hexadecimal digits have room for 0 to 255; a larger address would reach another instrument.
    if (!ParseDecimalDigits(m_ctx.stdPage.AddressText(), kMaxAddress, address))
        return Fail(kErrorAddress);
    // Address 26 becomes the characters "1a" and then "3161": first is "31", second is "61".
    const std::string hex = Ascii(FormatHex("%02x", static_cast<unsigned>(address)));
    const std::string first = hex.substr(0, 2);
    const std::string second = hex.substr(2, 2);
    m_strFrame += first;
    // CStdReceiver compares the response's two address bytes with these four digits, then clears
    // them.
    state.m_strAddress += first;
    // The exclusive or starts at the first address byte rather than at zero.
    if (m_ctx.stdPage.IsChecked(StdRadio::Xor))
        state.m_strBlockCheck = first;
    else
        AccumulateBlockCheck(m_ctx, first);
    AppendChecked(second);
    state.m_strAddress += second;
    state.m_nBuildStep = kStepSubAddress;
}

void CStdFrameBuilder::ReadSubAddress() {
    // Compared as text, so "01" is refused too. The receiver likewise expects the character '1' in
    // the response.
    if (m_ctx.stdPage.SubAddressText() != "1")
        return Fail(kErrorSubAddress);
    AppendChecked(Ascii("1"));
    m_ctx.state.m_nBuildStep = kStepCommand;
}

void CStdFrameBuilder::AppendCommand() {
    AppendChecked(m_ctx.stdPage.IsChecked(StdRadio::Read) ? "52" : "57");
    m_ctx.state.m_nBuildStep = kStepDataAddressFirst;
}

void CStdFrameBuilder::ReadDataAddress() {
    const std::string text = m_ctx.stdPage.DataAddressText();
    // Exactly four characters are needed, since steps 5 to 8 cut one pair of digits each from the
    // converted text.
    if (text.size() != 4 || IsInvalidFieldText(text, FieldKind::Hexadecimal))
        return Fail(kErrorDataAddress);
    m_strDataAddressHex = Ascii(text);
    // The field is read and checked once; this call does step 5, and steps 6 to 8 go on from the
    // stored text.
    AppendDataAddressByte(kStepDataAddressFirst);
}

// Steps 5 to 8 each append one of the data address's four characters.
void CStdFrameBuilder::AppendDataAddressByte(int step) {
    // For "0100" the stored text is "30313030"; step 6 starts at (6 - 5) * 2 = 2 and takes "31".
    const std::string piece = m_strDataAddressHex.substr((step - kStepDataAddressFirst) * 2, 2);
    AppendChecked(piece);
    m_ctx.state.m_strDataAddress += piece;
    m_ctx.state.m_nBuildStep = step + 1;
}

void CStdFrameBuilder::ReadDataCount() {
    SharedState& state = m_ctx.state;
    const int count = DecimalTextToInt(m_ctx.stdPage.DataCountText());
    if (count < 0 || count > kMaxDataCount)
        return Fail(kErrorDataCount);
    state.m_nDataCount = count;
    AppendChecked(Ascii(std::to_string(count)));
    // A read carries neither separator nor values.
    state.m_nBuildStep = m_ctx.stdPage.IsChecked(StdRadio::Read) ? kStepTerminator : kStepSeparator;
}

void CStdFrameBuilder::AppendSeparator() {
    AppendChecked("2c");
    m_ctx.state.m_nBuildStep = kStepDataValues;
}

void CStdFrameBuilder::ReadDataValues() {
    SharedState& state = m_ctx.state;
    // The bound is inclusive because the count leaves out the first value: a count of 2 sends
    // values 0, 1 and 2.
    for (int i = 0; i <= state.m_nDataCount; ++i) {
        unsigned bits = 0;
        if (!DataValueBits(m_ctx.stdPage.DataText(i), bits))
            return Fail(kErrorDataValue);
        // "-2" has the bits fffe and travels as the four bytes 66 66 66 65.
        const std::string hex = Ascii(FormatHex("%04x", bits));
        for (std::size_t pos = 0; pos < hex.size(); pos += 2)
            AppendChecked(hex.substr(pos, 2));
    }
    state.m_nBuildStep = kStepTerminator;
}

// Unlike the start character, the terminator is covered by XOR as well as by the sums. With NON
// the check step is skipped and CR follows directly.
void CStdFrameBuilder::AppendTerminator() {
    const IStdPage& page = m_ctx.stdPage;
    const std::string piece = page.IsChecked(StdRadio::Att) ? "3A" : "03";
    m_strFrame += piece;
    const bool none = page.IsChecked(StdRadio::Non);
    if (!none)
        AccumulateBlockCheck(m_ctx, piece);
    m_ctx.state.m_nBuildStep = none ? kStepSend : kStepBlockCheck;
}

// The check bytes are not part of what they check.
void CStdFrameBuilder::AppendBlockCheck() {
    // The check byte travels as two characters: a check of "5C" is sent as the bytes 35 43.
    const std::string digits = BlockCheckDigits(m_ctx.stdPage, m_ctx.state);
    if (!digits.empty())
        m_strFrame += Ascii(digits);
    m_ctx.state.m_nBuildStep = kStepSend;
}

void CStdFrameBuilder::SendFrame() {
    m_strFrame += "0d";
    SendBuiltFrame(m_ctx, m_ctx.stdPage, m_strFrame);
}

void CStdFrameBuilder::ReportFieldError() {
    // Keeps the index within kFieldErrorTexts. The call below needs its leading :: because this
    // member hides the free function of the same name.
    int error = m_ctx.state.m_nBuildError;
    if (error < kErrorAddress || error > kErrorDataValue)
        error = kErrorDataValue;
    ::ReportFieldError(m_ctx, m_ctx.stdPage, m_ctx.state.m_bStdCyclic, MessageOwner::StdPage,
                       kFieldErrorTexts[error]);
}

void AccumulateBlockCheck(ProtocolContext& ctx, std::string_view piece) {
    AccumulateBlockCheck(ctx.stdPage, ctx.state, piece);
}

// Takes the state as a parameter so that a response's check can run on a state of its own.
void AccumulateBlockCheck(const IStdPage& page, SharedState& state, std::string_view piece) {
    if (UsesSumCheck(page))
        state.m_nBlockSum += SumHexPairs(piece);
    else if (page.IsChecked(StdRadio::Xor))
        XorIntoBlockCheck(state, piece);
}

std::string BlockCheckDigits(const IStdPage& page, const SharedState& state) {
    if (UsesSumCheck(page)) {
        // A sum of 0x1A7 keeps A7; ADD2 turns that into 59, as A7 + 59 = 100 in hexadecimal.
        const std::string low = FormatHex("%02X", static_cast<unsigned>(state.m_nBlockSum) & 0xFF);
        return page.IsChecked(StdRadio::Add2) ? NegateHexByte(low) : low;
    }
    if (page.IsChecked(StdRadio::Xor))
        return state.m_strBlockCheck;
    // Callers recognise NON by the empty text.
    return {};
}

std::string ResponseBlockCheckDigits(const IStdPage& page, const std::uint8_t* bytes, std::size_t count) {
    // A local state, so checking a response leaves the running check of the current request
    // untouched.
    SharedState running;
    // As in a request: the sums cover the start character, the exclusive or begins after it.
    for (std::size_t i = UsesSumCheck(page) ? 0 : 1; i < count; ++i)
        AccumulateBlockCheck(page, running, FormatHex("%02x", bytes[i]));
    return BlockCheckDigits(page, running);
}

void XorIntoBlockCheck(SharedState& state, std::string_view piece) {
    const std::string a = HexToBitString(state.m_strBlockCheck, 2);
    const std::string b = HexToBitString(piece, 2);
    std::string bits(8, '0');
    // Bit by bit, 31 (00110001) with 61 (01100001) gives 01010000, which is 50.
    for (std::size_t i = 0; i < bits.size(); ++i) {
        // A missing bit (an empty running check) counts as 0.
        const char x = i < a.size() ? a[i] : '0';
        const char y = i < b.size() ? b[i] : '0';
        bits[i] = x != y ? '1' : '0';
    }
    state.m_strBlockCheck = BitStringToHex(bits, 8);
}

// Inverts the bits and adds one: A7 is 10100111, inverted 01011000, plus one 01011001, which is
// 59. For 00 the carry runs through all eight bits and the result is 00 again.
std::string NegateHexByte(std::string_view digits) {
    std::string bits = HexToBitString(digits, 2);
    for (char& bit : bits)
        bit = bit == '1' ? '0' : '1';
    // Adding one; a carry out of the top bit is dropped.
    for (auto it = bits.rbegin(); it != bits.rend(); ++it) {
        // Going from the lowest bit up, each 1 becomes 0 and passes the carry on; the first 0
        // takes it and ends the addition.
        if (*it == '0') {
            *it = '1';
            break;
        }
        *it = '0';
    }
    return BitStringToHex(bits, 8);
}
