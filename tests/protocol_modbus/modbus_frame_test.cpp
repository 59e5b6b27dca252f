#include "protocol_modbus/modbus_frame.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// A read of one register at 0000 from instrument 1, and the exception response "illegal data address".
const Bytes kRead = {0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A};
const Bytes kException02 = {0x01, 0x83, 0x02, 0xC0, 0xF1};

TEST(ModbusFrame, CrcIsRightOnlyWhereItStandsLowByteFirst) {
    EXPECT_TRUE(ModbusCrcRight(kRead));
    EXPECT_TRUE(ModbusCrcRight(kException02));
    Bytes swapped = kRead;
    std::swap(swapped[6], swapped[7]);
    EXPECT_FALSE(ModbusCrcRight(swapped));
    Bytes changed = kRead;
    changed[5] = 0x02;
    EXPECT_FALSE(ModbusCrcRight(changed));
    // Too short to carry a CRC after any byte.
    EXPECT_FALSE(ModbusCrcRight(Bytes{0xFF, 0xFF}));
    EXPECT_FALSE(ModbusCrcRight(Bytes{}));
}

TEST(ModbusFrame, ExceptionCodeOnlyForTheRequestsFunctionWithTheExceptionBit) {
    EXPECT_EQ(ModbusExceptionCode(kRead, kException02), 2);
    const Bytes writeOne = {0x01, kModbusWriteRegister, 0x01, 0x00, 0x00, 0x05};
    EXPECT_EQ(ModbusExceptionCode(writeOne, Bytes{0x01, 0x86, 0x03}), 3);
    // Another function's exception, a normal response and one too short to hold the code are none.
    EXPECT_FALSE(ModbusExceptionCode(writeOne, kException02));
    EXPECT_FALSE(ModbusExceptionCode(kRead, Bytes{0x01, 0x03, 0x02, 0x01, 0xF4}));
    EXPECT_FALSE(ModbusExceptionCode(kRead, Bytes{0x01, 0x83}));
    EXPECT_FALSE(ModbusExceptionCode(Bytes{0x01}, kException02));
}

TEST(ModbusFrame, RequestAddressAndFunction) {
    EXPECT_EQ(ModbusRequestAddress(Bytes{0x11, 0x03}), 0x11);
    EXPECT_EQ(ModbusRequestAddress(Bytes{}), -1);
    EXPECT_TRUE(IsModbusReadRequest(kRead));
    EXPECT_FALSE(IsModbusReadRequest(Bytes{0x01, kModbusWriteRegisters}));
    EXPECT_FALSE(IsModbusReadRequest(Bytes{0x01}));
}

} // namespace
