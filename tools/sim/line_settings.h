// The settings of a serial line as the simulator and the tool set them.
#pragma once

struct LineSettings {
    int baud = 9600;
    char parity = 'E'; // 'N', 'E' or 'O'
    int dataBits = 7;
    int stopBits = 1;

    bool operator==(const LineSettings&) const = default;
};

// Whether a line read back as `line` has the settings `wanted`. A Linux pseudo-terminal holds no parity
// enable nor character size (it always reads back as 8 data bits without parity) but keeps the speed, the
// stop bits and the odd-parity flag: on a line that does not hold them (`holdsFormat` false), `line.parity`
// is 'O' or 'N' from that flag, and the data bits and even parity cannot be told apart from 8 and none.
inline bool SettingsMatch(const LineSettings& wanted, const LineSettings& line, bool holdsFormat) {
    if (holdsFormat)
        return wanted == line;
    return wanted.baud == line.baud && wanted.stopBits == line.stopBits &&
           (wanted.parity == 'O') == (line.parity == 'O');
}
