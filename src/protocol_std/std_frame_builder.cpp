#include "protocol_std/std_frame_builder.h"

#include "core/hex_text.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

namespace {

// The steps of the build, in frame order; step 0 reports the field that failed.
enum BuildStep : int {
    Error = 0,
    StartCharacter = 1,
    InstrumentAddress = 2,
    SubAddress = 3,
    Command = 4,
    DataAddressFirst = 5,
    DataAddressLast = 8,
    DataCount = 9,
    Separator = 10,
    DataValues = 11,
    Terminator = 12,
    BlockCheck = 13,
    End = 14,
};

// m_nBuildError: which field failed.
enum BuildError : int {
    AddressError = 1,
    SubAddressError = 2,
    DataAddressError = 3,
    DataCountError = 4,
    DataValueError = 5,
};

// Indexed by BuildError - 1; an unknown error shows the data value text.
constexpr std::array<const char *, 5> kBuildErrorTexts = {
    "仪表地址错误，请重新输入",   "子地址格式错误，请重新输入", "数据地址格式错误，请重新输入",
    "数据项数码错误，请重新输入", "数据格式错误，请重新输入",
};

constexpr int kReceiveDisplayMaxLines = 14;
constexpr std::size_t kFrameBufferSize = 100;
constexpr int kMaxDataCount = 9;
constexpr long long kMaxAddress = 255;
// A data value travels as four hexadecimal digits: its 16 bits, negatives as two's complement.
constexpr long long kMaxDataMagnitude = 65535;

std::string FormatHex(const char *format, unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

bool UsesSumCheck(const IStdPage &page) {
    return page.IsChecked(StdRadio::Add) || page.IsChecked(StdRadio::Add2);
}

// The 16-bit pattern of a data value text, or false when it is not a number that fits in four digits.
bool DataValueBits(const std::string &text, unsigned &bits) {
    if (IsInvalidFieldText(text, FieldKind::SignedDecimal))
        return false;
    const bool negative = text.front() == '-';
    long long magnitude = 0;
    if (!ParseDecimalDigits(std::string_view(text).substr(negative ? 1 : 0), kMaxDataMagnitude, magnitude))
        return false; // a lone '-' or more than 16 bits
    bits = static_cast<unsigned>(negative ? (65536 - magnitude) % 65536 : magnitude);
    return true;
}

class StdFrameBuild {
public:
    explicit StdFrameBuild(ProtocolContext &ctx) : m_ctx(ctx), m_state(ctx.state), m_page(ctx.stdPage) {}

    void Run() {
        while (true) {
            const int step = m_state.m_nBuildStep;
            RunStep(step);
            if (step <= Error || step >= End)
                return;
        }
    }

private:
    void RunStep(int step) {
        switch (step) {
        case StartCharacter: {
            const std::string piece = m_page.IsChecked(StdRadio::Att) ? "40" : "02";
            m_frame += piece;
            // XOR leaves the start character out; so does NON, which checks nothing.
            if (UsesSumCheck(m_page))
                AccumulateBlockCheck(m_ctx, piece);
            m_state.m_nBuildStep = InstrumentAddress;
            break;
        }
        case InstrumentAddress: {
            long long address = 0;
            // Two hexadecimal digits have room for 0 to 255; a larger address would reach another
            // instrument.
            if (!ParseDecimalDigits(m_page.AddressText(), kMaxAddress, address))
                return Fail(AddressError);
            const std::string hex = Ascii(FormatHex("%02x", static_cast<unsigned>(address)));
            const std::string first = hex.substr(0, 2);
            const std::string second = hex.substr(2, 2);
            m_frame += first;
            m_state.m_strAddress += first;
            // The exclusive or starts at the first address byte rather than at zero.
            if (m_page.IsChecked(StdRadio::Xor))
                m_state.m_strBlockCheck = first;
            else
                AccumulateBlockCheck(m_ctx, first);
            AppendPiece(second);
            m_state.m_strAddress += second;
            m_state.m_nBuildStep = SubAddress;
            break;
        }
        case SubAddress:
            if (m_page.SubAddressText() != "1")
                return Fail(SubAddressError);
            AppendPiece(Ascii("1"));
            m_state.m_nBuildStep = Command;
            break;
        case Command:
            AppendPiece(m_page.IsChecked(StdRadio::Read) ? "52" : "57");
            m_state.m_nBuildStep = DataAddressFirst;
            break;
        case DataAddressFirst: {
            const std::string text = m_page.DataAddressText();
            if (text.size() != 4 || IsInvalidFieldText(text, FieldKind::Hexadecimal))
                return Fail(DataAddressError);
            m_dataAddressHex = Ascii(text);
            [[fallthrough]];
        }
        case DataAddressFirst + 1:
        case DataAddressFirst + 2:
        case DataAddressLast: {
            const std::string piece = m_dataAddressHex.substr((step - DataAddressFirst) * 2, 2);
            AppendPiece(piece);
            m_state.m_strDataAddress += piece;
            m_state.m_nBuildStep = step + 1;
            break;
        }
        case DataCount: {
            const int count = DecimalTextToInt(m_page.DataCountText());
            if (count < 0 || count > kMaxDataCount)
                return Fail(DataCountError);
            m_state.m_nDataCount = count;
            AppendPiece(Ascii(std::to_string(count)));
            // A read carries neither separator nor values.
            m_state.m_nBuildStep = m_page.IsChecked(StdRadio::Read) ? Terminator : Separator;
            break;
        }
        case Separator:
            AppendPiece("2c");
            m_state.m_nBuildStep = DataValues;
            break;
        case DataValues:
            for (int i = 0; i <= m_state.m_nDataCount; ++i) {
                unsigned bits = 0;
                if (!DataValueBits(m_page.DataText(i), bits))
                    return Fail(DataValueError);
                const std::string hex = Ascii(FormatHex("%04x", bits));
                for (std::size_t pos = 0; pos < hex.size(); pos += 2)
                    AppendPiece(hex.substr(pos, 2));
            }
            m_state.m_nBuildStep = Terminator;
            break;
        case Terminator: {
            const std::string piece = m_page.IsChecked(StdRadio::Att) ? "3A" : "03";
            m_frame += piece;
            const bool none = m_page.IsChecked(StdRadio::Non);
            if (!none)
                AccumulateBlockCheck(m_ctx, piece);
            m_state.m_nBuildStep = none ? End : BlockCheck;
            break;
        }
        case BlockCheck:
            // The check bytes are not part of what they check.
            m_frame += BlockCheckPieces();
            m_state.m_nBuildStep = End;
            break;
        case End:
            m_frame += "0d";
            Complete();
            break;
        default:
            ReportError();
            break;
        }
    }

    std::string Ascii(std::string_view text) { return TextToAsciiHex(text, &m_ctx.boxes); }

    void AppendPiece(const std::string &piece) {
        m_frame += piece;
        AccumulateBlockCheck(m_ctx, piece);
    }

    void Fail(int error) {
        m_state.m_nBuildError = error;
        m_state.m_nBuildStep = Error;
    }

    std::string BlockCheckPieces() {
        if (UsesSumCheck(m_page)) {
            const std::string low = FormatHex("%02X", static_cast<unsigned>(m_state.m_nBlockSum) & 0xFF);
            return Ascii(m_page.IsChecked(StdRadio::Add2) ? NegateHexByte(low) : low);
        }
        if (m_page.IsChecked(StdRadio::Xor))
            return Ascii(m_state.m_strBlockCheck);
        return {};
    }

    void Complete() {
        IMainIndicators &main = m_ctx.mainWindow;
        if (!m_state.m_bPortOpen) {
            main.SetSendIndicatorLit(false);
            return;
        }
        main.SetSendIndicatorLit(true);
        std::uint8_t buffer[kFrameBufferSize];
        const int count = HexTextToBytes(m_frame, buffer, sizeof buffer);
        m_ctx.port.WriteBytes(buffer, static_cast<std::uint32_t>(count));
        m_page.SetSendDisplayText(HexPairsWithBlanks(m_frame));
        ++m_state.m_nSendCount;
        main.SetSendCounterText("发送计数:" + std::to_string(m_state.m_nSendCount));
    }

    void ReportError() {
        // Stopped before the message, so that no tick sends while it is open.
        if (m_page.IsCyclicChecked()) {
            m_page.UncheckCyclic();
            m_page.SetSendButtonCaption("发 送");
            m_state.m_bStdCyclic = false;
            m_page.StopCyclicTimer();
        }
        int error = m_state.m_nBuildError;
        if (error < AddressError || error > DataValueError)
            error = DataValueError;
        const char *text = kBuildErrorTexts[error - 1];
        m_ctx.boxes.ShowMessage(MessageOwner::StdPage, text, "错误提示", MessageIcon::Information);
        m_state.ResetReceiveState();
    }

    ProtocolContext &m_ctx;
    SharedState &m_state;
    IStdPage &m_page;
    std::string m_frame;
    std::string m_dataAddressHex;
};

} // namespace

void BuildAndSendStdFrame(ProtocolContext &ctx) {
    if (ctx.stdPage.ReceiveDisplayLineCount() > kReceiveDisplayMaxLines) {
        ctx.stdPage.SetReceiveDisplayText("");
        ctx.state.m_strStdRxText.clear();
    }
    // Also abandons a response still arriving from an earlier frame.
    ctx.state.ResetReceiveState();
    StdFrameBuild(ctx).Run();
}

void AccumulateBlockCheck(ProtocolContext &ctx, std::string_view piece) {
    const IStdPage &page = ctx.stdPage;
    if (UsesSumCheck(page))
        ctx.state.m_nBlockSum += SumHexPairs(piece);
    else if (page.IsChecked(StdRadio::Xor))
        XorIntoBlockCheck(ctx.state, piece);
}

void XorIntoBlockCheck(SharedState &state, std::string_view piece) {
    const std::string a = HexToBitString(state.m_strBlockCheck, 2);
    const std::string b = HexToBitString(piece, 2);
    std::string bits(8, '0');
    for (std::size_t i = 0; i < bits.size(); ++i) {
        // A missing bit (an empty running check) counts as 0.
        const char x = i < a.size() ? a[i] : '0';
        const char y = i < b.size() ? b[i] : '0';
        bits[i] = x != y ? '1' : '0';
    }
    state.m_strBlockCheck = BitStringToHex(bits, 8);
}

std::string NegateHexByte(std::string_view digits) {
    std::string bits = HexToBitString(digits, 2);
    for (char &bit : bits)
        bit = bit == '1' ? '0' : '1';
    // Adding one; a carry out of the top bit is dropped.
    for (auto it = bits.rbegin(); it != bits.rend(); ++it) {
        if (*it == '0') {
            *it = '1';
            break;
        }
        *it = '0';
    }
    return BitStringToHex(bits, 8);
}
