// Peers on the loopback for the network sources' tests: a TCP server that
// sends what it is given to the one client it accepts, a UDP sender, and
// free ports. Everything is bounded in time and ends with its object.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace nettest {

using namespace std::chrono_literals;

inline sockaddr_in Loopback(int port, const char* address = "127.0.0.1") {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, address, &a.sin_addr);
    return a;
}

// A port of the kind (SOCK_STREAM, SOCK_DGRAM) that nobody has right now.
inline int FreePort(int type) {
    const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(0);
    socklen_t length = sizeof a;
    int port = -1;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

// Whether someone has bound the UDP port on address (binding it fails).
inline bool UdpPortTaken(int port, const char* address = "127.0.0.1") {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_in a = Loopback(port, address);
    const bool taken = bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 && errno == EADDRINUSE;
    close(fd);
    return taken;
}

inline bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Sends datagrams from a socket of its own.
class UdpSender {
public:
    UdpSender() : m_fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        const int on = 1;
        setsockopt(m_fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    }
    ~UdpSender() { close(m_fd); }
    UdpSender(const UdpSender&) = delete;
    UdpSender& operator=(const UdpSender&) = delete;
    bool Send(int port, std::string_view datagram, const char* address = "127.0.0.1") const {
        const sockaddr_in a = Loopback(port, address);
        return sendto(m_fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&a), sizeof a) ==
               static_cast<ssize_t>(datagram.size());
    }

private:
    int m_fd;
};

// A TCP server on the loopback: accepts clients one after another and
// sends each what Send is given while it is connected.
class TcpServer {
public:
    explicit TcpServer(int port = 0) {
        m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a = Loopback(port);
        socklen_t length = sizeof a;
        if (bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(m_listen, 4) != 0 ||
            getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &length) != 0)
            return;
        m_port = ntohs(a.sin_port);
    }
    ~TcpServer() {
        CloseClient();
        if (m_listen >= 0) close(m_listen);
    }
    TcpServer(const TcpServer&) = delete;
    TcpServer& operator=(const TcpServer&) = delete;
    int Port() const { return m_port; }

    // Waits for a client to connect; false on the timeout.
    bool Accept(std::chrono::milliseconds timeout = 8s) {
        pollfd p{m_listen, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
        CloseClient();
        m_client = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (m_client >= 0) ++m_accepted;
        return m_client >= 0;
    }
    int Accepted() const { return m_accepted; }
    bool Send(std::string_view text) {
        while (!text.empty() && m_client >= 0) {
            const ssize_t n = send(m_client, text.data(), text.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            text.remove_prefix(static_cast<std::size_t>(n));
        }
        return text.empty();
    }
    void CloseClient() {
        if (m_client >= 0) close(m_client);
        m_client = -1;
    }

private:
    int m_listen = -1;
    int m_client = -1;
    int m_port = -1;
    int m_accepted = 0;
};

}  // namespace nettest
