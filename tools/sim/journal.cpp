/*
 * Formats journal entries as one-line JSON objects and writes them to a file that several threads
 * may share. Record builds the whole line before it takes the lock, which then covers just the
 * write and the flush, so lines cannot mix. With no file open it does nothing.
 */
#include "sim/journal.h"

#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

std::string HexBytes(const Bytes& bytes) {
    std::string text;
    char pair[4];
    for (std::uint8_t byte : bytes) {
        std::snprintf(pair, sizeof pair, "%02x", byte);
        if (!text.empty())
            text += ' ';
        text += pair;
    }
    return text;
}

std::string JsonString(const std::string& text) {
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(c));
            quoted += escaped;
        } else {
            quoted += c;
        }
    }
    return quoted + '"';
}

} // namespace

std::string FormatJournalLine(const JournalEntry& entry) {
    std::string line = "{\"seq\":" + std::to_string(entry.seq);
    if (!entry.instrument.empty())
        line += ",\"instrument\":" + JsonString(entry.instrument);
    line += ",\"rx_us\":" + std::to_string(entry.rxMicros) + ",\"rx\":\"" + HexBytes(entry.request) +
            "\",\"fault\":" + JsonString(entry.fault);
    // A response that is present but empty gives "tx":"" with a time, unlike null for none at all.
    if (entry.response)
        line += ",\"tx\":\"" + HexBytes(*entry.response) + "\",\"tx_us\":" + std::to_string(entry.txMicros);
    else
        line += ",\"tx\":null,\"tx_us\":null";
    line += ",\"values\":[";
    for (std::size_t i = 0; i < entry.values.size(); ++i) {
        if (i != 0)
            line += ',';
        line += std::to_string(entry.values[i]);
    }
    line += "],\"note\":" + JsonString(entry.note) + "}";
    return line;
}

// Steady clock readings do not jump when the system time is set, but they are no time of day.
long long SteadyMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

CJournal::~CJournal() {
    if (m_file != nullptr)
        std::fclose(m_file);
}

bool CJournal::Open(const std::string& path, std::string& error) {
    // "w" empties an existing file, and "e" closes the descriptor on exec. Open has to come before
    // other threads call Record, which tests m_file outside the lock.
    m_file = std::fopen(path.c_str(), "we");
    if (m_file == nullptr) {
        error = "journal " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

void CJournal::Record(const JournalEntry& entry) {
    if (m_file == nullptr)
        return;
    const std::string line = FormatJournalLine(entry) + "\n";
    std::lock_guard guard(m_lock);
    std::fputs(line.c_str(), m_file);
    std::fflush(m_file);
}
