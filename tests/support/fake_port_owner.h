// The port's owner as the serial port tests see it: a fake GUI thread that runs posted tasks in order, and a
// fake port settings page whose handler can be held busy. Shared by the native and the Windows tests.
#pragma once

#include "serial/port_owner.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The GUI thread: runs posted tasks one at a time, in order.
class FakeGuiThread {
public:
    FakeGuiThread() : m_thread([this] { Run(); }) {}
    ~FakeGuiThread() {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    void Post(std::function<void()> task) {
        {
            std::lock_guard lock(m_mutex);
            m_tasks.push_back(std::move(task));
        }
        m_changed.notify_all();
    }
    bool Idle() {
        std::lock_guard lock(m_mutex);
        return m_tasks.empty() && !m_running;
    }
    std::thread::id Id() const { return m_thread.get_id(); }
    // What a box's event loop does inside a task: runs the tasks posted meanwhile, nested in the running
    // one, until `done` holds. Called on this thread only.
    template <class Predicate> void RunNestedUntil(Predicate done) {
        while (!done()) {
            std::function<void()> task;
            {
                std::unique_lock lock(m_mutex);
                if (!m_changed.wait_for(lock, std::chrono::milliseconds(2),
                                        [this] { return !m_tasks.empty(); }))
                    continue;
                task = std::move(m_tasks.front());
                m_tasks.pop_front();
            }
            task();
        }
    }

private:
    void Run() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [this] { return m_stopping || !m_tasks.empty(); });
            if (m_tasks.empty())
                return;
            std::function<void()> task = std::move(m_tasks.front());
            m_tasks.pop_front();
            m_running = true;
            lock.unlock();
            task();
            lock.lock();
            m_running = false;
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::function<void()>> m_tasks;
    bool m_running = false;
    bool m_stopping = false;
    std::thread m_thread;
};

struct PortMessageSeen {
    PortMessage message;
    unsigned wParam;
    unsigned lParam;
};

// The port settings page as the port sees it; its handler can be held busy.
class FakePortPage : public IPortOwner {
public:
    ~FakePortPage() override { ReleaseHandler(); }

    void PostToOwnerThread(std::function<void()> task) override {
        ++m_posted;
        gui.Post(std::move(task));
    }
    void OnPortMessage(PortMessage message, unsigned wParam, unsigned lParam) override {
        std::function<void(unsigned byte)> whileHandling;
        {
            std::lock_guard lock(m_mutex);
            m_seen.push_back({message, wParam, lParam});
            whileHandling = m_whileHandlingByte;
        }
        // What a handler may do with a box open: a cyclic tick that sends, a close.
        if (message == WM_PORT_RXCHAR && whileHandling)
            whileHandling(wParam);
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return !m_hold; });
    }

    void HoldHandler() {
        std::lock_guard lock(m_mutex);
        m_hold = true;
    }
    void ReleaseHandler() {
        {
            std::lock_guard lock(m_mutex);
            m_hold = false;
        }
        m_changed.notify_all();
    }
    std::vector<PortMessageSeen> Seen() {
        std::lock_guard lock(m_mutex);
        return m_seen;
    }
    std::string BytesSeen() {
        std::string bytes;
        for (const PortMessageSeen& m : Seen())
            if (m.message == WM_PORT_RXCHAR)
                bytes += static_cast<char>(m.wParam);
        return bytes;
    }
    int CountOf(PortMessage message) {
        int count = 0;
        for (const PortMessageSeen& m : Seen())
            count += m.message == message ? 1 : 0;
        return count;
    }
    int Posted() const { return m_posted; }
    // `work` runs on the GUI thread inside the handler of each received byte from now on.
    void WhileHandlingByte(std::function<void(unsigned byte)> work) {
        std::lock_guard lock(m_mutex);
        m_whileHandlingByte = std::move(work);
    }
    void Forget() {
        std::lock_guard lock(m_mutex);
        m_seen.clear();
    }

private:
    std::atomic<int> m_posted{0};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<PortMessageSeen> m_seen;
    std::function<void(unsigned byte)> m_whileHandlingByte;
    bool m_hold = false;

public:
    // Last: stopped first, while the page it runs handlers of still exists.
    FakeGuiThread gui;
};
