// A serial device server's port as a port's line: raw TCP, whose line settings are the server's own and are
// taken without being applied, or RFC 2217, which sets them on the server's port and reads its answers.
#pragma once

#include "core/net_address.h"
#include "serial/net_platform.h"
#include "serial/port_line.h"
#include "serial/rfc2217_codec.h"

#include <memory>
#include <optional>

class NetworkLine : public PortLine {
public:
    // The longest an open waits for the connection, and for an RFC 2217 server's agreement and answers.
    static constexpr unsigned kConnectTimeoutMs = 3000;
    static constexpr unsigned kAnswerTimeoutMs = 1000;

    // Connects on a thread of its own, and waits for it no longer than kConnectTimeoutMs, whatever the name
    // service does. Nothing on failure, and `failure` says why.
    static std::unique_ptr<NetworkLine> Open(const NetAddress& address, OpenFailure& failure);
    ~NetworkLine() override;

    int Configure(const serial_platform::LineSettings& line, std::uint32_t eventMask,
                  const char*& failedCall) override;
    void Purge() override;
    void PurgeBeforeWrite() override;
    int BytesWaiting(unsigned& count) override;
    serial_platform::ReadResult ReadBytes(std::uint8_t* buffer, std::size_t capacity,
                                          std::size_t& got) override;
    bool HasGoneAway() override;
    bool MeansGone(int error) override;
    int WriteAll(const std::uint8_t* data, std::size_t length, unsigned timeoutMilliseconds,
                 std::size_t& written) override;
    serial_platform::WaitResult WaitForEvents(const serial_platform::Event& stop, bool watchInput,
                                              const serial_platform::Event& write) override;
    std::vector<std::string> TakeNotices() override;

private:
    NetworkLine(net_platform::SocketHandle socket, NetAddress::Kind kind);

    // Sends the codec's answers to the server's negotiation; 0 or the send's error.
    int SendReplies();
    // Reads and decodes what the server has sent until `done` holds or `milliseconds` have passed; the data
    // among it is dropped.
    template <class Done> void ReadCommandsUntil(Done done, unsigned milliseconds);

    net_platform::SocketHandle m_socket;
    // Present on an RFC 2217 connection.
    std::optional<Rfc2217Codec> m_telnet;
};
