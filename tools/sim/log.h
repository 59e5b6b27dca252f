// The simulator's log of the line on stderr: "rx: ..." and "tx: ..." hex lines and notes under them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// "rx: 02 30 31 ..." or "tx: ...": the direction, then each byte as two lower-case digits.
void LogBytes(const char* direction, const std::uint8_t* bytes, std::size_t size);

// A note indented under the frame it concerns.
void LogNote(const std::string& note);
