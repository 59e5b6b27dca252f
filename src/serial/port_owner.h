// The window that receives the port's messages, seen from the serial port.
#pragma once

#include <functional>

// Message numbers, offsets from the platform's first user message.
enum PortMessage : unsigned {
    WM_PORT_BREAK = 1,
    WM_PORT_CTS = 2,
    WM_PORT_ERR = 4,
    WM_PORT_RING = 5,
    WM_PORT_RXCHAR = 7,
    WM_PORT_RXFLAG = 8,
    // The device has gone away (an adapter pulled out, a line hung up): the port has released it and its
    // monitor ends. Sent once, before the loss is reported.
    WM_PORT_LOST = 9,
};

// Device event kinds of the event mask.
enum : unsigned {
    EV_RXCHAR = 0x0001,
    EV_RXFLAG = 0x0002,
    EV_CTS = 0x0008,
    EV_BREAK = 0x0040,
    EV_ERR = 0x0080,
    EV_RING = 0x0100,
};

class IPortOwner {
public:
    virtual ~IPortOwner() = default;

    // Called on the monitor thread: runs `task` later on the owner's (GUI) thread and returns at once.
    // The port itself keeps track of the task (it waits for it, or reads and writes nothing more until it has
    // run), so that a stop request can end that wait.
    virtual void PostToOwnerThread(std::function<void()> task) = 0;

    // Runs on the owner's thread. For WM_PORT_RXCHAR, wParam is the byte; lParam is always the port number.
    virtual void OnPortMessage(PortMessage message, unsigned wParam, unsigned lParam) = 0;
};
