/*
 * Turns an eventfd counter into a wake-up that poll can see: Wake adds one, which leaves the
 * descriptor readable, and Clear reads the counter back to zero. The count stays until it is read,
 * so a wake given just before a poll still ends that poll. WaitFor joins the two for a thread that
 * has nothing else to poll.
 */
#include "sensor/sources/common/poll_waker.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Rounds up, so that a last 0.3 ms polls for 1 ms instead of spinning on timeouts of 0.
int Milliseconds(Clock::duration d) {
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(d).count();
    return ms <= 0 ? 0 : ms > 1000000 ? 1000000 : static_cast<int>(ms);
}

}  // namespace

PollWaker::PollWaker() : m_fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

PollWaker::~PollWaker() {
    if (m_fd >= 0) close(m_fd);
}

void PollWaker::Wake() {
    if (m_fd < 0) return;
    const std::uint64_t one = 1;
    // Full (it never is in practice) still means woken.
    while (write(m_fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void PollWaker::Clear() {
    if (m_fd < 0) return;
    std::uint64_t count = 0;
    while (read(m_fd, &count, sizeof count) < 0 && errno == EINTR) {
    }
}

bool PollWaker::WaitFor(std::chrono::milliseconds time) {
    const auto due = Clock::now() + time;
    for (;;) {
        const auto left = due - Clock::now();
        if (left <= Clock::duration::zero()) return false;
        if (m_fd < 0) {
            std::this_thread::sleep_for(left);
            return false;
        }
        pollfd p{m_fd, POLLIN, 0};
        const int r = poll(&p, 1, Milliseconds(left));
        if (r > 0) {
            Clear();
            return true;
        }
        if (r < 0 && errno != EINTR) return false;
    }
}
