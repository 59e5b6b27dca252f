// Builds, validates and sends one request of the maker's ASCII protocol from the standard command page.
#pragma once

#include "core/protocol_context.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class CStdFrameBuilder {
public:
    explicit CStdFrameBuilder(ProtocolContext& ctx) : m_ctx(ctx) {}

    // Reads the page's fields, validates them in field order, composes the frame with its block check and,
    // while the port is open, writes it, shows it and counts it. A field error stops cyclic sending, shows
    // its message and resets the receive state.
    void BuildAndSendStdFrame();

private:
    // One pass of the step machine per call: each reads its field or writes its fixed bytes, appends them
    // to the frame text and moves m_nBuildStep on, or records the field's error and sets the step to 0.
    void AppendStartCharacter();
    void ReadAddress();
    void ReadSubAddress();
    void AppendCommand();
    void ReadDataAddress();
    void AppendDataAddressByte(int step);
    void ReadDataCount();
    void AppendSeparator();
    void ReadDataValues();
    void AppendTerminator();
    void AppendBlockCheck();
    void SendFrame();
    void ReportFieldError();
    void Fail(int error);

    // The text's characters as hexadecimal text, two digits a character.
    std::string Ascii(std::string_view text);
    // Appends a piece of the frame that the block check covers.
    void AppendChecked(const std::string& piece);

    ProtocolContext& m_ctx;
    std::string m_strFrame;
    std::string m_strDataAddressHex;
};

// Feeds one frame byte, given as two hexadecimal digits, to the block check chosen on the page.
void AccumulateBlockCheck(ProtocolContext& ctx, std::string_view piece);
void AccumulateBlockCheck(const IStdPage& page, SharedState& state, std::string_view piece);

// The block check that ends a frame, as the two digits it is sent as, from the running check in `state`:
// the low byte of the sum (ADD), its two's complement (ADD2) or the exclusive or (XOR); empty with NON.
std::string BlockCheckDigits(const IStdPage& page, const SharedState& state);

// The block check that a response should carry, computed as a request's is, over the response's bytes
// from its start character through its terminator; empty with NON. The window never verifies it; a test
// plan does.
std::string ResponseBlockCheckDigits(const IStdPage& page, const std::uint8_t* bytes, std::size_t count);

// m_strBlockCheck becomes its exclusive or with the byte.
void XorIntoBlockCheck(SharedState& state, std::string_view piece);

// The two's complement of a byte given as two hexadecimal digits, as two upper-case digits.
std::string NegateHexByte(std::string_view digits);
