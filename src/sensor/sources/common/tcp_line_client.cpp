/*
 * Connects, sends and reads on a non-blocking socket, with poll doing the waiting. ReadLine goes
 * round three steps: TakeLine hands out a buffered line, else ReadBytes fetches a chunk and Take
 * adds it to the buffer. m_start marks how much of the buffer has been handed out, and m_skipping
 * carries the dropping of an over-long line from one chunk to the next. Nothing here locks, so one
 * thread has to own a client; other threads reach it through the waker.
 */
#include "sensor/sources/common/tcp_line_client.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <thread>

#include "platform/system_error.h"

namespace {

using Clock = std::chrono::steady_clock;

// Waits for events on fd, or for the waker; the poll result, with woken set
// when the waker's descriptor was readable.
int PollWith(int fd, short events, int timeoutMs, PollWaker* waker, bool& woken) {
    pollfd p[2] = {{fd, events, 0}, {waker ? waker->Fd() : -1, POLLIN, 0}};
    // Without a waker, or with one that has no descriptor, only the socket is polled.
    const nfds_t count = waker && waker->Fd() >= 0 ? 2 : 1;
    const int r = poll(p, count, timeoutMs);
    woken = r > 0 && count == 2 && (p[1].revents & POLLIN) != 0;
    // The wake is used up here, so a caller that sees woken has to act on it: the next poll does
    // not report it again.
    if (woken) waker->Clear();
    // A wake alone makes poll return 1. It becomes 0 here, so that a positive result tells callers
    // the socket itself has something.
    return r > 0 && p[0].revents == 0 ? 0 : r;
}

// Rounds up (0.2 ms becomes 1) and keeps the result within 0 to 1000000. For a longer wait,
// Connect polls again until its deadline, while ReadBytes reports Idle after those 1000 seconds.
int Milliseconds(Clock::duration d) {
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(d).count();
    return ms <= 0 ? 0 : ms > 1000000 ? 1000000 : static_cast<int>(ms);
}

}  // namespace

bool TcpLineClient::Connect(const std::string& host, const std::string& port, std::chrono::milliseconds timeout,
                            PollWaker* waker) {
    Close();
    m_connectError = {};
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int resolved = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (resolved != 0 || !found) {
        // Read before freeaddrinfo, which may change errno; it has a meaning only with EAI_SYSTEM.
        const int systemError = errno;
        if (found) freeaddrinfo(found);
        m_connectError = {ConnectError::Kind::Resolve, resolved != 0 ? resolved : EAI_NONAME,
                          resolved == EAI_SYSTEM ? systemError : 0};
        return false;
    }
    // One deadline for all the addresses: of 5 s, a first address that takes 4 s leaves 1 s to the
    // next.
    const auto deadline = Clock::now() + timeout;
    bool woken = false;
    int lastError = 0;
    bool refused = false;
    for (addrinfo* a = found; a && m_fd < 0 && !woken; a = a->ai_next) {
        const int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) {
            lastError = errno;
            continue;
        }
        int error = 0;
        bool ok = connect(fd, a->ai_addr, a->ai_addrlen) == 0;
        if (!ok) error = errno;
        if (!ok && error == EINPROGRESS) {
            error = ETIMEDOUT;  // unless the connection is settled in time
            while (Clock::now() < deadline) {
                const int r = PollWith(fd, POLLOUT, Milliseconds(deadline - Clock::now()), waker, woken);
                if (woken) break;
                if (r < 0 && errno != EINTR) {
                    error = errno;
                    break;
                }
                if (r > 0) {
                    // Being writable only says that the attempt is over. SO_ERROR tells how it
                    // ended: 0 for connected, else the errno.
                    socklen_t length = sizeof error;
                    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
                    ok = error == 0;
                    break;
                }
            }
        }
        if (ok) {
            m_fd = fd;
        } else {
            close(fd);
            lastError = error;
            // Kept apart from lastError, so that a refusal followed by a timeout on the next
            // address is still reported as ECONNREFUSED.
            refused = refused || error == ECONNREFUSED;
        }
    }
    freeaddrinfo(found);
    if (m_fd >= 0) return true;
    if (woken)
        m_connectError = {ConnectError::Kind::Woken, 0, 0};
    else
        m_connectError = {ConnectError::Kind::System, refused ? ECONNREFUSED : lastError, 0};
    return false;
}

// Also drops the buffered bytes and a skip under way, so the next connection does not begin inside
// an old line. The oversized count and the last connect error stay. Calling it again does nothing
// more.
void TcpLineClient::Close() {
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
    m_buffer.clear();
    m_start = 0;
    m_skipping = false;
}

// False can come after part of the text has gone out, and the socket stays open then; sending the
// whole text again would repeat that part.
bool TcpLineClient::Send(std::string_view text) {
    while (!text.empty() && m_fd >= 0) {
        const ssize_t n = send(m_fd, text.data(), text.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                pollfd p{m_fd, POLLOUT, 0};
                if (poll(&p, 1, 1000) <= 0) return false;
                continue;
            }
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return text.empty();
}

// Idle can also mean that part of a line came: it stays buffered, and a later call completes it.
// Only the first round waits the full time.
TcpLineClient::Read TcpLineClient::ReadLine(std::string& line, std::chrono::milliseconds wait, PollWaker* waker) {
    for (;;) {
        if (TakeLine(line)) return Read::Line;
        m_chunk.clear();
        const Read r = ReadBytes(m_chunk, wait, waker);
        if (r != Read::Bytes) return r;
        Take(m_chunk);
        wait = std::chrono::milliseconds(0);  // what is there is read before we wait again
    }
}

// Closed leaves the descriptor as it is: IsOpen stays true until the caller calls Close.
TcpLineClient::Read TcpLineClient::ReadBytes(std::string& bytes, std::chrono::milliseconds wait, PollWaker* waker) {
    for (;;) {
        if (m_fd < 0) return Read::Closed;
        bool woken = false;
        // A negative wait has to go round Milliseconds, which would make it 0, no wait at all.
        const int r = PollWith(m_fd, POLLIN, wait.count() < 0 ? -1 : Milliseconds(wait), waker, woken);
        if (woken) return Read::Woken;
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return Read::Closed;
        if (r == 0) return Read::Idle;
        char chunk[65536];
        const ssize_t n = recv(m_fd, chunk, sizeof chunk, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n <= 0) return Read::Closed;  // closed, reset, or an error
        bytes.append(chunk, static_cast<std::size_t>(n));
        return Read::Bytes;
    }
}

void TcpLineClient::Take(std::string_view data) {
    while (!data.empty()) {
        if (m_skipping) {
            const std::size_t end = data.find('\n');
            if (end == std::string_view::npos) return;
            data.remove_prefix(end + 1);
            m_skipping = false;
            continue;
        }
        // Everything buffered has been handed out, so the space is used again from the front.
        if (m_start > 0 && m_start == m_buffer.size()) {
            m_buffer.clear();
            m_start = 0;
        }
        const std::size_t end = data.find('\n');
        const std::size_t take = end == std::string_view::npos ? data.size() : end + 1;
        if (end == std::string_view::npos) {
            // The unfinished line at the end of the buffer.
            const std::size_t last = m_buffer.rfind('\n');
            // With "ab\ncd" buffered, the unfinished line starts at 3. When m_start is 3 too, the
            // line end found at 2 belongs to a line already taken, and m_start is used.
            const std::size_t lineStart = last == std::string::npos || last < m_start ? m_start : last + 1;
            // With a limit of 10, 8 bytes held and 3 more without a line end make 11: the 8 are
            // cut off, whole lines before them stay, and the rest is skipped up to its line end.
            if (m_buffer.size() - lineStart + take > m_maxLine) {
                // Too long for a line of the server's: drop it up to its end.
                ++m_oversized;
                m_buffer.resize(lineStart);
                m_skipping = true;
                return;
            }
        }
        m_buffer.append(data.substr(0, take));
        data.remove_prefix(take);
    }
}

bool TcpLineClient::TakeLine(std::string& line) {
    for (;;) {
        const std::size_t end = m_buffer.find('\n', m_start);
        if (end == std::string::npos) {
            // The unfinished rest moves to the front only once no whole line is left, so a batch
            // of lines costs one erase, not one each.
            if (m_start > 0) {
                m_buffer.erase(0, m_start);
                m_start = 0;
            }
            return false;
        }
        line.assign(m_buffer, m_start, end + 1 - m_start);
        m_start = end + 1;
        // Catches a long line whose end came before Take gave up on it. Such a line never went
        // through the skip, so it is counted once.
        if (line.size() <= m_maxLine) return true;
        ++m_oversized;
        line.clear();
    }
}

std::string ConnectErrorText(const TcpLineClient::ConnectError& error) {
    switch (error.kind) {
    case TcpLineClient::ConnectError::Kind::Resolve: return ResolverErrorText(error.code, error.systemError);
    case TcpLineClient::ConnectError::Kind::System: return SystemErrorText(error.code);
    case TcpLineClient::ConnectError::Kind::None:
    case TcpLineClient::ConnectError::Kind::Woken: break;
    }
    return {};
}
