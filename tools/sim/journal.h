// The simulator's journal: one line of JSON for every request it received, written once the response has
// left (at once for a request that gets none), so that a test can set what the tool showed against what
// the controller did, request by request.
#pragma once

#include "sim/fault.h"
#include "sim/register_map.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct JournalEntry {
    long long seq = 0;      // 1 for the first request of the run
    std::string instrument; // on a bus, the instrument that answered ("modbus:17:9600:N:8:2"); else empty
    long long rxMicros = 0; // when the request was whole, steady clock (CLOCK_MONOTONIC, as the tool's)
    Bytes request;
    std::string fault = "none";        // as --fault writes it
    std::optional<Bytes> response;     // as it went out, fault included; nothing when none was sent
    long long txMicros = 0;            // when the response was written
    std::vector<std::uint16_t> values; // the registers a read returned, before any fault touched them
    std::string note;
};

// A response on its way to the line, with the journal entry of its request and the fault put into it
// (whose delay the sender keeps).
struct OutgoingResponse {
    Bytes bytes;
    JournalEntry entry;
    Fault fault;
};

// {"seq":1,"rx_us":...,"rx":"02 30 31 ...","fault":"none","tx":"..." or null,"tx_us":... or null,
//  "values":[500,32767],"note":"..."}; bytes as two lower-case digits separated by blanks. On a bus,
// "instrument":"modbus:17:9600:N:8:2" follows "seq".
std::string FormatJournalLine(const JournalEntry& entry);

long long SteadyMicros();

// Written from the main loop and, for Modbus RTU, from libmodbus's thread.
class CJournal {
public:
    CJournal() = default;
    CJournal(const CJournal&) = delete;
    CJournal& operator=(const CJournal&) = delete;
    ~CJournal();

    bool Open(const std::string& path, std::string& error);
    bool IsOpen() const { return m_file != nullptr; }
    long long NextSeq() { return ++m_nLastSeq; }
    // Each line is flushed at once: a reader may look at the file while the simulator runs.
    void Record(const JournalEntry& entry);

private:
    std::mutex m_lock;
    std::FILE* m_file = nullptr;
    std::atomic<long long> m_nLastSeq{0};
};
