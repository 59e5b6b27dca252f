// The simulator's record reader over any file: a record it cannot read is an error naming the line, and a
// record it reads is replayed byte by byte without a fault.
#include "sim/record_reader.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string error;
    const auto record = ReadReplayRecord(text, error);
    if (!record) {
        if (error.rfind("line ", 0) != 0 && error != "no request in the record")
            __builtin_trap();
        return 0;
    }
    if (record->protocol != "" && record->protocol != "standard" && record->protocol != "modbus-rtu")
        __builtin_trap();
    CReplayResponder replayer(*record);
    for (const ReplayExchange& exchange : record->exchanges) {
        if (exchange.request.empty())
            __builtin_trap();
        for (const std::uint8_t byte : exchange.request)
            replayer.Push(byte);
    }
    return 0;
}
