// The pure protocol code with Google Benchmark: building a request and judging a response byte by byte,
// for both protocols, on fakes of the pages (no Qt, no device).
#include "core/protocol_context.h"
#include "core/received_byte.h"
#include "core/shared_state.h"
#include "protocol_modbus/modbus_frame_builder.h"
#include "protocol_modbus/modbus_receiver.h"
#include "protocol_std/std_frame_builder.h"
#include "protocol_std/std_receiver.h"

#include "../tests/support/fakes.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

// Keeps nothing, unlike the test fakes, so that a long run does not grow.
class NullSink : public IByteSink {
public:
    void WriteBytes(const std::uint8_t*, std::uint32_t count) override { bytes += count; }
    std::uint64_t bytes = 0;
};
class NullIndicators : public IMainIndicators {
public:
    void SetSendIndicatorLit(bool) override {}
    void SetSendCounterText(const std::string& text) override { benchmark::DoNotOptimize(text.data()); }
    void SetReceiveCounterText(const std::string& text) override { benchmark::DoNotOptimize(text.data()); }
};
class NullBoxes : public IMessageBoxService {
public:
    MessageResult ShowMessage(MessageOwner, std::string_view, std::string_view, MessageIcon,
                              MessageButtons) override {
        ++count;
        return MessageResult::Ok;
    }
    long count = 0;
};

struct Rig {
    Rig() { state.m_bPortOpen = true; }
    SharedState state;
    FakeStdPage stdPage;
    FakeModbusPage modbusPage;
    NullIndicators mainWindow;
    NullBoxes boxes;
    NullSink port;
    ProtocolContext ctx{state, stdPage, modbusPage, mainWindow, boxes, port};
};

// What a builder leaves in SharedState for the receiver to compare the response with.
struct Request {
    std::string address, dataAddress, dataCount, function;
    int dataCount_ = 0;
    std::array<int, kMaxValues> txValue{};

    static Request Take(const SharedState& s) {
        return {s.m_strAddress,  s.m_strDataAddress, s.m_strDataCount,
                s.m_strFunction, s.m_nDataCount,     s.m_anTxValue};
    }
    void Restore(SharedState& s) const {
        s.m_strAddress = address;
        s.m_strDataAddress = dataAddress;
        s.m_strDataCount = dataCount;
        s.m_strFunction = function;
        s.m_nDataCount = dataCount_;
        s.m_anTxValue = txValue;
    }
};

// The port page's hand-over of one byte: position first, then the byte as two lower-case digits.
template <class Receive>
void HandOver(SharedState& state, std::string& rxText, std::uint8_t byte, Receive receive) {
    receive(HandOverReceivedByte(state, rxText, byte).View());
}

void BM_StdFrameBuild(benchmark::State& run) {
    Rig rig;
    for (auto _ : run)
        CStdFrameBuilder(rig.ctx).BuildAndSendStdFrame();
    run.SetItemsProcessed(run.iterations());
    if (rig.boxes.count != 0)
        run.SkipWithError("the builder reported an error");
}
BENCHMARK(BM_StdFrameBuild);

// A read response of one value (16 bytes); the cost per byte includes the response's end: counting,
// appending to the receive display (kept at its full length of about 50,000 characters) and the values.
void BM_StdReceivePerByte(benchmark::State& run) {
    Rig rig;
    CStdReceiver receiver(rig.ctx);
    CStdFrameBuilder(rig.ctx).BuildAndSendStdFrame();
    const Request request = Request::Take(rig.state);
    rig.stdPage.receiveDisplay.assign(50000, 'x');
    const std::vector<std::uint8_t> response = {0x02, 0x30, 0x31, 0x31, 0x52, 0x30, 0x30, 0x2C,
                                                0x30, 0x30, 0x36, 0x34, 0x03, 0x30, 0x30, 0x0D};
    for (auto _ : run) {
        request.Restore(rig.state);
        for (std::uint8_t byte : response)
            HandOver(rig.state, rig.state.m_strStdRxText, byte,
                     [&](std::string_view text) { receiver.StdReceiveByte(text); });
    }
    run.SetItemsProcessed(run.iterations() * static_cast<std::int64_t>(response.size()));
    if (rig.boxes.count != 0 || rig.stdPage.data[0] != "100")
        run.SkipWithError("the response was not taken as it should be");
}
BENCHMARK(BM_StdReceivePerByte);

void BM_ModbusFrameBuild(benchmark::State& run) {
    Rig rig;
    CModbusFrameBuilder builder(rig.ctx);
    for (auto _ : run)
        builder.BuildAndSendModbusFrame();
    run.SetItemsProcessed(run.iterations());
    if (rig.boxes.count != 0)
        run.SkipWithError("the builder reported an error");
}
BENCHMARK(BM_ModbusFrameBuild);

// The response to function 03, one register (7 bytes), as above.
void BM_ModbusReceivePerByte(benchmark::State& run) {
    Rig rig;
    CModbusFrameBuilder builder(rig.ctx);
    CModbusReceiver receiver(rig.ctx);
    builder.BuildAndSendModbusFrame();
    const Request request = Request::Take(rig.state);
    rig.modbusPage.receiveDisplay.assign(50000, 'x');
    const std::vector<std::uint8_t> response = {0x01, 0x03, 0x02, 0x00, 0x64, 0xB9, 0xAF};
    for (auto _ : run) {
        request.Restore(rig.state);
        for (std::uint8_t byte : response)
            HandOver(rig.state, rig.state.m_strModbusRxText, byte,
                     [&](std::string_view text) { receiver.ModbusReceiveByte(text); });
    }
    run.SetItemsProcessed(run.iterations() * static_cast<std::int64_t>(response.size()));
    if (rig.boxes.count != 0 || rig.modbusPage.data[0] != "100")
        run.SkipWithError("the response was not taken as it should be");
}
BENCHMARK(BM_ModbusReceivePerByte);

} // namespace

BENCHMARK_MAIN();
