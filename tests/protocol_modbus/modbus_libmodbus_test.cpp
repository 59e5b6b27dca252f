// Our requests go to libmodbus's RTU server on a pseudo-terminal, and its replies come back to our receiver.
// libmodbus drops a request whose CRC is wrong, so every reply proves the frame that caused it.
#include "modbus_fixture.h"

#include "../support/pty.h"

#include <modbus/modbus.h>

#include <atomic>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int kRegisters = 10;
constexpr int kReplyTimeoutMs = 3000;

class LibmodbusServer : public ModbusFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_line.IsOpen());

        m_mapping = modbus_mapping_new(0, 0, kRegisters, 0);
        ASSERT_NE(m_mapping, nullptr);
        m_mapping->tab_registers[0] = 100;
        m_mapping->tab_registers[1] = 0xFFFB;
        m_mapping->tab_registers[2] = 7;

        m_server = modbus_new_rtu(m_line.Name().c_str(), 9600, 'N', 8, 1);
        ASSERT_NE(m_server, nullptr);
        modbus_set_slave(m_server, 1);
        ASSERT_EQ(modbus_connect(m_server), 0) << modbus_strerror(errno);
        // Bounded waits, so that the server thread ends even when a request never comes.
        modbus_set_indication_timeout(m_server, 0, 200000);

        m_thread = std::thread([this] {
            std::uint8_t query[MODBUS_RTU_MAX_ADU_LENGTH];
            while (!m_stop) {
                const int length = modbus_receive(m_server, query);
                if (length > 0)
                    modbus_reply(m_server, query, length, m_mapping);
            }
        });
    }

    void TearDown() override {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_server) {
            modbus_close(m_server);
            modbus_free(m_server);
        }
        if (m_mapping)
            modbus_mapping_free(m_mapping);
    }

    // Builds the request on the page, writes its bytes to the server and hands each byte of the reply to
    // our receiver until it has taken a whole response. False when no whole response came in time.
    bool Exchange() {
        port.writes.clear();
        Build();
        if (port.writes.size() != 1)
            return false;
        const auto &request = port.writes[0];
        if (write(m_line.Master(), request.data(), request.size()) != static_cast<ssize_t>(request.size()))
            return false;
        const int countBefore = state.m_nReceiveCount;
        while (state.m_nReceiveCount == countBefore) {
            pollfd pfd{m_line.Master(), POLLIN, 0};
            if (poll(&pfd, 1, kReplyTimeoutMs) <= 0)
                return false;
            std::uint8_t byte = 0;
            if (read(m_line.Master(), &byte, 1) != 1)
                return false;
            ReceiveByte(byte);
        }
        return true;
    }

    // Both ends raw, as a serial line is to libmodbus; the server serves the slave end.
    PtyPair m_line{PtyPair::Options{0, nullptr, false, true}};
    modbus_t *m_server = nullptr;
    modbus_mapping_t *m_mapping = nullptr;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

TEST_F(LibmodbusServer, AnswersOurRequestsAsOurReceiverExpects) {
    Request("1", "03", "0000", "3", "");
    ASSERT_TRUE(Exchange());
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_EQ(page.data[0], "100");
    EXPECT_EQ(page.data[1], "-5");
    EXPECT_EQ(page.data[2], "7");

    Request("1", "06", "0004", "", "", {"-2"});
    ASSERT_TRUE(Exchange());
    EXPECT_TRUE(boxes.shown.empty());

    Request("1", "10", "0005", "2", "4", {"300", "400"});
    ASSERT_TRUE(Exchange());
    EXPECT_TRUE(boxes.shown.empty());

    // Reads back what the two writes left in the map.
    Request("1", "03", "0004", "3", "");
    ASSERT_TRUE(Exchange());
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_EQ(page.data[0], "-2");
    EXPECT_EQ(page.data[1], "300");
    EXPECT_EQ(page.data[2], "400");

    // Registers 9 and 10: the map ends at 9.
    Request("1", "03", "0009", "2", "");
    ASSERT_TRUE(Exchange());
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, "地址错误,，错误代码:02");

    EXPECT_EQ(state.m_nReceiveCount, 5);
}

} // namespace
