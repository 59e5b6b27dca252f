// Builds, validates and sends one request of the maker's ASCII protocol from the standard command page.
#pragma once

#include "core/protocol_context.h"

#include <string>
#include <string_view>

// Reads the page's fields, validates them in field order, composes the frame with its block check and,
// while the port is open, writes it, shows it and counts it. A field error stops cyclic sending, shows
// its message and resets the receive state.
void BuildAndSendStdFrame(ProtocolContext &ctx);

// Feeds one frame byte, given as two hexadecimal digits, to the block check chosen on the page.
void AccumulateBlockCheck(ProtocolContext &ctx, std::string_view piece);

// m_strBlockCheck becomes its exclusive or with the byte.
void XorIntoBlockCheck(SharedState &state, std::string_view piece);

// The two's complement of a byte given as two hexadecimal digits, as two upper-case digits.
std::string NegateHexByte(std::string_view digits);
