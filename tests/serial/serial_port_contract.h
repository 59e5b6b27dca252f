// What CSerialPort promises its owner on every platform, checked against the controller's end of the line
// (LinePeer). Each platform's test program includes this once, after it has defined its fixture
// SerialPortTest on SerialPortFixture, so that the same tests run under the same names on Linux and under
// Wine.
#pragma once

#include "serial_port_fixture.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

// The bytes of one read come in one delivery, which calls the handler for each in turn.
TEST_F(SerialPortTest, BytesReachTheOwnerInOrderOneAtATimeAfterTheOwnerHasHandledThePrevious) {
    ASSERT_TRUE(Open());
    ASSERT_TRUE(port.StartMonitor());
    page.HoldHandler();
    line.Send("ABCDEF");
    ASSERT_TRUE(WaitUntil([&] { return page.Seen().size() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // room for a delivery that does not wait
    EXPECT_EQ(page.Seen().size(), 1u);
    EXPECT_EQ(line.Unread(), 0);
    EXPECT_EQ(page.Posted(), 1);

    page.ReleaseHandler();
    ASSERT_TRUE(WaitUntil([&] {
        const auto seen = page.Seen();
        return page.BytesSeen().size() == 6 && seen.back().message == WM_PORT_RXFLAG;
    }));
    EXPECT_EQ(page.BytesSeen(), "ABCDEF");
    for (const PortMessageSeen& m : page.Seen())
        EXPECT_EQ(m.lParam, 1u);
    EXPECT_EQ(rxFlash, 1);
}

// A request built while a handler has a box open (a cyclic tick) purges: neither the rest of the delivery
// nor what waits in the device's queue reaches the receiver, and bytes after the request do.
TEST_F(SerialPortTest, RequestQueuedInsideAHandlerDropsTheRestOfTheDeliveryAndTheUnreadInput) {
    ASSERT_TRUE(Open());
    ASSERT_TRUE(port.StartMonitor());
    // Under Wine the controller's end answers one request at a time: the handler speaks to it only once
    // the test has had its answer.
    std::atomic<bool> sent{false}, peerFree{false};
    page.WhileHandlingByte([&](unsigned byte) {
        if (byte != 'A' || !WaitUntil([&] { return peerFree.load(); }))
            return;
        line.Send("DE");
        if (!WaitUntil([&] { return line.Unread() == 2; }))
            return;
        Write("REQ");
        sent = true;
    });
    line.Send("ABC");
    peerFree = true;
    ASSERT_TRUE(WaitUntil([&] { return sent.load(); }));
    EXPECT_EQ(line.Receive(3), "REQ");
    ASSERT_TRUE(WaitUntil([&] { return txFlash == 1; }));
    EXPECT_EQ(line.Unread(), 0);
    line.Send("Z");
    ASSERT_TRUE(WaitUntil([&] { return page.BytesSeen().size() >= 2; }));
    EXPECT_EQ(page.BytesSeen(), "AZ");
}

// The monitor learns that a delivery has run through the write event. That wake-up writes nothing (the last
// request is not sent again), and a request queued inside a handler goes out once, after its delivery.
TEST_F(SerialPortTest, TheEndOfADeliveryWritesNothingAndARequestFromAHandlerGoesOutOnce) {
    ASSERT_TRUE(Open());
    ASSERT_TRUE(port.StartMonitor());
    Write("REQ");
    ASSERT_EQ(line.Receive(3), "REQ");
    page.HoldHandler();
    line.Send("A");
    ASSERT_TRUE(WaitUntil([&] { return page.Seen().size() == 1; }));
    line.Send("B"); // wakes the monitor, which then waits for the delivery
    ASSERT_TRUE(WaitUntil([&] { return line.Unread() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    page.ReleaseHandler();
    ASSERT_TRUE(WaitUntil([&] { return page.BytesSeen().size() == 2; }));
    EXPECT_EQ(page.BytesSeen(), "AB");
    EXPECT_EQ(line.Receive(1, 300), "");

    page.WhileHandlingByte([&](unsigned byte) {
        if (byte == 'C')
            Write("NEXT");
    });
    line.Send("C");
    EXPECT_EQ(line.Receive(4), "NEXT");
    EXPECT_EQ(line.Receive(1, 300), "");
    EXPECT_EQ(page.BytesSeen(), "ABC");
}

// A close inside a handler, in the middle of a delivery: the rest of it is dropped and the monitor ends.
TEST_F(SerialPortTest, StopInsideAHandlerDropsTheRestOfTheDelivery) {
    ASSERT_TRUE(Open());
    ASSERT_TRUE(port.StartMonitor());
    page.WhileHandlingByte([&](unsigned byte) {
        if (byte == 'A')
            port.ClosePort();
    });
    line.Send("ABC");
    ASSERT_TRUE(WaitUntil([&] { return MonitorEnded(); }));
    ASSERT_TRUE(WaitUntil([&] { return page.gui.Idle(); }));
    EXPECT_EQ(page.BytesSeen(), "A");
}

// Without EV_RXCHAR in the mask nobody drains the input, so only the purge before the write can empty it.
TEST_F(SerialPortTest, UnreadInputIsDiscardedBeforeARequestGoesOut) {
    ASSERT_TRUE(Open(1, EV_RXFLAG));
    ASSERT_TRUE(port.StartMonitor());
    line.Send("old");
    ASSERT_TRUE(WaitUntil([&] { return line.Unread() == 3; }));
    Write("REQ");
    EXPECT_EQ(line.Receive(3), "REQ");
    ASSERT_TRUE(WaitUntil([&] { return txFlash == 1; }));
    EXPECT_EQ(line.Unread(), 0);
    EXPECT_TRUE(page.Seen().empty());
}

TEST_F(SerialPortTest, OnlyTheLastOfTwoQuickWritesGoesOut) {
    ASSERT_TRUE(Open());
    Write("first");
    Write("second");
    ASSERT_TRUE(port.StartMonitor());
    EXPECT_EQ(line.Receive(6), "second");
    Write("end");
    EXPECT_EQ(line.Receive(3), "end");
    EXPECT_EQ(line.Receive(1, 300), ""); // and nothing else
}

// The GUI thread asks for the stop (OpenPort) while the byte's delivery waits in its own queue: without
// the delivery being dropped, each thread would wait for the other for ever.
TEST_F(SerialPortTest, StopEndsAWaitingDeliveryAndTheByteIsDropped) {
    ASSERT_TRUE(Open());
    ASSERT_TRUE(port.StartMonitor());
    std::atomic<int> reopened{-1};
    page.gui.Post([&] {
        if (!WaitUntil([&] { return page.Posted() == 1; }))
            return;
        reopened = Open() ? 1 : 0;
    });
    line.Send("x");
    ASSERT_TRUE(WaitUntil([&] { return reopened != -1; }));
    EXPECT_EQ(reopened, 1);
    EXPECT_FALSE(port.MonitorAlive());
    ASSERT_TRUE(WaitUntil([&] { return page.gui.Idle(); }));
    EXPECT_TRUE(page.Seen().empty());
}

// The line hangs up while a delivery waits for its handler (a receiver's box is open), and a request is
// queued meanwhile: the write meets the device gone, and that is the one loss, reported once after the
// owner has been told, not a failed write followed by the loss.
TEST_F(SerialPortTest, RequestQueuedBeforeTheHangUpIsSeenEndsInOneLoss) {
    ASSERT_TRUE(HoldHandlerInsideFirstByte("A"));
    line.HangUp();
    Write("REQ");
    page.ReleaseHandler();
    ASSERT_TRUE(WaitUntil([&] { return MonitorEnded(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // a monitor that went on would report again
    const std::vector<BoxSeen> seen = boxes.Seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].text, ExpectedReport("WriteFile()", facts.lostLineWriteError, 1));
    EXPECT_EQ(seen[0].caption, "Application Error");
    EXPECT_EQ(page.CountOf(WM_PORT_LOST), 1);
    boxes.Forget();
}
