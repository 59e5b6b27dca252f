// What the benchmark programs share: clocks, percentiles, process figures from /proc, and the simulator
// started as a child process.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// The steady clock in microseconds, as the simulator stamps its journal (CLOCK_MONOTONIC, the same in every
// process of the machine).
inline double Micros(Clock::time_point t) {
    return std::chrono::duration<double, std::micro>(t.time_since_epoch()).count();
}

// The value at fraction q (0..1) of the sorted samples, nearest rank.
inline double Percentile(std::vector<double> samples, double q) {
    if (samples.empty())
        return 0.0;
    std::sort(samples.begin(), samples.end());
    const auto rank = static_cast<std::size_t>(q * static_cast<double>(samples.size() - 1) + 0.5);
    return samples[std::min(rank, samples.size() - 1)];
}

// One line the table script picks up: "RESULT <key> <value>".
inline void Result(const char* key, double value) {
    std::printf("RESULT %s %.6g\n", key, value);
    std::fflush(stdout);
}

// A field of /proc/<pid>/status in kB ("VmRSS"), or -1.
inline long StatusKb(pid_t pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field + ":", 0) == 0)
            return std::stol(line.substr(field.size() + 1));
    return -1;
}

// CPU time in clock ticks and context switches (voluntary + involuntary) of each thread, by thread id.
struct ThreadCost {
    std::uint64_t ticks = 0;
    std::uint64_t switches = 0;
};
using ProcessCost = std::map<std::string, ThreadCost>;

inline ProcessCost ReadProcessCost(pid_t pid) {
    ProcessCost cost;
    const std::string taskDir = "/proc/" + std::to_string(pid) + "/task";
    FILE* list = ::popen(("ls " + taskDir).c_str(), "r");
    if (list == nullptr)
        return cost;
    char tid[32];
    while (std::fscanf(list, "%31s", tid) == 1) {
        const std::string dir = taskDir + "/" + tid;
        std::ifstream stat(dir + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // Fields after the command name, which is in parentheses and may hold blanks.
        const auto close = text.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream fields(text.substr(close + 2));
        std::string field;
        ThreadCost& thread = cost[tid];
        for (int i = 3; fields >> field; ++i) {
            if (i == 14 || i == 15)
                thread.ticks += std::stoull(field);
            if (i == 15)
                break;
        }
        std::ifstream status(dir + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
                line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                thread.switches += std::stoull(line.substr(line.find(':') + 1));
        }
    }
    ::pclose(list);
    return cost;
}

// What the threads spent between two readings; a thread that ended in between counts up to the first
// reading only (its last figures are gone with it), one that started counts in full.
inline ThreadCost CostBetween(const ProcessCost& before, const ProcessCost& after) {
    ThreadCost spent;
    for (const auto& [tid, now] : after) {
        const auto earlier = before.find(tid);
        const ThreadCost base = earlier != before.end() ? earlier->second : ThreadCost{};
        spent.ticks += now.ticks - base.ticks;
        spent.switches += now.switches - base.switches;
    }
    return spent;
}

// A child process whose stdout is read line by line; stderr goes to `stderrFd` (or /dev/null).
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}, int stderrFd = -1) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(out[1], 1);
            if (stderrFd >= 0) {
                ::dup2(stderrFd, 2);
            } else {
                const int null = ::open("/dev/null", O_WRONLY);
                ::dup2(null, 2);
            }
            for (const std::string& assignment : env)
                ::putenv(const_cast<char*>(assignment.c_str()));
            std::vector<char*> args;
            for (const std::string& a : argv)
                args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        ::close(out[1]);
        m_out = ::fdopen(out[0], "r");
    }
    ~Child() {
        Stop();
        if (m_out != nullptr)
            std::fclose(m_out);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t Pid() const { return m_pid; }

    // The next line of the child's stdout without its line end; empty at the end.
    std::string ReadLine() {
        char line[512];
        if (m_out == nullptr || std::fgets(line, sizeof line, m_out) == nullptr)
            return {};
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        return text;
    }

    // The value of the first line "NAME=value" or "NAME value" that starts with `name`.
    std::string ReadValue(const std::string& name) {
        for (std::string line = ReadLine(); !line.empty() || m_out != nullptr; line = ReadLine()) {
            if (line.rfind(name, 0) == 0)
                return line.substr(name.size() + 1);
            if (line.empty() && std::feof(m_out))
                return {};
        }
        return {};
    }

    void Stop() {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGTERM);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
    FILE* m_out = nullptr;
};

} // namespace bench
