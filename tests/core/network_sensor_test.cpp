// NMEA sources on the network: how they are written, how bytes become
// lines, and the sensors against real sockets on the loopback playing
// recordings of real receivers.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "sensor/event_pump.h"
#include "sensor/sources/common/live_nmea_sensor.h"
#include "sensor/sources/network/network_endpoint.h"
#include "sensor/sources/network/network_sensor.h"
#include "sensor/sources/network/nmea_line_framer.h"
#include "support/network_peers.h"
#include "support/nmea_log_run.h"
#include "support/recording_sink.h"
#include "support/recordings.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using nettest::FreePort;
using nettest::TcpServer;
using nettest::UdpSender;
using Protocol = NetworkEndpoint::Protocol;
using Record = RecordingSink::Record;

// ---- how a source is written --------------------------------------------------

TEST(NetworkEndpoint, ReadsTheFormsGpsdTakes) {
    struct Case {
        const char* text;
        bool ok;
        Protocol protocol;
        const char* host;
        const char* port;
        const char* written;
    } cases[] = {
        {"tcp://192.168.1.20:10110", true, Protocol::Tcp, "192.168.1.20", "10110", "tcp://192.168.1.20:10110"},
        {"tcp://phone.local:8080", true, Protocol::Tcp, "phone.local", "8080", "tcp://phone.local:8080"},
        {"tcp://phone.local", true, Protocol::Tcp, "phone.local", "10110", "tcp://phone.local:10110"},
        {"udp://0.0.0.0:10110", true, Protocol::Udp, "0.0.0.0", "10110", "udp://0.0.0.0:10110"},
        {"udp://192.168.1.5", true, Protocol::Udp, "192.168.1.5", "10110", "udp://192.168.1.5:10110"},
        {"UDP://[::]:2000", true, Protocol::Udp, "::", "2000", "udp://[::]:2000"},
        {"tcp://[fe80::1%wlan0]:10110", true, Protocol::Tcp, "fe80::1%wlan0", "10110", "tcp://[fe80::1%wlan0]:10110"},
        {"tcp://[::1]", true, Protocol::Tcp, "::1", "10110", "tcp://[::1]:10110"},
        {"tcp://host:10110/", true, Protocol::Tcp, "host", "10110", "tcp://host:10110"},
        // Not of the form.
        {"tcp://", false, {}, "", "", ""},
        {"udp://:10110", false, {}, "", "", ""},  // no address: the user says which
        {"tcp://host:0", false, {}, "", "", ""},
        {"tcp://host:65536", false, {}, "", "", ""},
        {"tcp://host:port", false, {}, "", "", ""},
        {"tcp://host:", false, {}, "", "", ""},
        {"tcp://[::1:10110", false, {}, "", "", ""},
        {"tcp://[]:10110", false, {}, "", "", ""},
        {"tcp://[host]:10110", false, {}, "", "", ""},
        {"tcp://[::1]x", false, {}, "", "", ""},
        {"tcp://user@host:1", false, {}, "", "", ""},
        {"tcp://host:1/path", false, {}, "", "", ""},
        {"tcp://ho st:1", false, {}, "", "", ""},
        {"http://host:1", false, {}, "", "", ""},
        {"host:2947", false, {}, "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<NetworkEndpoint> e = ParseNetworkEndpoint(c.text);
        ASSERT_EQ(e.has_value(), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(e->protocol, c.protocol);
        EXPECT_EQ(e->host, c.host);
        EXPECT_EQ(e->port, c.port);
        EXPECT_EQ(NetworkEndpointText(*e), c.written);
        EXPECT_EQ(ParseNetworkEndpoint(NetworkEndpointText(*e))->host, e->host);
    }
    EXPECT_TRUE(LooksLikeNetworkEndpoint("Tcp://x"));
    EXPECT_FALSE(LooksLikeNetworkEndpoint("localhost:2947"));
}

// ---- bytes into lines -----------------------------------------------------------

const char kGga[] = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47";
const char kRmc[] = "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A";

std::string Lines(std::initializer_list<std::string> lines) {
    std::string out;
    for (const std::string& l : lines) out += l + "\r\n";
    return out;
}

TEST(NmeaLineFramer, CutsBytesIntoBoundedLines) {
    const std::string gga = kGga, rmc = kRmc;
    struct Case {
        const char* what;
        std::vector<std::string> datagrams;  // each ends a datagram; empty: a stream
        std::vector<std::string> stream;
        std::string lines;
        NmeaLineFramer::Counts counts;
    } cases[] = {
        {"line ends of every kind; blank lines left out",
         {},
         {gga + "\r\n" + rmc + "\n\n" + gga + "\r" + rmc + "\r\n"},
         Lines({gga, rmc, gga, rmc}),
         {4, 0, 0}},
        {"a stream cut anywhere, one byte at a time", {}, {}, "", {}},  // filled below
        {"a 10 kB line is dropped up to its end; the next line is whole",
         {},
         {gga + "\r\n$GPTXT," + std::string(10000, 'A') + "*00\r\n" + rmc + "\r\n"},
         Lines({gga, rmc}),
         {2, 1, 0}},
        {"a line of exactly the limit passes",
         {},
         {"$" + std::string(NmeaLineFramer::kMaxLine - 1, 'B') + "\r\n"},
         Lines({"$" + std::string(NmeaLineFramer::kMaxLine - 1, 'B')}),
         {1, 0, 0}},
        {"binary noise is dropped with what came before it on its line",
         {},
         {std::string("\xb5\x62\x01\x07\x5c\x00", 6) + gga + "\r\n$GPRMC,12\x01" + "3519\r\n" + rmc + "\r\n"},
         Lines({gga, "3519", rmc}),
         {3, 0, 5}},
        {"datagrams of several sentences, and one without its line end",
         {gga + "\r\n" + rmc + "\r\n", gga},
         {},
         Lines({gga, rmc, gga}),
         {3, 0, 0}},
        {"a sentence split between datagrams is put together",
         {gga + "\r\n" + rmc.substr(0, 20), rmc.substr(20) + "\r\n"},
         {},
         Lines({gga, rmc}),
         {2, 0, 0}},
        {"a split right before the checksum waits for the rest",
         {gga.substr(0, gga.size() - 3), gga.substr(gga.size() - 3)},
         {},
         Lines({gga}),
         {1, 0, 0}},
        {"a datagram of 64 KiB is one line too long",
         {std::string(65507, 'x'), gga + "\r\n"},
         {},
         Lines({gga}),
         {1, 1, 0}},
    };
    for (const char c : gga + "\r\n" + rmc + "\r\n") cases[1].stream.emplace_back(1, c);
    cases[1].lines = Lines({gga, rmc});
    cases[1].counts = {2, 0, 0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NmeaLineFramer framer;
        std::string out;
        for (const std::string& piece : c.stream) framer.Push(piece, out);
        for (const std::string& datagram : c.datagrams) {
            framer.Push(datagram, out);
            framer.EndDatagram(out);
        }
        EXPECT_EQ(out, c.lines);
        EXPECT_EQ(framer.GetCounts().lines, c.counts.lines);
        EXPECT_EQ(framer.GetCounts().oversized, c.counts.oversized);
        EXPECT_EQ(framer.GetCounts().noiseBytes, c.counts.noiseBytes);
        EXPECT_LE(framer.Pending(), NmeaLineFramer::kMaxLine);
    }
}

TEST(NmeaLineFramer, HoldsNoMoreThanOneLineWhateverComes) {
    NmeaLineFramer framer;
    std::string out;
    const std::string noise(1 << 20, '\x41');
    framer.Push(noise, out);
    EXPECT_LE(framer.Pending(), NmeaLineFramer::kMaxLine);
    EXPECT_TRUE(out.empty());
    framer.Push(std::string("\r\n") + kGga + "\r\n", out);
    EXPECT_EQ(out, Lines({kGga}));
}

// ---- the sensors on the loopback ----------------------------------------------------

NetworkEndpoint Endpoint(Protocol protocol, int port, const char* host = "127.0.0.1") {
    NetworkEndpoint e;
    e.protocol = protocol;
    e.host = host;
    e.port = std::to_string(port);
    return e;
}

SensorState State(ISensor* sensor) {
    SensorState state{};
    sensor->GetState(&state);
    return state;
}

std::string NameOf(ISensor* sensor) {
    BSTR name = nullptr;
    sensor->GetFriendlyName(&name);
    const std::string text = Utf16ToUtf8(name ? name : u"");
    SysFreeString(name);
    return text;
}

// The lines of a text, each with its line end.
// The message log's lines other than those naming the position talker in
// use (said once per connection).
std::vector<std::string> NotTalkerLines(std::vector<std::string> lines) {
    lines.erase(std::remove_if(lines.begin(), lines.end(),
                               [](const std::string& l) { return l.rfind("位置の送信元: ", 0) == 0; }),
                lines.end());
    return lines;
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(start, end - start));
        start = end;
    }
    return lines;
}

// Plays the receiver's lines to the sensor's source on port: over TCP in
// segments cut anywhere; over UDP in datagrams of one to four sentences,
// now and then one without its line end and one cut in the middle of a
// sentence. A pause every few lines keeps the pace of a receiver's bursts
// without taking a second per epoch.
class Player {
public:
    Player(Protocol protocol, int port) : m_protocol(protocol), m_port(port) {}
    TcpServer& Server() { return m_server; }
    int Port() const { return m_protocol == Protocol::Tcp ? m_server.Port() : m_port; }

    bool Play(const std::string& sent) {
        if (m_protocol == Protocol::Tcp) {
            if (!m_server.Accept()) return false;
            std::size_t at = 0;
            unsigned seed = 7;
            while (at < sent.size()) {
                seed = seed * 1103515245u + 12345u;
                const std::size_t n = std::min<std::size_t>(sent.size() - at, 1 + (seed >> 16) % 300);
                if (!m_server.Send(std::string_view(sent).substr(at, n))) return false;
                at += n;
                std::this_thread::sleep_for(1ms);
            }
            return true;
        }
        const std::vector<std::string> lines = SplitLines(sent);
        std::string datagram;
        int count = 0;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            datagram += lines[i];
            if ((i + 1) % (1 + i % 4) != 0 && i + 1 < lines.size()) continue;
            ++count;
            std::string rest;
            if (count % 5 == 0) {
                datagram.resize(datagram.size() - 2);  // one sentence a datagram, no line end
            } else if (count % 7 == 0 && i + 1 < lines.size()) {
                // Cut in the middle of the next sentence.
                datagram += lines[i + 1].substr(0, 10);
                rest = lines[i + 1].substr(10);
                ++i;
            }
            if (!m_sender.Send(m_port, datagram)) return false;
            datagram = rest;
            std::this_thread::sleep_for(1ms);
        }
        return datagram.empty() || m_sender.Send(m_port, datagram);
    }

private:
    const Protocol m_protocol;
    const int m_port;
    TcpServer m_server;
    UdpSender m_sender;
};

// Starts the sensor and waits until it listens (UDP); a TCP sensor
// connects when the player accepts.
void Start(ISensor* sensor, ISensorEvents* sink, Protocol protocol, int port) {
    sensor->SetEventSink(sink);
    if (protocol == Protocol::Udp) {
        ASSERT_TRUE(nettest::WaitUntil([&] { return nettest::UdpPortTaken(port); }, 5s));
    }
}

const char* Name(Protocol p) { return p == Protocol::Tcp ? "tcp" : "udp"; }

struct PlayCase {
    Protocol protocol;
    const char* recording;
};
const PlayCase kPlayCases[] = {{Protocol::Tcp, "nmea-rtk.log"}, {Protocol::Udp, "furuno_gl_ga.log"}};

// What the receiver sent reaches the NMEA log line for line, and the fixes
// are gpsd's, fix for fix.
TEST(NetworkSensor, ReceivesARecordingAsSentWithGpsdsFixes) {
    for (const PlayCase& c : kPlayCases) {
        SCOPED_TRACE(std::string(Name(c.protocol)) + " " + c.recording);
        const std::string sent = recordings::ReceiverLines(recordings::ReadFile(recordings::Path(c.recording)));
        const auto gpsd =
            recordings::GpsdFixes(recordings::ReadFile(recordings::Path(std::string(c.recording) + ".chk")));
        ASSERT_FALSE(gpsd.empty());
        Player player(c.protocol, FreePort(SOCK_DGRAM));
        const ComPtr<NetworkSensor> sensor = NetworkSensor::Create(Endpoint(c.protocol, player.Port()));
        const ComPtr<RecordingSink> sink = RecordingSink::Create();
        Start(sensor.Get(), sink.Get(), c.protocol, player.Port());
        ASSERT_TRUE(player.Play(sent));
        EXPECT_TRUE(sink->WaitFor([&](const Record& r) { return r.sentences.size() >= sent.size(); }));
        EXPECT_TRUE(sink->WaitForReports(gpsd.size()));
        std::this_thread::sleep_for(300ms);  // a report too many would show here
        sensor->SetEventSink(nullptr);

        EXPECT_EQ(sink->Sentences(), sent);
        const auto ours = recordings::ReportedFixes(sink->Reports());
        EXPECT_EQ(sink->ReportCount(), ours.size()) << "one report per fix";
        recordings::ExpectGpsdsFixes(ours, gpsd);
        EXPECT_EQ(State(sensor.Get()), SENSOR_STATE_READY);
        EXPECT_TRUE(NotTalkerLines(sink->LogLines()).empty()) << ::testing::PrintToString(sink->LogLines());
    }
}

// Through the whole receiving pipeline: the NMEA log file holds the
// recording's lines, and nothing else.
TEST(NetworkSensor, NmeaLogFileEqualsWhatWasSent) {
    for (const PlayCase& c : kPlayCases) {
        SCOPED_TRACE(Name(c.protocol));
        TempDir dir;
        const std::string sent = recordings::ReceiverLines(recordings::ReadFile(recordings::Path(c.recording)));
        Player player(c.protocol, FreePort(SOCK_DGRAM));
        const ComPtr<NetworkSensor> sensor = NetworkSensor::Create(Endpoint(c.protocol, player.Port()));
        NmeaLogRun run(dir.Path());
        run.Start(sensor.Get());
        if (c.protocol == Protocol::Udp) {
            ASSERT_TRUE(nettest::WaitUntil([&] { return nettest::UdpPortTaken(player.Port()); }, 5s));
        }
        ASSERT_TRUE(player.Play(sent));
        EXPECT_TRUE(nettest::WaitUntil([&] { return run.LogText().size() >= sent.size(); }, 8s));
        run.Stop();
        EXPECT_EQ(run.LogText(), sent);
    }
}

// A boat's multiplexer on the network: a GPS receiver, an instrument's
// position from another place and AIS, by TCP and by UDP. Every sentence
// reaches the NMEA stream once and in order, the lines that are no sentence
// are counted, not passed on, and every fix is the GPS receiver's.
TEST(NetworkSensor, AMixedStreamGivesOnlyTheReceiversPositions) {
    const std::string recording = recordings::ReadFile(std::string(ZANTROPE_TEST_DATA) + "/mixed_talkers.nmea");
    ASSERT_FALSE(recording.empty());
    std::string expected;
    std::size_t instrument = 0;
    for (const std::string& line : SplitLines(recording)) {
        if (line.rfind("MUX STATUS OK", 0) == 0 || line.find("*00") != std::string::npos) continue;  // no sentences
        instrument += line.rfind("$II", 0) == 0;
        expected += line;
    }
    ASSERT_GT(instrument, 0u);
    for (const Protocol protocol : {Protocol::Tcp, Protocol::Udp}) {
        SCOPED_TRACE(Name(protocol));
        Player player(protocol, FreePort(SOCK_DGRAM));
        const ComPtr<NetworkSensor> sensor = NetworkSensor::Create(Endpoint(protocol, player.Port()));
        const ComPtr<RecordingSink> sink = RecordingSink::Create();
        Start(sensor.Get(), sink.Get(), protocol, player.Port());
        ASSERT_TRUE(player.Play(recording));
        EXPECT_TRUE(sink->WaitFor([&](const Record& r) { return r.sentences.size() >= expected.size(); }));
        EXPECT_TRUE(sink->WaitForReports(25));
        std::this_thread::sleep_for(300ms);
        sensor->SetEventSink(nullptr);

        EXPECT_EQ(sink->Sentences(), expected);
        ASSERT_GE(sink->ReportCount(), 25u);
        for (const auto& [time, fix] : recordings::ReportedFixes(sink->Reports())) {
            EXPECT_NEAR(fix.lat, 44.0688, 1e-3) << time;
            EXPECT_NEAR(fix.lon, -121.3145, 1e-3) << time;
        }
        const std::vector<std::string> log = sink->LogLines();
        EXPECT_EQ(std::count(log.begin(), log.end(), "位置の送信元: GP\r\n"), 1) << ::testing::PrintToString(log);
        EXPECT_EQ(std::count(log.begin(), log.end(), RejectedLinesLine(2)), 1) << ::testing::PrintToString(log);
    }
}

// A server that goes away is a loss (NOT_AVAILABLE, one OnLeave); the
// sensor connects again by itself and reports again.
TEST(NetworkSensor, TcpRecoversFromALostServer) {
    TcpServer server;
    const ComPtr<NetworkSensor> sensor = NetworkSensor::Create(Endpoint(Protocol::Tcp, server.Port()));
    const ComPtr<RecordingSink> sink = RecordingSink::Create();
    sensor->SetEventSink(sink.Get());
    ASSERT_TRUE(server.Accept());
    ASSERT_TRUE(server.Send(Lines({kGga, kRmc})));
    ASSERT_TRUE(sink->WaitForReports(1));
    server.CloseClient();
    ASSERT_TRUE(sink->WaitForLeave());
    EXPECT_EQ(State(sensor.Get()), SENSOR_STATE_NOT_AVAILABLE);
    // Back within the first back-off.
    ASSERT_TRUE(server.Accept(3s));
    const std::string later = "$GPGGA,123520,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*4D";
    ASSERT_TRUE(server.Send(Lines({later})));
    ASSERT_TRUE(sink->WaitForReports(2));
    EXPECT_EQ(State(sensor.Get()), SENSOR_STATE_READY);
    sensor->SetEventSink(nullptr);
    EXPECT_EQ(sink->Leaves(), 1);
    EXPECT_TRUE(NotTalkerLines(sink->LogLines()).empty()) << ::testing::PrintToString(sink->LogLines());
}

// A server that stays connected but silent for more than 5 s counts as gone.
TEST(NetworkSensor, TcpSilentServerCountsAsGone) {
    TcpServer server;
    const ComPtr<NetworkSensor> sensor = NetworkSensor::Create(Endpoint(Protocol::Tcp, server.Port()));
    const ComPtr<RecordingSink> sink = RecordingSink::Create();
    sensor->SetEventSink(sink.Get());
    ASSERT_TRUE(server.Accept());
    const auto quiet = std::chrono::steady_clock::now();
    ASSERT_TRUE(server.Send(Lines({kGga})));
    ASSERT_TRUE(sink->WaitForReports(1));
    ASSERT_TRUE(sink->WaitForLeave(9s));
    const auto took = std::chrono::steady_clock::now() - quiet;
    EXPECT_GE(took, NetworkSensor::kSilenceLimit);
    EXPECT_LT(took, NetworkSensor::kSilenceLimit + 2s);
    ASSERT_TRUE(server.Accept(3s)) << "connects again";
    sensor->SetEventSink(nullptr);
}

// A UDP source listens on the address named and no other: datagrams to
// another address of the machine do not reach it; one bound to the
// wildcard takes broadcasts too.
TEST(NetworkSensor, UdpListensOnTheNamedAddressOnlyAndTakesBroadcasts) {
    const int port = FreePort(SOCK_DGRAM);
    const ComPtr<NetworkSensor> only = NetworkSensor::Create(Endpoint(Protocol::Udp, port, "127.0.0.1"));
    const ComPtr<RecordingSink> sink = RecordingSink::Create();
    Start(only.Get(), sink.Get(), Protocol::Udp, port);
    UdpSender sender;
    ASSERT_TRUE(sender.Send(port, Lines({kGga}), "127.0.0.2"));
    ASSERT_TRUE(sender.Send(port, Lines({kGga}), "127.255.255.255"));
    ASSERT_TRUE(sender.Send(port, Lines({kRmc}), "127.0.0.1"));
    ASSERT_TRUE(sink->WaitFor([](const Record& r) { return !r.sentences.empty(); }));
    std::this_thread::sleep_for(300ms);
    only->SetEventSink(nullptr);
    EXPECT_EQ(sink->Sentences(), Lines({kRmc}));
    EXPECT_EQ(only->GetCounts().datagrams, 1u);
    ASSERT_TRUE(nettest::WaitUntil([&] { return !nettest::UdpPortTaken(port); }, 5s)) << "let go on stop";

    const ComPtr<NetworkSensor> every = NetworkSensor::Create(Endpoint(Protocol::Udp, port, "0.0.0.0"));
    const ComPtr<RecordingSink> all = RecordingSink::Create();
    every->SetEventSink(all.Get());
    ASSERT_TRUE(nettest::WaitUntil([&] { return nettest::UdpPortTaken(port, "0.0.0.0"); }, 5s));
    ASSERT_TRUE(sender.Send(port, Lines({kGga}), "127.255.255.255"));
    ASSERT_TRUE(sender.Send(port, Lines({kRmc}), "127.0.0.2"));
    EXPECT_TRUE(all->WaitFor([](const Record& r) { return r.sentences == Lines({kGga, kRmc}); })) << all->Sentences();
    every->SetEventSink(nullptr);
}

// IPv6 addresses, written in brackets: a UDP source on [::1] and a TCP
// source connecting to a server on [::1].
TEST(NetworkSensor, TakesIpv6AddressesInBrackets) {
    const int udp = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    if (udp < 0 || bind(udp, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (udp >= 0) close(udp);
        GTEST_SKIP() << "no IPv6 loopback";
    }
    socklen_t length = sizeof a;
    getsockname(udp, reinterpret_cast<sockaddr*>(&a), &length);
    const int port = ntohs(a.sin6_port);
    close(udp);  // free again, for the sensor
    const ComPtr<NetworkSensor> sensor =
        NetworkSensor::Create(*ParseNetworkEndpoint("udp://[::1]:" + std::to_string(port)));
    const ComPtr<RecordingSink> sink = RecordingSink::Create();
    sensor->SetEventSink(sink.Get());
    const int sender = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const std::string datagram = Lines({kGga});
    // Sent until the sensor has bound the port and taken one.
    EXPECT_TRUE(nettest::WaitUntil(
        [&] {
            sendto(sender, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
            return !sink->Sentences().empty();
        },
        5s));
    close(sender);
    sensor->SetEventSink(nullptr);
    EXPECT_EQ(sink->Sentences().substr(0, datagram.size()), datagram);

    const int listener = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    a.sin6_port = 0;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    length = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length);
    const ComPtr<NetworkSensor> tcp =
        NetworkSensor::Create(*ParseNetworkEndpoint("tcp://[::1]:" + std::to_string(ntohs(a.sin6_port))));
    const ComPtr<RecordingSink> tcpSink = RecordingSink::Create();
    tcp->SetEventSink(tcpSink.Get());
    pollfd p{listener, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(client, 0);
    ASSERT_EQ(send(client, datagram.data(), datagram.size(), MSG_NOSIGNAL), static_cast<ssize_t>(datagram.size()));
    EXPECT_TRUE(tcpSink->WaitFor([&](const Record& r) { return r.sentences == datagram; }));
    tcp->SetEventSink(nullptr);
    close(client);
    close(listener);
}

// Bad input from the network costs only itself: what follows it is read.
TEST(NetworkSensor, BadInputCostsOnlyItself) {
    const std::string gga = kGga;
    struct Case {
        const char* what;
        Protocol protocol;
        std::vector<std::string> pieces;  // datagrams, or TCP sends
        std::uint64_t oversized, noise;
    } cases[] = {
        {"a datagram of 64 KiB", Protocol::Udp, {std::string(65507, '$'), gga + "\r\n"}, 1, 0},
        {"a line of 10 kB over TCP", Protocol::Tcp, {"$GPTXT," + std::string(10000, 'x') + "\r\n", gga + "\r\n"}, 1, 0},
        {"binary noise", Protocol::Udp, {std::string("\xb5\x62\x06\x00\xff\xfe", 6), gga + "\r\n"}, 0, 5},
        {"binary noise over TCP", Protocol::Tcp, {std::string(4096, '\x80') + gga + "\r\n"}, 0, 4096},
        {"a sentence split across TCP segments", Protocol::Tcp, {gga.substr(0, 30), gga.substr(30) + "\r\n"}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Player player(c.protocol, FreePort(SOCK_DGRAM));
        const ComPtr<NetworkSensor> sensor = NetworkSensor::Create(Endpoint(c.protocol, player.Port()));
        const ComPtr<RecordingSink> sink = RecordingSink::Create();
        Start(sensor.Get(), sink.Get(), c.protocol, player.Port());
        if (c.protocol == Protocol::Tcp) {
            ASSERT_TRUE(player.Server().Accept());
        }
        UdpSender sender;
        for (const std::string& piece : c.pieces) {
            const bool sent =
                c.protocol == Protocol::Tcp ? player.Server().Send(piece) : sender.Send(player.Port(), piece);
            ASSERT_TRUE(sent);
            std::this_thread::sleep_for(20ms);
        }
        EXPECT_TRUE(sink->WaitForReports(1));
        sensor->SetEventSink(nullptr);
        EXPECT_EQ(sink->Sentences(), gga + "\r\n");
        EXPECT_EQ(sensor->GetCounts().framing.oversized, c.oversized);
        EXPECT_EQ(sensor->GetCounts().framing.noiseBytes, c.noise);
    }
}

// Bytes without a sentence are named in the message log, once.
TEST(NetworkSensor, BytesWithoutSentencesAreNamedOnce) {
    const int port = FreePort(SOCK_DGRAM);
    const ComPtr<NetworkSensor> sensor = NetworkSensor::Create(Endpoint(Protocol::Udp, port));
    const ComPtr<RecordingSink> sink = RecordingSink::Create();
    Start(sensor.Get(), sink.Get(), Protocol::Udp, port);
    UdpSender sender;
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(sender.Send(port, std::string(100, '\x01')));
    ASSERT_TRUE(sink->WaitFor([](const Record& r) { return !r.logLines.empty(); }));
    std::this_thread::sleep_for(200ms);
    sensor->SetEventSink(nullptr);
    const std::vector<std::string> lines = sink->LogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "ネットワーク: udp://127.0.0.1:" + std::to_string(port) +
                            "（データを受信していますが、NMEAセンテンスがありません）\r\n");
}

// A port another program has, and a host that does not resolve: a line in
// the message log that says which and why, once however often the sensor
// tries again, and the state NOT_AVAILABLE; the port is taken as soon as
// it is free.
TEST(NetworkSensor, UnusableEndpointsAreNamedOnceAndTriedAgain) {
    // The port held by another socket.
    const int port = FreePort(SOCK_DGRAM);
    const int holder = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_in a = nettest::Loopback(port);
    ASSERT_EQ(bind(holder, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
    const ComPtr<NetworkSensor> udp = NetworkSensor::Create(Endpoint(Protocol::Udp, port));
    const ComPtr<RecordingSink> udpSink = RecordingSink::Create();
    udp->SetEventSink(udpSink.Get());

    NetworkEndpoint nowhere = Endpoint(Protocol::Tcp, 10110, "no-such-host.invalid");
    const ComPtr<NetworkSensor> tcp = NetworkSensor::Create(nowhere);
    const ComPtr<RecordingSink> tcpSink = RecordingSink::Create();
    tcp->SetEventSink(tcpSink.Get());

    // Several attempts: at 0, 250, 750 and 1750 ms.
    std::this_thread::sleep_for(2s);
    ASSERT_EQ(udpSink->LogLines().size(), 1u);
    const std::string udpLine = udpSink->LogLines()[0];
    EXPECT_EQ(udpLine.rfind("ネットワーク: udp://127.0.0.1:" + std::to_string(port) + "（ポート " +
                                std::to_string(port) + " は他のプログラムが使用中: ",
                            0),
              0u)
        << udpLine;
    EXPECT_EQ(State(udp.Get()), SENSOR_STATE_NOT_AVAILABLE);
    EXPECT_EQ(NameOf(udp.Get()) + "\r\n", udpLine);

    ASSERT_EQ(tcpSink->LogLines().size(), 1u);
    const std::string tcpLine = tcpSink->LogLines()[0];
    EXPECT_EQ(tcpLine.rfind("ネットワーク: tcp://no-such-host.invalid:10110（接続できません: ", 0), 0u) << tcpLine;
    EXPECT_EQ(State(tcp.Get()), SENSOR_STATE_NOT_AVAILABLE);
    tcp->SetEventSink(nullptr);

    // Freed: taken at the next attempt (at most 4 s later), the note gone.
    close(holder);
    ASSERT_TRUE(nettest::WaitUntil([&] { return nettest::UdpPortTaken(port); }, 6s));
    UdpSender sender;
    ASSERT_TRUE(sender.Send(port, Lines({kGga})));
    EXPECT_TRUE(udpSink->WaitForReports(1));
    EXPECT_EQ(NameOf(udp.Get()), "ネットワーク: udp://127.0.0.1:" + std::to_string(port));
    udp->SetEventSink(nullptr);
}

// The sender sets the pace: the sensor never waits on its sink, so the
// program's sink drops (and counts) what the window cannot take in time.
TEST(NetworkSensor, NeverWaitsOnItsSink) {
    const ComPtr<NetworkSensor> sensor = NetworkSensor::Create(Endpoint(Protocol::Udp, 1));
    EXPECT_EQ(OverflowFor(sensor.Get()), EventPump::Overflow::Drop);
}

// A flood of 10,000 sentences a second for a second: the sensor reads
// through it (what the socket could not hold is the network's loss), is
// still reading after it, and stopping takes no time.
TEST(NetworkSensor, AFloodIsTakenAndStoppingIsAtOnce) {
    const int port = FreePort(SOCK_DGRAM);
    const ComPtr<NetworkSensor> sensor = NetworkSensor::Create(Endpoint(Protocol::Udp, port));
    TempDir dir;
    NmeaLogRun run(dir.Path());
    run.Start(sensor.Get());
    ASSERT_TRUE(nettest::WaitUntil([&] { return nettest::UdpPortTaken(port); }, 5s));
    UdpSender sender;
    const auto begin = std::chrono::steady_clock::now();
    for (int i = 0; i < 10000; ++i) {
        ASSERT_TRUE(sender.Send(port, Lines({kGga})));
        if (i % 100 == 99) std::this_thread::sleep_until(begin + (i + 1) * 100us);
    }
    // After the flood, a sentence of its own comes through.
    EXPECT_TRUE(nettest::WaitUntil(
        [&] {
            sender.Send(port, Lines({kRmc}));
            return sensor->GetCounts().sentences > 0 && run.LogText().find(kRmc) != std::string::npos;
        },
        15s))
        << sensor->GetCounts().sentences;
    const auto stopping = std::chrono::steady_clock::now();
    run.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, 1s);
    std::printf("%llu of 10000 flooded sentences taken\n",
                static_cast<unsigned long long>(sensor->GetCounts().sentences));
}

}  // namespace
