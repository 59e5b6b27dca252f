/*
 * Turns a byte stream into frames and each frame into the bytes of a response. The assembler does
 * the cutting; Respond then checks the framing, block check and instrument address, and a failure
 * there means silence. After that it always answers, with code 0 or an error code chosen by the
 * fault, the format test or the two Judge methods. Note and values are reset for each request, so
 * they must be read before the next one.
 */
#include "sim/std_responder.h"

#include <cstdio>

namespace {

// The value of `digits` hexadecimal characters starting at `at`; -1 when one of them is not a digit.
long HexField(const Bytes& bytes, std::size_t at, std::size_t digits) {
    // A field that runs past the end gives -1 too, so callers may pass short input.
    if (at + digits > bytes.size())
        return -1;
    long value = 0;
    for (std::size_t i = at; i < at + digits; ++i) {
        const int digit = HexDigit(bytes[i]);
        if (digit < 0)
            return -1;
        value = value * 16 + digit;
    }
    return value;
}

void AppendHex(Bytes& out, unsigned value, int digits) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    // Highest digit first: 500 with four digits uses shifts 12, 8, 4 and 0 and gives "01F4".
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
        out.push_back(static_cast<std::uint8_t>(kDigits[(value >> shift) & 0xF]));
}

// The format must take exactly one long; text beyond 79 characters is cut.
std::string Note(const char* format, long value) {
    char text[80];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

} // namespace

// For the bytes 02 30 31 03 the sum is 66, so ADD gives 66, ADD2 gives 9A and XOR, which leaves
// out the 02, gives 02 (all hexadecimal).
std::uint8_t ComputeBlockCheck(BlockCheckKind kind, const Bytes& frameThroughTerminator) {
    unsigned sum = 0;
    std::uint8_t exclusive = 0;
    for (std::size_t i = 0; i < frameThroughTerminator.size(); ++i) {
        sum += frameThroughTerminator[i];
        if (i > 0)
            exclusive ^= frameThroughTerminator[i];
    }
    switch (kind) {
    case BlockCheckKind::Add:
        return static_cast<std::uint8_t>(sum);
    case BlockCheckKind::Add2:
        // A sum whose low byte is 00 gives 100 hexadecimal, which the cast brings back to 00.
        return static_cast<std::uint8_t>(0x100 - (sum & 0xFF));
    case BlockCheckKind::Xor:
        return exclusive;
    case BlockCheckKind::None:
        break;
    }
    return 0;
}

std::optional<Bytes> CStdFrameAssembler::Push(std::uint8_t byte) {
    if (byte == kStx || byte == kAtt) {
        m_frame.assign(1, byte);
        return std::nullopt;
    }
    // Outside a request everything up to the next start character is dropped.
    if (m_frame.empty())
        return std::nullopt;
    m_frame.push_back(byte);
    if (byte == kCr) {
        Bytes frame;
        // The swap leaves the buffer empty, which is the state of waiting for a start character.
        frame.swap(m_frame);
        return frame;
    }
    if (m_frame.size() > kMaxFrame)
        m_frame.clear();
    return std::nullopt;
}

std::optional<Bytes> CStdResponder::Respond(const Bytes& request) {
    m_strNote.clear();
    m_lastValues.clear();
    const std::size_t n = request.size();
    if (n < 2 || request.back() != kCr || (request[0] != kStx && request[0] != kAtt)) {
        m_strNote = "not a request";
        return std::nullopt;
    }
    const std::uint8_t start = request[0];
    const std::uint8_t terminator = start == kStx ? kEtx : kAttTerminator;

    // The check characters are hexadecimal digits, never a terminator, so the terminator's place tells
    // whether the request carries a check.
    std::size_t terminatorAt = 0;
    BlockCheckKind kind = BlockCheckKind::None;
    // The frame ends either in terminator and CR, or in terminator, two check digits and CR. The
    // start character differs from its terminator, so a match is never at index 0.
    if (request[n - 2] == terminator) {
        terminatorAt = n - 2;
    } else if (n >= 4 && request[n - 4] == terminator) {
        terminatorAt = n - 4;
        const long received = HexField(request, n - 3, 2);
        const Bytes covered(request.begin(), request.begin() + static_cast<long>(n - 3));
        bool matched = false;
        for (BlockCheckKind candidate : {BlockCheckKind::Add, BlockCheckKind::Add2, BlockCheckKind::Xor}) {
            // Malformed check digits read as -1, which no check byte can equal. The first kind
            // that matches is also used for the response.
            if (ComputeBlockCheck(candidate, covered) == received) {
                kind = candidate;
                matched = true;
                break;
            }
        }
        if (!matched) {
            m_strNote = "no answer: the block check matches none of ADD, ADD2 and XOR";
            return std::nullopt;
        }
    } else {
        m_strNote = "no answer: no terminator where one belongs";
        return std::nullopt;
    }

    // Without start character and terminator the offsets are fixed: instrument address 0-1, sub
    // address 2, command 3, data address 4-7, count 8.
    const Bytes body(request.begin() + 1, request.begin() + static_cast<long>(terminatorAt));
    const long address = HexField(body, 0, 2);
    // Four characters are the minimum because the command at index 3 is read before the full
    // length is tested.
    if (body.size() < 4 || address < 0) {
        m_strNote = "no answer: no instrument address";
        return std::nullopt;
    }
    if (address != m_nAddress) {
        m_strNote = Note("no answer: for instrument address %ld", address);
        return std::nullopt;
    }

    const std::uint8_t command = body[3];
    std::vector<std::uint16_t> values;
    int code = 0;
    if (m_fault.kind == FaultKind::ResponseCode) {
        code = m_fault.value;
        // The length test must stand before the reads of index 8.
        m_strNote = Note("fault: response code %02lX, the request is not carried out", code);
    } else if (body[2] != '1' || (command != 'R' && command != 'W') || body.size() < 9 ||
               HexField(body, 4, 4) < 0 || body[8] < '0' || body[8] > '9') {
        code = kCodeTextFormat;
        m_strNote = "code 07: the sub address, command, data address or count is malformed";
    } else {
        const auto dataAddress = static_cast<std::uint16_t>(HexField(body, 4, 4));
        // The digit is one less than the number of values: '0' means one, '9' means ten. With the
        // default registers, "011R01000" sent to instrument 1 is answered "011R00,01F4".
        const int count = body[8] - '0';
        code = command == 'R' ? JudgeRead(body, dataAddress, count, values)
                              : JudgeWrite(body, dataAddress, count);
    }

    Bytes response;
    response.reserve(64); // room for the longest response; also spares GCC a false -Warray-bounds
    response.push_back(start);
    // Address FF wraps to 00; without this fault the request's own two characters are echoed,
    // letter case included.
    if (m_fault.kind == FaultKind::OtherAddress)
        AppendHex(response, static_cast<unsigned>(address + 1) & 0xFF, 2);
    else
        response.insert(response.end(), body.begin(), body.begin() + 2);
    response.push_back('1');
    response.push_back(command);
    AppendHex(response, static_cast<unsigned>(code), 2);
    if (code == 0 && command == 'R') {
        m_lastValues = values;
        response.push_back(',');
        for (std::uint16_t value : values)
            AppendHex(response, value, 4);
    }
    response.push_back(terminator);
    if (kind != BlockCheckKind::None) {
        std::uint8_t check = ComputeBlockCheck(kind, response);
        // Raised after the computation, so the check is wrong by one; FF wraps to 00.
        if (m_fault.kind == FaultKind::BadCheck)
            ++check;
        AppendHex(response, check, 2);
    }
    response.push_back(kCr);
    ApplyLengthFault(m_fault, response);
    return response;
}

int CStdResponder::JudgeRead(const Bytes& body, std::uint16_t dataAddress, int count,
                             std::vector<std::uint16_t>& values) {
    if (body.size() != 9) {
        m_strNote = "code 07: a read carries nothing after its count";
        return kCodeTextFormat;
    }
    values.clear();
    for (int i = 0; i <= count; ++i) {
        const auto found = m_registers.find(static_cast<std::uint16_t>(dataAddress + i));
        // The lookup address wraps from FFFF to 0000, so the unwrapped sum is tested as well;
        // otherwise a read past the end would return register 0000.
        if (dataAddress + i > 0xFFFF || found == m_registers.end()) {
            m_strNote = Note("code 08: data address %04lX is not mapped", dataAddress + i);
            return kCodeDataAddress;
        }
        values.push_back(found->second);
    }
    return 0;
}

int CStdResponder::JudgeWrite(const Bytes& body, std::uint16_t dataAddress, int count) {
    const std::size_t valuesAt = 10;
    // Count digit 1 means two values, so 10 + 8 = 18 characters. The length is tested first, which
    // makes index 9 readable.
    if (body.size() != valuesAt + 4 * static_cast<std::size_t>(count + 1) || body[9] != ',') {
        m_strNote = "code 07: a write needs a separator and four digits for each value";
        return kCodeTextFormat;
    }
    std::vector<std::uint16_t> values;
    for (int i = 0; i <= count; ++i) {
        // Values are judged in order, and the first one that fails decides the code: its digits,
        // then its mapping, then write permission.
        const long value = HexField(body, valuesAt + 4 * static_cast<std::size_t>(i), 4);
        if (value < 0) {
            m_strNote = Note("code 07: value %ld is not four hexadecimal digits", i);
            return kCodeTextFormat;
        }
        if (dataAddress + i > 0xFFFF || !m_registers.contains(static_cast<std::uint16_t>(dataAddress + i))) {
            m_strNote = Note("code 08: data address %04lX is not mapped", dataAddress + i);
            return kCodeDataAddress;
        }
        if (IsReadOnlyRegister(static_cast<std::uint16_t>(dataAddress + i))) {
            m_strNote = Note("code 09: data address %04lX is read-only", dataAddress + i);
            return kCodeWriteData;
        }
        values.push_back(static_cast<std::uint16_t>(value));
    }
    // Nothing is written unless every value can be: a controller refuses a write as a whole.
    for (int i = 0; i <= count; ++i)
        m_registers[static_cast<std::uint16_t>(dataAddress + i)] = values[static_cast<std::size_t>(i)];
    return 0;
}
