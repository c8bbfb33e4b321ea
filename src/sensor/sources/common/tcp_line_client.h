// A client connection to a TCP server that speaks in lines (gpsd, or a
// receiver's NMEA over TCP): connecting with a time limit, line framing, and
// reading with a wake-up that another thread can give (a stop).
//
// Writes use MSG_NOSIGNAL, so a connection the server reset is an error
// value here, never a SIGPIPE. A line longer than the limit is not the
// server's kind of line and is skipped whole, up to its end.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "sensor/sources/common/poll_waker.h"

class TcpLineClient {
public:
    enum class Read {
        Line,    // a whole line, line end included
        Bytes,   // ReadBytes: bytes came
        Idle,    // none came within the time
        Woken,   // the waker was woken
        Closed,  // the server closed or reset the connection, or it failed
    };

    static constexpr std::size_t kDefaultMaxLine = 64 * 1024;

    // Why the last Connect failed.
    struct ConnectError {
        enum class Kind {
            None,     // it did not fail
            Woken,    // the waker was woken first
            Resolve,  // the host name did not resolve: code is getaddrinfo's
            System,   // no address took the connection: code is the errno
                      // (ETIMEDOUT when the time ran out)
        } kind = Kind::None;
        int code = 0;
        int systemError = 0;  // Resolve with EAI_SYSTEM: the errno
    };

    explicit TcpLineClient(std::size_t maxLine = kDefaultMaxLine) : m_maxLine(maxLine) {}
    ~TcpLineClient() { Close(); }
    TcpLineClient(const TcpLineClient&) = delete;
    TcpLineClient& operator=(const TcpLineClient&) = delete;

    // Tries each address of host and port within the time; gives up early
    // when waker is woken. On failure, LastConnectError says why: of
    // several addresses, a refusal (the host is there, nothing listens)
    // before what the others gave, else the last address's error.
    bool Connect(const std::string& host, const std::string& port, std::chrono::milliseconds timeout,
                 PollWaker* waker = nullptr);
    const ConnectError& LastConnectError() const { return m_connectError; }
    void Close();
    bool IsOpen() const { return m_fd >= 0; }

    // Sends all of text, waiting up to a second at a time for room.
    bool Send(std::string_view text);

    // The next line into line. Lines already buffered come without waiting;
    // else waits up to wait (a negative wait: without a time limit) for data
    // or for the waker.
    Read ReadLine(std::string& line, std::chrono::milliseconds wait, PollWaker* waker = nullptr);

    // What the server sent, as it came, appended to bytes (for a caller that
    // frames the stream itself; not to be mixed with ReadLine on one
    // connection). Waits as ReadLine does.
    Read ReadBytes(std::string& bytes, std::chrono::milliseconds wait, PollWaker* waker = nullptr);

    // Whether a whole line is buffered, to be had without waiting.
    bool HasLine() const { return m_buffer.find('\n', m_start) != std::string::npos; }
    // Lines skipped for being longer than the limit.
    std::uint64_t Oversized() const { return m_oversized; }

private:
    void Take(std::string_view data);
    bool TakeLine(std::string& line);

    const std::size_t m_maxLine;
    int m_fd = -1;
    ConnectError m_connectError;
    std::string m_buffer;
    std::string m_chunk;  // what one read brought
    std::size_t m_start = 0;
    bool m_skipping = false;
    std::uint64_t m_oversized = 0;
};

// The reason of a failed connection in the user's words: the system's text
// of the error (Japanese where the system has it); empty for none or a wake.
std::string ConnectErrorText(const TcpLineClient::ConnectError& error);
