// Start-up time and idle cost of the program, measured from outside on a separate process:
//
//   kestravon_bench_process startup <host> <runs>   spawn to first paint of the main window; RSS then
//   kestravon_bench_process idle <host> <seconds>   CPU time and wake-ups with COM1 open on a pty
//
// <host> is kestravon_bench_host, the program as main.cpp starts it plus a probe (see bench_host.cpp).
#include "bench_support.h"

#include "../tests/support/pty.h"

#include <thread>

using namespace bench;

namespace {

int Startup(const std::string& host, int runs) {
    std::vector<double> startMs;
    std::vector<double> rssKb;
    for (int i = 0; i < runs; ++i) {
        const auto spawned = Clock::now();
        Child child({host}, {"QT_QPA_PLATFORM=offscreen"});
        const std::string shown = child.ReadValue("SHOWN");
        if (shown.empty())
            return 1;
        const Clock::time_point at{std::chrono::nanoseconds(std::stoll(shown))};
        startMs.push_back(Ms(at - spawned));
        // Settles the first layout and paint before the resident set is read.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        rssKb.push_back(static_cast<double>(StatusKb(child.Pid(), "VmRSS")));
    }
    Result("startup_p50_ms", Percentile(startMs, 0.5));
    Result("startup_max_ms", Percentile(startMs, 1.0));
    Result("rss_host_after_start_kb", Percentile(rssKb, 0.5));
    return 0;
}

int Idle(const std::string& host, int seconds) {
    const PtyPair line;
    if (!line.IsOpen())
        return 1;
    Child child({host}, {"QT_QPA_PLATFORM=offscreen", "KESTRAVON_BENCH_OPEN_PORT=1",
                         "KESTRAVON_COM1=" + line.Name()});
    if (child.ReadValue("PORT_OPEN") != "1")
        return 1;
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const ProcessCost before = ReadProcessCost(child.Pid());
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const ProcessCost after = ReadProcessCost(child.Pid());
    const double elapsed = Ms(Clock::now() - start) / 1000.0;
    const ThreadCost spent = CostBetween(before, after);
    const double cpuSeconds = static_cast<double>(spent.ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    Result("idle_cpu_percent", 100.0 * cpuSeconds / elapsed);
    Result("idle_wakeups_per_s", static_cast<double>(spent.switches) / elapsed);
    Result("idle_threads", static_cast<double>(after.size()));
    child.Stop();
    return 0;
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: kestravon_bench_process startup|idle <host> <runs|seconds>\n");
        return 2;
    }
    const std::string mode = argv[1];
    const int count = std::atoi(argv[3]);
    const int status = mode == "startup" ? Startup(argv[2], count)
                       : mode == "idle"  ? Idle(argv[2], count)
                                         : 2;
    if (status != 0)
        std::fprintf(stderr, "kestravon_bench_process %s: the run did not complete\n", mode.c_str());
    return status;
}
