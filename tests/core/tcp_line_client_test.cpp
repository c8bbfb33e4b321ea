#include "sensor/sources/common/tcp_line_client.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/system_error.h"

namespace {

using namespace std::chrono_literals;

// A server on a free port of 127.0.0.1 that accepts one client.
class LineServer {
public:
    LineServer() {
        m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(m_listen, 1);
        socklen_t length = sizeof address;
        getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = std::to_string(ntohs(address.sin_port));
    }
    ~LineServer() {
        if (m_peer >= 0) close(m_peer);
        close(m_listen);
    }
    const std::string& Port() const { return m_port; }
    void Accept() { m_peer = accept(m_listen, nullptr, nullptr); }
    void Send(const std::string& text) const {
        ASSERT_EQ(static_cast<ssize_t>(text.size()), send(m_peer, text.data(), text.size(), 0));
    }
    void Hangup() {
        close(m_peer);
        m_peer = -1;
    }

private:
    int m_listen = -1;
    int m_peer = -1;
    std::string m_port;
};

// Lines are framed whatever the pieces they arrive in; a line over the limit
// is skipped whole, up to its end, and the lines around it are kept.
TEST(TcpLineClient, FramesLinesAndSkipsOneTooLong) {
    LineServer server;
    TcpLineClient client(16);
    ASSERT_TRUE(client.Connect("127.0.0.1", server.Port(), 2s));
    server.Accept();
    std::vector<std::string> lines;
    std::string line;
    auto readAll = [&] {
        while (client.ReadLine(line, 200ms) == TcpLineClient::Read::Line) lines.push_back(line);
    };
    server.Send("$GPGGA,1*00\r\n$GP");
    readAll();
    server.Send("RMC,2*00\r\n" + std::string(40, 'x'));
    readAll();
    server.Send(std::string(40, 'y') + "\r\nshort\n");
    readAll();
    // Whole, in one piece, with the lines around it.
    server.Send("one\n" + std::string(30, 'z') + "\ntwo\n");
    readAll();
    EXPECT_EQ((std::vector<std::string>{"$GPGGA,1*00\r\n", "$GPRMC,2*00\r\n", "short\n", "one\n", "two\n"}), lines);
    EXPECT_EQ(2u, client.Oversized());
    server.Hangup();
    EXPECT_EQ(TcpLineClient::Read::Closed, client.ReadLine(line, 2s));
}

// A wait without a time limit ends at once when the waker is woken from
// another thread, and again only on a new wake.
TEST(TcpLineClient, AWakeEndsAWaitWithoutATimeLimit) {
    LineServer server;
    TcpLineClient client;
    PollWaker wake;
    ASSERT_TRUE(client.Connect("127.0.0.1", server.Port(), 2s, &wake));
    server.Accept();
    std::string line;
    std::thread waker([&] {
        std::this_thread::sleep_for(50ms);
        wake.Wake();
    });
    EXPECT_EQ(TcpLineClient::Read::Woken, client.ReadLine(line, std::chrono::milliseconds(-1), &wake));
    waker.join();
    // The wake was taken: the next wait waits for its time.
    EXPECT_EQ(TcpLineClient::Read::Idle, client.ReadLine(line, 20ms, &wake));
    server.Send("after\n");
    EXPECT_EQ(TcpLineClient::Read::Line, client.ReadLine(line, 2s, &wake));
    EXPECT_EQ("after\n", line);
    wake.Wake();
    EXPECT_TRUE(wake.WaitFor(10s));
    EXPECT_FALSE(wake.WaitFor(10ms));
}

TEST(TcpLineClient, ARefusedConnectionFailsAtOnce) {
    std::string port;
    {
        LineServer closed;
        port = closed.Port();
    }
    TcpLineClient client;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(client.Connect("127.0.0.1", port, 5s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
    EXPECT_FALSE(client.IsOpen());
}

// Why a connection failed: a closed port, a name that does not resolve (an
// empty label, refused without a name server); and nothing after a
// connection that was made.
TEST(TcpLineClient, SaysWhyAConnectionFailed) {
    using Kind = TcpLineClient::ConnectError::Kind;
    std::string closedPort;
    {
        LineServer closed;
        closedPort = closed.Port();
    }
    LineServer open;
    struct Case {
        const char* host;
        std::string port;
        Kind kind;
        int code;
    };
    const Case cases[] = {
        {"127.0.0.1", closedPort, Kind::System, ECONNREFUSED},
        // Both of localhost's addresses refuse (or the IPv6 one is missing):
        // the refusal is what is told.
        {"localhost", closedPort, Kind::System, ECONNREFUSED},
        {"gpsd..invalid", "2947", Kind::Resolve, EAI_NONAME},
        {"127.0.0.1", open.Port(), Kind::None, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.host) + ":" + c.port);
        TcpLineClient client;
        EXPECT_EQ(c.kind == Kind::None, client.Connect(c.host, c.port, 2s));
        EXPECT_EQ(c.kind, client.LastConnectError().kind);
        EXPECT_EQ(c.code, client.LastConnectError().code);
        EXPECT_EQ(c.kind == Kind::None, ConnectErrorText(client.LastConnectError()).empty());
    }
    EXPECT_EQ(SystemErrorText(ECONNREFUSED), ConnectErrorText({Kind::System, ECONNREFUSED, 0}));
    EXPECT_EQ(ResolverErrorText(EAI_NONAME), ConnectErrorText({Kind::Resolve, EAI_NONAME, 0}));
}

}  // namespace
