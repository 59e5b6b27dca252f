// The Win32 layer's line settings without a device: a value the program does not offer is refused before
// the system is asked, as on POSIX, and every offered speed reaches the DCB.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "serial/baud_rates.h"
#include "serial/serial_platform.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

DCB AsDcb(const serial_platform::NativeLineSettings& settings) {
    DCB dcb;
    std::memcpy(&dcb, settings.storage, sizeof dcb);
    return dcb;
}

TEST(Win32LineSettings, ValuesTheProgramDoesNotOfferAreRefused) {
    // 57600 and 1200 are speeds Windows knows but the program does not offer.
    const serial_platform::LineSettings refused[] = {
        {57600, 'N', 8, 1}, {1200, 'E', 7, 1}, {9600, 'X', 7, 1}, {9600, 'E', 6, 1}, {9600, 'E', 7, 3}};
    for (const auto& line : refused) {
        serial_platform::NativeLineSettings settings{};
        EXPECT_EQ(serial_platform::BuildLineSettings(settings, line), ERROR_INVALID_PARAMETER)
            << line.baud << line.parity << line.dataBits << line.stopBits;
    }
}

TEST(Win32LineSettings, EveryOfferedSpeedReachesTheDcb) {
    for (const unsigned baud : kBaudRates) {
        serial_platform::NativeLineSettings settings{};
        DCB dcb = AsDcb(settings);
        dcb.DCBlength = sizeof dcb;
        std::memcpy(settings.storage, &dcb, sizeof dcb);
        ASSERT_EQ(serial_platform::BuildLineSettings(settings, {baud, 'E', 7, 1}), 0) << baud;
        EXPECT_EQ(AsDcb(settings).BaudRate, baud);
        EXPECT_EQ(AsDcb(settings).Parity, EVENPARITY);
        EXPECT_EQ(AsDcb(settings).ByteSize, 7);
    }
}

} // namespace
