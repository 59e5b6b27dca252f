// What a frame of the standard protocol says: the instrument address of a request, the response code of a
// response and whether a response's block check is right. Code outside this folder asks these rather than
// reading frame bytes itself.
#pragma once

#include "core/ui_services.h"

#include <cstdint>
#include <optional>
#include <span>

// The instrument address of a request, from its two hexadecimal address characters after the start
// character; -1 when they are missing or no digits.
int StdRequestAddress(std::span<const std::uint8_t> request);
// The same of a response, which carries its address at the same place.
int StdResponseAddress(std::span<const std::uint8_t> response);
// The response code a response carries after its start, address, sub-address and command characters, as
// two hexadecimal characters; nothing when it carries none or 00 (no error).
std::optional<int> StdResponseCode(std::span<const std::uint8_t> response);
// Whether the response ends with the block check that the page's choice gives over its bytes up to its
// terminator, then CR. Always right with NON.
bool StdResponseBlockCheckRight(const IStdPage& page, std::span<const std::uint8_t> response);
