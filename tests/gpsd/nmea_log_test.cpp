// The NMEA log of a gpsd sensor holds what the receiver sent: gpsd fed by
// gpsfake, one sentence at a time, while gpspipe -r records the same stream;
// the log equals gpspipe's sentences for the whole run, from the lines
// before the first fix to the lines after the last, with nothing made up
// among them.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gpsfake_support.h"
#include "support/gpsd_test_util.h"
#include "support/nmea_log_run.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using gpsdtest::Child;
using gpsdtest::FreePort;
using gpsdtest::Installed;
using gpsdtest::ReadFile;
using gpsdtest::WaitForSensor;

// The lines of a text with CR taken out: gpspipe writes LF alone where gpsd
// sent CR LF, which the log keeps.
std::string WithoutCr(std::string text) {
    std::erase(text, '\r');
    return text;
}

// gpspipe -r's output less gpsd's own JSON notices (VERSION, DEVICES,
// WATCH, DEVICE): the receiver's sentences as gpsd passed them on.
std::string SentencesOfGpspipe(const std::string& text) {
    std::string out;
    std::istringstream in(WithoutCr(text));
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("{\"class\":", 0) != 0) out += line + "\n";
    return out;
}

std::size_t LineCount(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// The first line where two texts differ, for the failure message.
std::string FirstDifference(const std::string& expected, const std::string& actual) {
    std::istringstream a(expected), b(actual);
    std::string x, y;
    for (int n = 1;; ++n) {
        const bool hasX = static_cast<bool>(std::getline(a, x));
        const bool hasY = static_cast<bool>(std::getline(b, y));
        if (!hasX && !hasY) return "none";
        if (!hasX || !hasY || x != y)
            return "line " + std::to_string(n) + ": expected \"" + (hasX ? x : "<end>") + "\", logged \"" +
                   (hasY ? y : "<end>") + "\"";
    }
}

// Stands between the sensor and gpsd and resets the sensor's connection on
// demand (an RST, as a network or a restarting daemon may), keeping every
// byte it passed on to each connection. Before a reset it stops passing
// bytes on and waits a moment, so that what it passed on has been read: a
// reset discards what the receiving side has not read yet, and that loss is
// the network's, not the sensor's.
class ResettingProxy {
public:
    explicit ResettingProxy(int upstreamPort) : m_upstreamPort(upstreamPort) {
        m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(m_listen, 4) != 0 ||
            getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &length) != 0)
            return;
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] { Loop(); });
    }
    ~ResettingProxy() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        CloseBoth(false);
        if (m_listen >= 0) close(m_listen);
    }
    int Port() const { return m_port; }
    void Reset() {
        m_hold = true;
        std::this_thread::sleep_for(300ms);
        m_resetAsked = true;
        while (m_resetAsked && !m_stop) std::this_thread::sleep_for(5ms);
        m_hold = false;
    }
    // What each connection was sent, oldest first.
    std::vector<std::string> Sent() const {
        std::lock_guard lock(m_mutex);
        return m_sent;
    }

private:
    void CloseBoth(bool reset) {
        if (m_client >= 0) {
            if (reset) {
                linger l{1, 0};
                setsockopt(m_client, SOL_SOCKET, SO_LINGER, &l, sizeof l);
            }
            close(m_client);
        }
        if (m_upstream >= 0) close(m_upstream);
        m_client = m_upstream = -1;
    }
    void Loop() {
        char buffer[65536];
        while (!m_stop) {
            if (m_resetAsked) {
                CloseBoth(true);
                m_resetAsked = false;
            }
            std::vector<pollfd> fds{{m_listen, POLLIN, 0}};
            if (m_client >= 0) fds.push_back({m_client, POLLIN, 0});
            if (m_upstream >= 0 && !m_hold) fds.push_back({m_upstream, POLLIN, 0});
            if (poll(fds.data(), fds.size(), 20) <= 0) continue;
            if (fds[0].revents & POLLIN) {
                const int fd = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) {
                    CloseBoth(false);
                    m_client = fd;
                    m_upstream = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                    sockaddr_in a{};
                    a.sin_family = AF_INET;
                    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                    a.sin_port = htons(static_cast<std::uint16_t>(m_upstreamPort));
                    if (connect(m_upstream, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) CloseBoth(false);
                    std::lock_guard lock(m_mutex);
                    m_sent.emplace_back();
                }
                continue;
            }
            for (std::size_t i = 1; i < fds.size(); ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                const bool fromClient = fds[i].fd == m_client;
                const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
                if (n <= 0) {
                    CloseBoth(false);
                    break;
                }
                const int to = fromClient ? m_upstream : m_client;
                if (send(to, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) {
                    CloseBoth(false);
                    break;
                }
                if (!fromClient) {
                    std::lock_guard lock(m_mutex);
                    m_sent.back().append(buffer, static_cast<std::size_t>(n));
                }
            }
        }
    }

    const int m_upstreamPort;
    int m_listen = -1, m_client = -1, m_upstream = -1;
    int m_port = -1;
    std::atomic<bool> m_stop{false}, m_hold{false}, m_resetAsked{false};
    mutable std::mutex m_mutex;
    std::vector<std::string> m_sent;
    std::thread m_thread;
};

// The receiver's sentences among what gpsd sent on a connection: its whole
// lines that are not gpsd's JSON.
std::string SentencesSent(const std::string& sent) {
    const std::size_t end = sent.rfind('\n');
    return end == std::string::npos ? std::string() : SentencesOfGpspipe(sent.substr(0, end + 1));
}

class SteppedGpsd : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Installed()) GTEST_SKIP() << "gpsfake or gpsd is not installed";
        ASSERT_FALSE(m_temp.Path().empty());
        m_dir = m_temp.Path();
        std::filesystem::create_directories(m_dir / "log");
    }

    // gpsfake stepping through the recording one sentence per line of its
    // input, once: nothing flows until both clients watch.
    std::vector<std::string> SteppedGpsfake(int port, const std::string& recording) const {
        return {"/usr/bin/env", "TMPDIR=" + m_dir.string(), "/usr/bin/gpsfake", "-q", "-i", "-1", "-c", "0.0005",
                "-P",           std::to_string(port),       recording};
    }

    // Waits until gpspipe's output shows it is watching, and the sensor has
    // heard that its device is open.
    static bool BothWatching(const std::string& pipeOutput, ISensor* sensor) {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            SensorState state = SENSOR_STATE_NOT_AVAILABLE;
            sensor->GetState(&state);
            if (ReadFile(pipeOutput).find("\"class\":\"WATCH\"") != std::string::npos &&
                state != SENSOR_STATE_NOT_AVAILABLE)
                return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    // Feeds the whole recording and ends gpsd once it has passed everything
    // on: gpsfake keeps its gpsd while clients are connected, so the end of
    // the feed is known by gpspipe's output standing still.
    static void FeedAllThenEnd(Child& gpsfake, const std::string& recording, const std::string& pipeOutput) {
        ASSERT_TRUE(gpsfake.Write(std::string(LineCount(ReadFile(recording)) + 16, '\n')));
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        std::size_t size = 0;
        auto still = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() < deadline) {
            const std::size_t now = ReadFile(pipeOutput).size();
            if (now != size) {
                size = now;
                still = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - still > 2s) {
                break;
            }
            std::this_thread::sleep_for(50ms);
        }
        gpsfake.Kill();
    }

    TempDir m_temp{"zantrope-nmealog"};
    std::filesystem::path m_dir;
};

class GpsdNmeaLog : public SteppedGpsd, public ::testing::WithParamInterface<std::string> {};

// Every recording, start to end: the log is gpspipe -r's sentences, line for
// line. gpsfake steps through the recording; one that gpsfake cannot step
// (its line-by-line mode fails on some recordings with AIS lines) is played
// to gpsd on a pseudo-terminal by the test itself.
TEST_P(GpsdNmeaLog, EqualsWhatGpspipeRecorded) {
    const std::string recording = std::string(ZANTROPE_TEST_DATA) + "/receivers/" + GetParam();
    const int port = FreePort();
    const std::string endpoint = "127.0.0.1:" + std::to_string(port);
    GpsdSensorSource source({"127.0.0.1", std::to_string(port), ""});
    Child gpsfake;
    gpsfake.Start(SteppedGpsfake(port, recording), "/dev/null", true);
    ComPtr<ISensor> sensor = WaitForSensor(source, 15s);
    std::unique_ptr<gpsdtest::PtyGpsd> direct;
    if (!sensor && gpsfake.Wait(1s)) {
        direct = std::make_unique<gpsdtest::PtyGpsd>(m_dir, port);
        sensor = WaitForSensor(source, 15s);
    }
    ASSERT_TRUE(sensor);

    NmeaLogRun run((m_dir / "log").string());
    run.Start(sensor.Get());
    const std::string pipeOutput = (m_dir / "r.txt").string();
    Child pipe({"/usr/bin/gpspipe", "-r", endpoint}, pipeOutput);
    ASSERT_TRUE(BothWatching(pipeOutput, sensor.Get()));

    // gpsd ends after the recording: the sensor loses it and gpspipe ends.
    if (direct) {
        ASSERT_TRUE(direct->Play(ReadFile(recording)));
        std::this_thread::sleep_for(1s);
        direct->End();
    } else {
        FeedAllThenEnd(gpsfake, recording, pipeOutput);
    }
    ASSERT_TRUE(pipe.Wait(20s));
    ASSERT_TRUE(run.WaitForLeaves(1, 20s));
    run.Stop();

    const std::string expected = SentencesOfGpspipe(ReadFile(pipeOutput));
    const std::string logged = WithoutCr(run.LogText());
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(LineCount(logged), LineCount(expected));
    EXPECT_TRUE(logged == expected) << FirstDifference(expected, logged);
    // Every line of the log ends in CR LF, whatever gpsd passed on.
    const std::string raw = run.LogText();
    EXPECT_EQ(LineCount(raw), static_cast<std::size_t>(std::count(raw.begin(), raw.end(), '\r')));
    RecordProperty("lines", std::to_string(LineCount(expected)));
}

std::vector<std::string> Recordings() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(std::string(ZANTROPE_TEST_DATA) + "/receivers"))
        if (entry.path().extension() == ".log") names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

INSTANTIATE_TEST_SUITE_P(EveryRecording, GpsdNmeaLog, ::testing::ValuesIn(Recordings()),
                         [](const ::testing::TestParamInfo<std::string>& param) {
                             std::string name = param.param.substr(0, param.param.size() - 4);
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

// gpsd ended and started again ten times while receiving (the sensor comes
// back by itself, or, where the new gpsd's pseudo-terminal has another name,
// the user picks the new device): the log of each sensor holds every
// connection whole, as gpspipe saw it, with nothing lost at the ends and
// nothing made up after a restart.
TEST_F(SteppedGpsd, EachConnectionIsLoggedWholeAcrossTenGpsdRestarts) {
    const std::string recording = std::string(ZANTROPE_TEST_DATA) + "/receivers/garmin15x.log";
    const int port = FreePort();
    GpsdSensorSource source({"127.0.0.1", std::to_string(port), ""});
    struct Logged {
        std::unique_ptr<NmeaLogRun> run;
        std::string expected;
        std::uint64_t leaves = 0;
    };
    std::vector<Logged> runs;
    ComPtr<ISensor> sensor;
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        Child gpsfake;
        gpsfake.Start(SteppedGpsfake(port, recording), "/dev/null", true);
        const ComPtr<ISensor> now = WaitForSensor(source, 30s);
        ASSERT_TRUE(now);
        if (now.Get() != sensor.Get()) {
            if (!runs.empty()) runs.back().run->Stop();
            const std::filesystem::path folder = m_dir / ("log" + std::to_string(round));
            std::filesystem::create_directories(folder);
            runs.push_back({std::make_unique<NmeaLogRun>(folder.string()), {}, 0});
            runs.back().run->Start(now.Get());
            sensor = now;
        }
        Logged& logged = runs.back();
        const std::string pipeOutput = (m_dir / ("r" + std::to_string(round) + ".txt")).string();
        Child pipe({"/usr/bin/gpspipe", "-r", "127.0.0.1:" + std::to_string(port)}, pipeOutput);
        ASSERT_TRUE(BothWatching(pipeOutput, sensor.Get()));
        FeedAllThenEnd(gpsfake, recording, pipeOutput);
        ASSERT_TRUE(pipe.Wait(20s));
        ASSERT_TRUE(logged.run->WaitForLeaves(++logged.leaves, 20s));
        logged.expected += SentencesOfGpspipe(ReadFile(pipeOutput));
    }
    runs.back().run->Stop();
    for (const Logged& logged : runs) {
        const std::string text = WithoutCr(logged.run->LogText());
        EXPECT_EQ(LineCount(text), LineCount(logged.expected));
        EXPECT_TRUE(text == logged.expected) << FirstDifference(logged.expected, text);
    }
}

// Ten connection resets while gpsd sends: after each the sensor connects
// again by itself, and the log holds every sentence each connection
// brought, up to the reset, with nothing lost or made up at either end.
TEST_F(SteppedGpsd, EachConnectionIsLoggedWholeAcrossTenResets) {
    const std::string recording = std::string(ZANTROPE_TEST_DATA) + "/receivers/gpsdf.log";
    const int port = FreePort();
    Child gpsfake;
    gpsfake.Start({"/usr/bin/env", "TMPDIR=" + m_dir.string(), "/usr/bin/gpsfake", "-q", "-c", "0.005", "-P",
                   std::to_string(port), recording});
    GpsdSensorSource direct({"127.0.0.1", std::to_string(port), ""});
    const ComPtr<ISensor> device = WaitForSensor(direct, 30s);
    ASSERT_TRUE(device);
    const std::string path = static_cast<GpsdSensor*>(device.Get())->DevicePath();
    ResettingProxy proxy(port);
    ASSERT_GT(proxy.Port(), 0);
    const ComPtr<GpsdSensor> sensor = GpsdSensor::Create({"127.0.0.1", std::to_string(proxy.Port()), ""}, path);
    NmeaLogRun run((m_dir / "log").string());
    run.Start(sensor.Get());
    for (int reset = 0; reset < 10; ++reset) {
        SCOPED_TRACE(reset);
        ASSERT_TRUE(run.WaitForReports(run.Reports() + 3, 20s));
        proxy.Reset();
        ASSERT_TRUE(run.WaitForLeaves(static_cast<std::uint64_t>(reset) + 1, 20s));
    }
    ASSERT_TRUE(run.WaitForReports(run.Reports() + 3, 20s));
    run.Stop();

    std::string expected;
    const std::vector<std::string> sent = proxy.Sent();
    EXPECT_GE(sent.size(), 11u);
    for (const std::string& connection : sent) expected += SentencesSent(connection);
    const std::string logged = WithoutCr(run.LogText());
    ASSERT_FALSE(expected.empty());
    // The last connection was stopped while it still received: the log ends
    // where the stop came, within what that connection was sent.
    ASSERT_LE(logged.size(), expected.size());
    ASSERT_GT(logged.size(), 0u);
    const std::string stoppedPart = expected.substr(0, logged.size());
    EXPECT_TRUE(logged == stoppedPart) << FirstDifference(stoppedPart, logged);
    // Everything before the last connection is in the log whole.
    std::string beforeLast;
    for (std::size_t i = 0; i + 1 < sent.size(); ++i) beforeLast += SentencesSent(sent[i]);
    EXPECT_GE(logged.size(), beforeLast.size());
}

}  // namespace
