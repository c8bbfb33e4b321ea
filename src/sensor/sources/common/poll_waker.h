// A wake-up for a thread that waits in poll (a socket, a serial port, a
// folder watch): Wake, from any thread, ends its wait at once. Wakes
// coalesce until the waiting thread takes them. Without an eventfd (none
// could be made) the waits simply run to their timeouts.
#pragma once

#include <chrono>

class PollWaker {
public:
    PollWaker();
    ~PollWaker();
    PollWaker(const PollWaker&) = delete;
    PollWaker& operator=(const PollWaker&) = delete;

    void Wake();
    // The descriptor to wait on for readability; -1 when none could be made.
    int Fd() const { return m_fd; }
    // Takes the wakes given so far; the next wait waits again.
    void Clear();
    // Waits up to time for a wake; true when woken (the wake is taken).
    bool WaitFor(std::chrono::milliseconds time);

private:
    int m_fd = -1;
};
