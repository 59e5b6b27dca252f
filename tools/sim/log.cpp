/*
 * Builds each log line whole in a string before one fputs sends it to stderr, so a frame's hex
 * bytes form a single line.
 */
#include "sim/log.h"

#include <cstdio>

void LogBytes(const char* direction, const std::uint8_t* bytes, std::size_t size) {
    std::string line = direction;
    line += ":";
    char pair[4];
    for (std::size_t i = 0; i < size; ++i) {
        std::snprintf(pair, sizeof pair, " %02x", bytes[i]);
        line += pair;
    }
    line += '\n';
    std::fputs(line.c_str(), stderr);
}

void LogNote(const std::string& note) {
    std::fputs(("  " + note + "\n").c_str(), stderr);
}
