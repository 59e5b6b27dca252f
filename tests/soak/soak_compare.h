// The soak's judge: sets what the tool showed during one phase of cyclic sending against what the
// simulated controller logged, request by request. Plain C++, so that its rules are tested on their own.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

// One line of the simulator's journal.
struct SimRecord {
    long long seq = 0;
    long long rxMicros = 0;
    std::string request;                 // bytes as "02 30 31 ..."
    std::string fault = "none";          // "none", "bad-check", "code:0A", "truncate:4", ...
    std::optional<std::string> response; // as it went out; nothing when none was sent
    long long txMicros = 0;
    std::vector<int> values; // the registers a read returned
};

// One response that the tool completed: counted, shown as a line, judged.
struct ShownResponse {
    int count = 0;                   // the receive count it raised
    std::string line;                // its line in the receive display, "02 30 ... 0d "
    bool displayCleared = false;     // the builder had emptied the display (and the pending text) before it
    std::size_t takenEnd = 0;        // bytes the receiver had taken in the phase when it completed this
                                     // response, its last included; 0 when not recorded
    std::vector<std::string> fields; // the ten data fields afterwards, in value order
    std::vector<std::string> boxes;  // texts of the boxes shown for it
    std::vector<std::string> captions;
};

// Cyclic sending found stopped by the technician, with the requests sent in the phase before it.
struct CyclicStop {
    int sendsBefore = 0;
    bool afterBox = false; // a box was shown since cyclic sending last started
};

struct PhaseRequest {
    bool modbus = false;
    bool read = false;
    int valueCount = 0; // values a read returns (standard: data count + 1)
};

// What the tool did during the phase.
struct PhaseProgram {
    int sends = 0;               // growth of the send count
    std::string requestShown;    // the send display: the frame the tool sent
    std::string pendingBefore;   // bytes of an unfinished response carried in from the phase before
    bool errorCarriedIn = false; // m_nRxError was set when the phase began (from any earlier response)
    std::string pendingAfter;    // bytes of an unfinished response at the end
    std::vector<ShownResponse> responses;
    std::vector<CyclicStop> stops;
    std::vector<std::string> strayBoxes; // boxes shown outside any response
    // Every byte the receiver took during the phase, in order, with the request then current: 1 for the
    // phase's first request, 0 before it. When not recorded, the controller's clock decides which
    // responses crossed the next request.
    bool takenRecorded = false;
    // When each request of the phase was built (steady clock, microseconds), in order; empty when not
    // recorded. A request built before the port had written the one before it replaces that one: only
    // the last is written, though both were counted.
    std::vector<long long> builtMicros;
    std::vector<std::string> taken;
    std::vector<int> takenUnder;
};

struct PhaseVerdict {
    std::vector<std::string> mismatches; // each names its request (seq) first
    int exchanges = 0;
    int faults = 0;
    std::map<std::string, int> faultKinds; // by name without value: "code", "delay", ...
    int crossed = 0;   // responses taken in (wholly or partly) after the next request was built, or in the
                       // wake of one that was
    int takenLate = 0; // responses the controller sent on time that the tool had not finished taking in
                       // when it built the next request (its GUI thread slower than the period)
    int purges = 0;    // the port's purge before a write discarded the rest of a response waiting
    int replacedWrites = 0; // requests counted but replaced by the next before the port wrote them
    int boxStops = 0;       // cyclic sending stopped by an error box
    int silentStops = 0;    // stopped by an error pending in an unfinished response, with no box
    int droppedCarries = 0;
};

// The text a data field shows for a value received (7FFF as HHHH, 8000 as LLLL, above it negative).
std::string ShownValue(int value);

// Judges one phase: `records` are the journal's records of the phase, in any order.
PhaseVerdict ComparePhase(const PhaseRequest& request, std::vector<SimRecord> records,
                          const PhaseProgram& program);
