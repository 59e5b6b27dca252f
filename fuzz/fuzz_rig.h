// What the fuzz targets share: the pages, the main window, the boxes and the port as fakes around one
// SharedState; field texts and radio buttons drawn from the input; the byte hand-over of the port page;
// and the check that ends the run when a rule of the protocol code is broken.
//
// Choices are taken from the end of the input and the received bytes from its front, so that a seed reads
// as the response it carries followed by a short tail of choices (see make_seeds.py).
#pragma once

#include "core/hex_text.h"
#include "core/protocol_context.h"
#include "core/shared_state.h"
#include "protocol_modbus/modbus_frame_builder.h"
#include "protocol_std/std_frame_builder.h"
#include "support/fakes.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <string>

// A broken rule is a finding like a crash: trap at once, so that libFuzzer keeps the input.
#define FUZZ_REQUIRE(condition)                                                                              \
    do {                                                                                                     \
        if (!(condition)) {                                                                                  \
            std::fprintf(stderr, "rule broken: %s (%s:%d)\n", #condition, __FILE__, __LINE__);               \
            __builtin_trap();                                                                                \
        }                                                                                                    \
    } while (0)

struct FuzzRig {
    FuzzRig() { state.m_bPortOpen = true; }

    SharedState state;
    FakeStdPage stdPage;
    FakeModbusPage modbusPage;
    FakeMainIndicators mainWindow;
    FakeMessageBoxService boxes;
    FakeByteSink port;
    ProtocolContext ctx{state, stdPage, modbusPage, mainWindow, boxes, port};
};

// The kinds of text that FieldText draws. Each choice is one statement, in a fixed order, so that
// make_seeds.py can write a tail that gives a wanted text.
enum FieldTextKind : int {
    kAnyText = 0,      // anything, non-ASCII and control characters included
    kSignedNumber = 1, // -70000 to 70000: both sides of the 16-bit range
    kEmpty = 2,
    kFourHexDigits = 3,
    kLongDigits = 4, // far beyond any integer type
    kSmallNumber = 5,
    kLastFieldTextKind = kSmallNumber,
};

inline std::string FieldText(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange<int>(0, kLastFieldTextKind)) {
    case kAnyText:
        return in.ConsumeRandomLengthString(40);
    case kSignedNumber:
        return std::to_string(in.ConsumeIntegralInRange<int>(-70000, 70000));
    case kEmpty:
        return {};
    case kFourHexDigits: {
        const unsigned value = in.ConsumeIntegral<std::uint16_t>();
        const bool upper = in.ConsumeBool();
        char text[8];
        std::snprintf(text, sizeof text, upper ? "%04X" : "%04x", value);
        return text;
    }
    case kLongDigits: {
        const int length = in.ConsumeIntegralInRange<int>(5, 300);
        const char digit = static_cast<char>('0' + in.ConsumeIntegralInRange<int>(0, 9));
        return std::string(static_cast<std::size_t>(length), digit);
    }
    default:
        return std::to_string(in.ConsumeIntegralInRange<int>(0, 255));
    }
}

// One radio button of each group, or none of it; the page offers no state outside these.
inline void PickStdRadioGroups(FuzzedDataProvider& in, FakeStdPage& page) {
    page.checked.clear();
    const int start = in.ConsumeIntegralInRange<int>(0, 2);
    const int command = in.ConsumeIntegralInRange<int>(0, 2);
    const int check = in.ConsumeIntegralInRange<int>(0, 4);
    const StdRadio starts[] = {StdRadio::Stx, StdRadio::Att};
    const StdRadio commands[] = {StdRadio::Read, StdRadio::Write};
    const StdRadio checks[] = {StdRadio::Add, StdRadio::Add2, StdRadio::Xor, StdRadio::Non};
    if (start < 2)
        page.checked[starts[start]] = true;
    if (command < 2)
        page.checked[commands[command]] = true;
    if (check < 4)
        page.checked[checks[check]] = true;
}

// Any combination of the eight radio buttons: the receivers read them as they are when a byte arrives.
inline void PickAnyStdRadios(FuzzedDataProvider& in, FakeStdPage& page) {
    const unsigned bits = in.ConsumeIntegral<std::uint8_t>();
    const StdRadio all[] = {StdRadio::Stx, StdRadio::Att,  StdRadio::Read, StdRadio::Write,
                            StdRadio::Add, StdRadio::Add2, StdRadio::Xor,  StdRadio::Non};
    for (int i = 0; i < 8; ++i)
        page.checked[all[i]] = ((bits >> i) & 1) != 0;
}

inline void FillStdFields(FuzzedDataProvider& in, FakeStdPage& page) {
    page.address = FieldText(in);
    page.subAddress = in.ConsumeBool() ? "1" : FieldText(in);
    page.dataAddress = FieldText(in);
    page.dataCount = FieldText(in);
    for (std::string& value : page.data)
        value = FieldText(in);
}

inline void FillModbusFields(FuzzedDataProvider& in, FakeModbusPage& page) {
    page.address = FieldText(in);
    const char* const functions[] = {"03", "06", "10"};
    const int function = in.ConsumeIntegralInRange<int>(0, 3);
    page.function = function < 3 ? functions[function] : FieldText(in);
    page.dataAddress = FieldText(in);
    page.dataCount = FieldText(in);
    // Mostly the byte count that belongs to the data count, so that function 10 gets past it.
    page.byteCount =
        in.ConsumeBool() ? std::to_string(2LL * DecimalTextToInt(page.dataCount)) : FieldText(in);
    for (std::string& value : page.data)
        value = FieldText(in);
}

// The request that a response follows: none, a standard one or a Modbus one. Both leave their bookkeeping
// in the one SharedState, and the port page may route the response to either receiver.
enum RequestKind : int { kNoRequest = 0, kStdRequest = 1, kModbusRequest = 2 };

inline void BuildRandomRequest(FuzzedDataProvider& in, FuzzRig& rig) {
    switch (in.ConsumeIntegralInRange<int>(kNoRequest, kModbusRequest)) {
    case kStdRequest:
        PickStdRadioGroups(in, rig.stdPage);
        FillStdFields(in, rig.stdPage);
        CStdFrameBuilder(rig.ctx).BuildAndSendStdFrame();
        break;
    case kModbusRequest: {
        FillModbusFields(in, rig.modbusPage);
        CModbusFrameBuilder builder(rig.ctx);
        builder.BuildAndSendModbusFrame();
        break;
    }
    default:
        break;
    }
}

// The byte as the port page hands it over: the position first, then the display text, then the byte.
inline std::string ByteText(std::uint8_t byte) {
    char text[3];
    std::snprintf(text, sizeof text, "%02x", byte);
    return text;
}

// What a data field may show after a response: nothing, HHHH, LLLL, or a 16-bit value as the receivers
// turn it into a signed number (above 8000 hexadecimal as negative).
inline bool IsShownValue(const std::string& text) {
    if (text.empty() || text == "HHHH" || text == "LLLL")
        return true;
    if (IsInvalidFieldText(text, FieldKind::SignedDecimal) || text == "-" || text.size() > 6)
        return false;
    const int value = DecimalTextToInt(text);
    return value >= -32767 && value <= 32766 && std::to_string(value) == text;
}

// Written into the data fields before the response, so that the check can tell fields the receiver set.
inline constexpr const char* kUntouchedField = "\x01untouched";

inline void MarkDataFields(FakeCommandPageBase& page) {
    for (std::string& text : page.data)
        text = kUntouchedField;
}

// Either the receiver has not touched the fields, or it has set all ten to shown values.
inline bool DataFieldsConsistent(const FakeCommandPageBase& page) {
    bool untouched = true;
    bool shown = true;
    for (const std::string& text : page.data) {
        untouched = untouched && text == kUntouchedField;
        shown = shown && IsShownValue(text);
    }
    return untouched || shown;
}
