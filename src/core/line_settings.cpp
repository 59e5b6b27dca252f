/*
 * Works out how long characters take on a line with the given settings and puts those settings
 * into words. Both time methods build on the bit count of one character, so a change there shifts
 * the two together.
 */
#include "core/line_settings.h"

#include "core/exchange_record.h"

namespace {

constexpr std::int64_t kTenthsMsPerBitSecond = 100; // 1000 ms a second, ten tenths a character

} // namespace

const char* LineProtocolTitle(LineProtocol protocol) {
    return protocol == LineProtocol::Std ? "KESTRAVON Standard" : "Modbus RTU";
}

const char* ParityName(char parity) {
    return parity == 'N' ? "NONE" : parity == 'O' ? "ODD" : "EVEN";
}

int LineSettings::BitsPerCharacter() const {
    return 1 + static_cast<int>(dataBits) + (parity == 'N' ? 0 : 1) + static_cast<int>(stopBits);
}

// Multiplies before dividing, so that the division loses less than one millisecond. With the
// default settings (10 bits, 9600 baud), 35 tenths give 35000 / 9600, which is 3 here and 4
// rounded up. The baud rate must not be 0.
std::int64_t LineSettings::CharacterTenthsMs(std::int64_t tenths) const {
    return kTenthsMsPerBitSecond * tenths * BitsPerCharacter() / baud;
}

std::int64_t LineSettings::CharacterTenthsMsRoundedUp(std::int64_t tenths) const {
    return (kTenthsMsPerBitSecond * tenths * BitsPerCharacter() + baud - 1) / baud;
}

std::string LineSettings::Text() const {
    const char* parityName = parity == 'N' ? "no" : parity == 'O' ? "odd" : "even";
    return std::to_string(baud) + " baud, " + parityName + " parity, " + std::to_string(dataBits) +
           " data bits, " + std::to_string(stopBits) + (stopBits == 1 ? " stop bit" : " stop bits");
}

std::string LineSettings::RecordText() const {
    std::string text = std::to_string(baud);
    text += ',';
    text += parity;
    text += ',' + std::to_string(dataBits) + ',' + std::to_string(stopBits) + ' ';
    text += protocol == LineProtocol::Modbus ? kRecordProtocolModbus : kRecordProtocolStd;
    return text;
}
