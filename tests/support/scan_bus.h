// A line with several instruments for the instrument scan's tests, and the scan's choice that covers them
// within a few seconds: a Modbus RTU instrument at the highest address, one at 2 stop bits, a standard one
// at 7 data bits with odd parity, and a Modbus RTU one whose answers carry a wrong CRC.
//
// A Linux pseudo-terminal keeps the speed, the stop bits and odd parity, but neither the data bits nor
// whether parity is on; the simulator's instruments can only compare what it keeps. So no two instruments
// here, and no instrument and a setting tried before its own, differ only in those.
#pragma once

#include <QString>
#include <QStringList>

#include <set>

inline QStringList ScanBusArguments() {
    return {"--instrument", "modbus:247:9600:N:8:1", "--instrument", "modbus:245:19200:N:8:2",
            "--instrument", "std:3:4800:O:7:1",      "--instrument", "modbus:246:9600:O:8:1:bad-check"};
}

// kestravon_run's options for the scan; the window's controls are set to the same.
inline QStringList ScanBusChoice() {
    return {"--baud", "4800,9600,19200", "--parity", "N,O", "--data-bits", "7,8", "--stop-bits", "1,2",
            "--std-addresses", "2-4", "--modbus-addresses", "245-247",
            // Generous for a simulator on a loaded machine; an absent address costs this much.
            "--turnaround", "80"};
}

// The finds, as the CSV file gives them without their times (the code column is empty).
inline std::set<QString> ScanBusFinds() {
    return {"standard,3,4800,O,7,1,good,,", "modbus-rtu,245,19200,N,8,2,good,,",
            "modbus-rtu,247,9600,N,8,1,good,,", "modbus-rtu,246,9600,O,8,1,check-wrong,,"};
}
