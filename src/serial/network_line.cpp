#include "serial/network_line.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

using namespace serial_platform;

namespace {

// The most read and dropped in one go while purging or waiting for the server's answers.
constexpr std::size_t kChunkBytes = 1024;

// A connection being made on a thread of its own. Shared with that thread, which may finish after the open
// has given up on it: it then closes what it got.
struct ConnectAttempt {
    std::mutex lock;
    std::condition_variable changed;
    bool finished = false;
    bool abandoned = false;
    net_platform::SocketHandle socket = net_platform::kNoSocket;
    OpenFailure failure;
};

} // namespace

std::unique_ptr<NetworkLine> NetworkLine::Open(const NetAddress& address, OpenFailure& failure) {
    auto attempt = std::make_shared<ConnectAttempt>();
    try {
        std::thread([attempt, address] {
            OpenFailure got;
            const net_platform::SocketHandle socket =
                net_platform::Connect(address.host, address.port, kConnectTimeoutMs, got);
            std::lock_guard guard(attempt->lock);
            if (attempt->abandoned) {
                net_platform::Close(socket);
                return;
            }
            attempt->socket = socket;
            attempt->failure = got;
            attempt->finished = true;
            attempt->changed.notify_all();
        }).detach();
    } catch (const std::system_error& error) {
        failure.cause = OpenFailure::Cause::Other;
        failure.error = error.code().value();
        return nullptr;
    }

    net_platform::SocketHandle socket = net_platform::kNoSocket;
    {
        std::unique_lock wait(attempt->lock);
        // The connect keeps its own time limit; the margin is for a name service that does not.
        constexpr auto kMargin = std::chrono::milliseconds(500);
        if (!attempt->changed.wait_for(wait, std::chrono::milliseconds(kConnectTimeoutMs) + kMargin,
                                       [&] { return attempt->finished; })) {
            attempt->abandoned = true;
            failure.cause = OpenFailure::Cause::Unreachable;
            failure.error = net_platform::kErrorTimedOut;
            return nullptr;
        }
        socket = attempt->socket;
        if (socket == net_platform::kNoSocket) {
            failure.cause = attempt->failure.cause;
            failure.error = attempt->failure.error;
            return nullptr;
        }
    }

    std::unique_ptr<NetworkLine> line(new NetworkLine(socket, address.kind));
    if (line->m_telnet) {
        const Rfc2217Codec::Bytes greeting = Rfc2217Codec::Greeting();
        std::size_t sent = 0;
        if (const int error =
                net_platform::SendAll(socket, greeting.data(), greeting.size(), kDeviceTimeoutMs, sent);
            error != 0) {
            failure.cause = OpenFailure::Cause::Unreachable;
            failure.error = error;
            return nullptr;
        }
        // The settings go once the server has taken the option; a server that says nothing in time gets them
        // all the same.
        line->ReadCommandsUntil(
            [&] { return line->m_telnet->ComPortAccepted() || line->m_telnet->ComPortRefused(); },
            kAnswerTimeoutMs);
    }
    return line;
}

NetworkLine::NetworkLine(net_platform::SocketHandle socket, NetAddress::Kind kind) : m_socket(socket) {
    if (kind == NetAddress::Kind::Rfc2217)
        m_telnet.emplace();
}

NetworkLine::~NetworkLine() {
    net_platform::Close(m_socket);
}

// A raw TCP port's line settings are the device server's own: they are taken and not applied.
int NetworkLine::Configure(const serial_platform::LineSettings& line, std::uint32_t,
                           const char*& failedCall) {
    if (!m_telnet || m_telnet->ComPortRefused())
        return 0;
    const Rfc2217Codec::Bytes request =
        m_telnet->SettingsRequest(::LineSettings{{}, line.baud, line.parity, line.dataBits, line.stopBits});
    std::size_t sent = 0;
    if (const int error =
            net_platform::SendAll(m_socket, request.data(), request.size(), kDeviceTimeoutMs, sent);
        error != 0) {
        failedCall = "SetCommState()";
        return error;
    }
    // The answers are waited for here, so that a setting the server changes is shown as the port opens;
    // those that come later are looked at as they come. Nothing waits for an answer to the control requests,
    // which some servers never give.
    ReadCommandsUntil([&] { return m_telnet->SettingsAnswered(); }, kAnswerTimeoutMs);
    return 0;
}

template <class Done> void NetworkLine::ReadCommandsUntil(Done done, unsigned milliseconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    std::uint8_t buffer[kChunkBytes];
    while (!done()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count();
        if (left <= 0 || !net_platform::WaitReadable(m_socket, static_cast<unsigned>(left)))
            return;
        std::size_t got = 0;
        if (ReadBytes(buffer, sizeof buffer, got).outcome == ReadResult::Failed)
            return;
    }
}

void NetworkLine::Purge() {
    std::uint8_t buffer[kChunkBytes];
    // Whatever the server has sent is read and its data dropped; its commands are still taken. The queue is
    // asked each time, since a read of commands alone leaves no data to count; a line that never falls
    // silent is purged of what was there, not waited on.
    constexpr int kMostChunks = 64;
    unsigned waiting = 0;
    for (int chunk = 0; chunk < kMostChunks && BytesWaiting(waiting) == 0 && waiting > 0; ++chunk) {
        std::size_t got = 0;
        if (ReadBytes(buffer, sizeof buffer, got).outcome == ReadResult::Failed)
            return;
    }
}

// What has been sent goes out on its own; only the input is discarded.
void NetworkLine::PurgeBeforeWrite() {
    Purge();
}

int NetworkLine::BytesWaiting(unsigned& count) {
    return net_platform::BytesWaiting(m_socket, count);
}

ReadResult NetworkLine::ReadBytes(std::uint8_t* buffer, std::size_t capacity, std::size_t& got) {
    const ReadResult read = net_platform::Receive(m_socket, buffer, capacity, got);
    if (read.outcome != ReadResult::Read || !m_telnet)
        return read;
    // The data is never longer than what carried it, so it is decoded in place.
    got = m_telnet->Decode(buffer, got, buffer);
    if (const int error = SendReplies(); error != 0 && MeansGone(error))
        return {ReadResult::Failed, error};
    // A read of commands alone is one that found nothing.
    return {got > 0 ? ReadResult::Read : ReadResult::Empty, 0};
}

int NetworkLine::SendReplies() {
    const Rfc2217Codec::Bytes replies = m_telnet->TakeReplies();
    std::size_t sent = 0;
    return replies.empty()
               ? 0
               : net_platform::SendAll(m_socket, replies.data(), replies.size(), kDeviceTimeoutMs, sent);
}

bool NetworkLine::HasGoneAway() {
    return net_platform::HasGoneAway(m_socket);
}

bool NetworkLine::MeansGone(int error) {
    return net_platform::MeansGone(m_socket, error);
}

int NetworkLine::WriteAll(const std::uint8_t* data, std::size_t length, unsigned timeoutMilliseconds,
                          std::size_t& written) {
    if (!m_telnet)
        return net_platform::SendAll(m_socket, data, length, timeoutMilliseconds, written);
    Rfc2217Codec::Bytes escaped;
    escaped.reserve(length + 8);
    Rfc2217Codec::AppendData(data, length, escaped);
    std::size_t sent = 0;
    const int error =
        net_platform::SendAll(m_socket, escaped.data(), escaped.size(), timeoutMilliseconds, sent);
    // The data bytes whose escaped form went out whole.
    written = 0;
    for (std::size_t at = 0; written < length; ++written) {
        at += data[written] == Rfc2217Codec::kIac ? 2 : 1;
        if (at > sent)
            break;
    }
    return error;
}

WaitResult NetworkLine::WaitForEvents(const Event& stop, bool watchInput, const Event& write) {
    return net_platform::WaitForEvents(stop, m_socket, watchInput, write);
}

std::vector<std::string> NetworkLine::TakeNotices() {
    return m_telnet ? m_telnet->TakeNotices() : std::vector<std::string>{};
}
