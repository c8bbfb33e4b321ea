// A network source next to gpsd reading the same stream: gpsd takes the
// source as tcp:// or udp://, as it names them, and gpspipe -r shows what
// gpsd passed on; the sensor's NMEA log holds the same lines.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gpsfake_support.h"
#include "sensor/sources/network/network_sensor.h"
#include "support/network_peers.h"
#include "support/nmea_log_run.h"
#include "support/recordings.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using gpsdtest::Child;
using gpsdtest::ReadFile;
using Protocol = NetworkEndpoint::Protocol;

// gpspipe -r's output without gpsd's own JSON lines, LF alone.
std::string SentencesOf(const std::string& text) {
    std::string out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // CR goes first, so a line holding nothing but CR counts as empty and is dropped below; a
        // last line without LF gains one.
        std::erase(line, '\r');
        if (!line.empty() && line.rfind("{\"class\":", 0) != 0) out += line + "\n";
    }
    return out;
}

// Takes its text by value, so the caller's log keeps its CRs for the byte-for-byte comparison at
// the end of the test.
std::string WithoutCr(std::string text) {
    std::erase(text, '\r');
    return text;
}

// Waits until the file stops growing for a moment (bounded).
void WaitUntilStill(const std::string& path, std::chrono::milliseconds still, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Starting from 0 means a file that stays empty also counts as still, once the given time has
    // passed.
    std::size_t size = 0;
    auto since = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < deadline) {
        const std::size_t now = ReadFile(path).size();
        if (now != size) {
            size = now;
            // Each change of size restarts the quiet period, so only an unbroken pause longer than
            // it ends the wait early. Reaching the limit returns in the same way, and the caller's
            // own checks must tell the two apart.
            since = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - since > still) {
            return;
        }
        std::this_thread::sleep_for(50ms);
    }
}

struct Case {
    Protocol protocol;
    const char* recording;
};

class NetworkNextToGpsd : public ::testing::TestWithParam<Case> {};

TEST_P(NetworkNextToGpsd, NmeaLogHoldsWhatGpspipeShows) {
    if (!gpsdtest::Installed()) GTEST_SKIP() << "gpsd is not installed";
    const Case c = GetParam();
    TempDir temp("zantrope-netgpsd");
    ASSERT_FALSE(temp.Path().empty());
    const std::filesystem::path dir = temp.Path();
    std::filesystem::create_directories(dir / "log");
    const std::string sent = recordings::ReceiverLines(ReadFile(recordings::Path(c.recording)));

    // Two ends of the same stream: one for gpsd, one for the sensor.
    nettest::TcpServer gpsdServer, ourServer;
    const int gpsdUdp = nettest::FreePort(SOCK_DGRAM);
    // Neither port is held yet, so the second call may return the first one's number; gpsd and the
    // sensor need one each.
    int ourUdp = nettest::FreePort(SOCK_DGRAM);
    while (ourUdp == gpsdUdp) ourUdp = nettest::FreePort(SOCK_DGRAM);
    const bool tcp = c.protocol == Protocol::Tcp;
    const std::string gpsdSource =
        tcp ? "tcp://127.0.0.1:" + std::to_string(gpsdServer.Port()) : "udp://127.0.0.1:" + std::to_string(gpsdUdp);
    const std::optional<NetworkEndpoint> ours = ParseNetworkEndpoint(
        tcp ? "tcp://127.0.0.1:" + std::to_string(ourServer.Port()) : "udp://127.0.0.1:" + std::to_string(ourUdp));
    ASSERT_TRUE(ours);

    const int port = nettest::FreePort(SOCK_STREAM);
    // With -n gpsd opens its source without waiting for a client, so the wait below can succeed
    // before gpspipe is started. -N keeps it in the foreground as a direct child.
    Child gpsd({"/usr/sbin/gpsd", "-N", "-n", "-b", "-S", std::to_string(port), "-F", (dir / "gpsd.sock").string(),
                gpsdSource});
    if (tcp) {
        ASSERT_TRUE(gpsdServer.Accept(10s)) << "gpsd connects to the source";
    } else {
        // UDP has no connection to accept, and a datagram sent before gpsd has bound its port
        // would be lost.
        ASSERT_TRUE(nettest::WaitUntil([&] { return nettest::UdpPortTaken(gpsdUdp); }, 10s)) << "gpsd listens";
    }
    const std::string pipeOutput = (dir / "r.txt").string();
    Child pipe({"/usr/bin/gpspipe", "-r", "127.0.0.1:" + std::to_string(port)}, pipeOutput);
    // gpspipe must be watching before the first byte goes out, or its output would lack the start
    // of the stream.
    ASSERT_TRUE(
        nettest::WaitUntil([&] { return ReadFile(pipeOutput).find("\"class\":\"WATCH\"") != std::string::npos; }, 10s));

    const ComPtr<NetworkSensor> sensor = NetworkSensor::Create(*ours);
    NmeaLogRun run((dir / "log").string());
    run.Start(sensor.Get());
    if (tcp) {
        // The sensor's end must be up too before anything is sent, or the log would miss the first
        // lines.
        ASSERT_TRUE(ourServer.Accept());
    } else {
        ASSERT_TRUE(nettest::WaitUntil([&] { return nettest::UdpPortTaken(ourUdp); }, 5s));
    }

    // The same bytes to both, in pieces: segments of up to 100 bytes, or
    // datagrams of up to three sentences.
    nettest::UdpSender sender;
    std::size_t at = 0;
    int n = 0;
    while (at < sent.size()) {
        std::size_t end = at;
        if (tcp) {
            // A cut at 100 bytes takes no heed of line ends, so a sentence may arrive in two
            // segments and must be joined by the reader.
            end = std::min(sent.size(), at + 100);
        } else {
            // Datagrams hold whole lines: n = 0, 1, 2 gives one, two and three of them, and n = 3
            // starts again at one. Each step moves just past the next LF, so the text has to end
            // in one.
            for (int lines = 0; lines < 1 + n % 3 && end < sent.size(); ++lines) end = sent.find('\n', end) + 1;
        }
        const std::string_view piece = std::string_view(sent).substr(at, end - at);
        if (tcp) {
            ASSERT_TRUE(gpsdServer.Send(piece));
            ASSERT_TRUE(ourServer.Send(piece));
        } else {
            ASSERT_TRUE(sender.Send(gpsdUdp, piece));
            ASSERT_TRUE(sender.Send(ourUdp, piece));
        }
        at = end;
        ++n;
        // Loopback UDP has no flow control; the pause gives both readers time to empty their
        // socket buffers.
        std::this_thread::sleep_for(1ms);
    }
    WaitUntilStill(pipeOutput, 1500ms, 30s);
    // Not fatal, so that a log that came up short still reaches the comparisons below, which show
    // what differs.
    EXPECT_TRUE(nettest::WaitUntil([&] { return run.LogText().size() >= sent.size(); }, 5s));
    run.Stop();

    const std::string shown = SentencesOf(ReadFile(pipeOutput));
    // Two empty texts would compare equal and prove nothing.
    ASSERT_FALSE(shown.empty());
    // Compared without CR, since SentencesOf took it out of gpspipe's side; the check against the
    // sent bytes covers the line endings.
    EXPECT_EQ(WithoutCr(run.LogText()), shown);
    // ... which is what was sent.
    EXPECT_EQ(run.LogText(), sent);
}

INSTANTIATE_TEST_SUITE_P(Recordings, NetworkNextToGpsd,
                         ::testing::Values(Case{Protocol::Tcp, "nmea-rtk.log"},
                                           Case{Protocol::Udp, "furuno_gl_ga.log"}),
                         [](const ::testing::TestParamInfo<Case>& param) {
                             // The protocol alone names the case, and gtest needs unique names: a
                             // second recording for the same protocol would need more in its name.
                             return std::string(param.param.protocol == Protocol::Tcp ? "Tcp" : "Udp");
                         });

}  // namespace
