/*
 * Runs one NMEA source on the network: a thread connects or binds, reads bytes, and hands
 * sentences and epochs to the sink until a stop. Both protocols share one path: Take frames and
 * parses the bytes, Hand delivers what is complete, and Quiet closes an epoch when the sender
 * pauses. The outer loops own the connection or socket and the back-off, while the Follow methods
 * own the parsing state, so a new connection starts with a fresh one. The wake descriptor cuts the
 * waits for connecting and reading short when a stop is asked for.
 */
#include "sensor/sources/network/network_sensor.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/system_error.h"
#include "sensor/sensor_callback.h"
#include "sensor/sources/common/tcp_line_client.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kConnectTimeout{2000};
// A receiver sends the sentences of one epoch in one burst: this long
// without a byte ends the epoch once it looks whole, and this long in any
// case (as for a serial receiver).
constexpr std::chrono::milliseconds kQuiet{200};
// Counted from the last byte, not from the end of the first quiet spell; Quiet takes the time
// already waited off it.
constexpr std::chrono::milliseconds kQuietForIncompleteEpoch{1000};
// Bytes without one sentence: a sender that talks, but not NMEA 0183.
constexpr std::uint64_t kBytesWithoutSentences = 64;
// Datagrams read in one go before their sentences are handed on: a flood
// is handed on in batches, without starving the stop.
constexpr int kDatagramBatch = 64;
// Room for the largest datagram UDP can carry.
constexpr std::size_t kDatagramRoom = 65536;

std::string HintedName(const std::string& name, const std::string& hint) {
    return hint.empty() ? name : name + "（" + hint + "）";
}

}  // namespace

// Lives as long as one connection or binding, so half a line or half an epoch from a lost
// connection is never joined to the bytes of the next.
struct NetworkSensor::Stream {
    NmeaLineFramer framer;
    NmeaEpochParser parser;
    std::vector<NmeaEpoch> epochs;
    std::string lines;
    std::uint64_t bytes = 0;
    int quietStage = 0;  // how far the quiet since the last bytes has gone
    Stream() {
        parser.KeepStream();
        // One talker's positions: a boat's stream mixes its receiver's with
        // instruments' and AIS.
        parser.SelectPositionTalkers();
    }
};

NetworkSensor::NetworkSensor(const NetworkEndpoint& endpoint, const SENSOR_ID& id)
    : LiveNmeaSensor(NetworkSensorName(endpoint), id, SENSOR_STATE_NO_DATA, NmeaDeliveredKeys()),
      m_endpoint(endpoint),
      m_name(NetworkSensorName(endpoint)) {}

// The stop comes here and not later, because Run uses members of this class that are destroyed
// once this body ends.
NetworkSensor::~NetworkSensor() { StopThread(); }

ComPtr<NetworkSensor> NetworkSensor::Create(const NetworkEndpoint& endpoint) {
    // The id is made from the endpoint, so it stays the same from run to run.
    return ComPtr<NetworkSensor>::Attach(
        new NetworkSensor(endpoint, StableSensorId("network", NetworkEndpointText(endpoint))));
}

HRESULT NetworkSensor::QueryInterface(REFIID riid, void** object) {
    // The interface serves as a mark: whoever asks gets the plain ISensor pointer, with a
    // reference of its own to release.
    if (object && riid == IID_ISensorNeverWaits) {
        *object = static_cast<ISensor*>(this);
        AddRef();
        return S_OK;
    }
    return LiveNmeaSensor::QueryInterface(riid, object);
}

NetworkSensor::Counts NetworkSensor::GetCounts() const {
    std::lock_guard lock(m_countsMutex);
    return m_counts;
}

void NetworkSensor::Run() {
    // A wake left from an earlier stop would otherwise cut the first wait of this run short.
    m_wake.Clear();
    m_failureTold = false;
    m_toldNoSentences = false;
    if (m_endpoint.protocol == NetworkEndpoint::Protocol::Tcp)
        RunTcp();
    else
        RunUdp();
}

// Name and state are set at each failure, so the hint follows the latest reason. The log line is
// written for the first failure alone, until Recovered or a new run clears the flag.
void NetworkSensor::Failed(const std::string& hint, SensorState state) {
    SetFriendlyName(m_name, hint);
    ChangeState(state);
    if (m_failureTold) return;
    m_failureTold = true;
    DeliverLogLine(HintedName(m_name, hint) + "\r\n");
}

void NetworkSensor::Recovered() {
    m_failureTold = false;
    SetFriendlyName(m_name, "");
}

// Gathers without delivering: finished epochs pile up in the stream until Hand is called. This
// lets the UDP loop take many datagrams before one delivery.
void NetworkSensor::Take(Stream& stream, std::string_view bytes, bool datagram) {
    stream.lines.clear();
    // The framer's count is a running total, but the parser is told the increase: 3 before and 5
    // after the push reports 2 lines.
    const std::uint64_t oversized = stream.framer.GetCounts().oversized;
    stream.framer.Push(bytes, stream.lines);
    if (datagram) stream.framer.EndDatagram(stream.lines);
    stream.parser.CountOverlong(static_cast<std::size_t>(stream.framer.GetCounts().oversized - oversized));
    stream.parser.Push(stream.lines, stream.epochs);
    stream.bytes += bytes.size();
    // New bytes start the quiet stages over, so the next pause may again close an epoch.
    stream.quietStage = 0;
}

void NetworkSensor::Hand(Stream& stream) {
    {
        // GetCounts may be called from another thread. The lock ends before the deliveries below,
        // so the sink is not called with it held.
        std::lock_guard lock(m_countsMutex);
        m_counts.framing = stream.framer.GetCounts();
        m_counts.sentences = stream.parser.AcceptedSentences();
    }
    // The byte threshold keeps the first piece of a sentence from being taken for a foreign
    // protocol. The flag belongs to the run, so a reconnection does not repeat the line.
    if (!m_toldNoSentences && stream.parser.AcceptedSentences() == 0 && stream.bytes >= kBytesWithoutSentences) {
        m_toldNoSentences = true;
        DeliverLogLine(HintedName(m_name, "データを受信していますが、NMEAセンテンスがありません") + "\r\n");
    }
    // The sentences first: a report is built from sentences already sent.
    DeliverSentences(stream.parser.TakeStream());
    DeliverEpochs(stream.epochs);
}

// Called when a wait ran out. With bytes at 0 ms, the first call comes at 200 ms and closes an
// epoch that looks whole, then returns 800 ms; the second, at 1000 ms, closes what is there by
// force. From then on the wait is the silence limit and nothing is closed until Take resets the
// stage.
std::chrono::milliseconds NetworkSensor::Quiet(Stream& stream) {
    if (stream.quietStage < 2) {
        const bool force = stream.quietStage == 1;
        if (auto e = stream.parser.CloseGathered(force)) stream.epochs.push_back(std::move(*e));
        ++stream.quietStage;
        Hand(stream);
    }
    return stream.quietStage == 1 ? kQuietForIncompleteEpoch - kQuiet : kSilenceLimit;
}

// ---- TCP ---------------------------------------------------------------------

void NetworkSensor::RunTcp() {
    std::chrono::milliseconds backoff = kFirstBackoff;
    bool lossTold = true;  // nothing to lose before the first connection
    while (!StopRequested()) {
        TcpLineClient client;
        if (!client.Connect(m_endpoint.host, m_endpoint.port, kConnectTimeout, &m_wake)) {
            const TcpLineClient::ConnectError& error = client.LastConnectError();
            // A wake is no failure: the loop condition decides whether it was a stop, without a
            // log line or a back-off.
            if (error.kind == TcpLineClient::ConnectError::Kind::Woken) continue;
            const std::string reason = ConnectErrorText(error);
            Failed("接続できません" + (reason.empty() ? std::string() : ": " + reason));
        } else {
            Recovered();
            ChangeState(SENSOR_STATE_NO_DATA);
            // The back-off starts over only when the connection brought bytes. A server that
            // accepts and closes at once is met with growing waits: 250, 500, 1000, 2000 and then
            // 4000 ms.
            if (FollowTcp(client)) {
                backoff = kFirstBackoff;
                lossTold = false;
            }
            client.Close();
            if (StopRequested()) break;
            // A loss is told once, however many attempts it takes to come back.
            ChangeState(SENSOR_STATE_NOT_AVAILABLE);
            if (!lossTold) DeliverLeave();
            lossTold = true;
        }
        if (WaitUntil(Clock::now() + backoff)) break;
        backoff = std::min(backoff * 2, kLastBackoff);
    }
}

bool NetworkSensor::FollowTcp(TcpLineClient& client) {
    Stream stream;
    auto lastHeard = Clock::now();
    std::chrono::milliseconds wait = kSilenceLimit;
    std::string bytes;
    bool heard = false;
    while (!StopRequested()) {
        // Never past the silence limit (just past it: silence longer than
        // the limit counts, not equal to it).
        const auto untilSilent = std::chrono::ceil<std::chrono::milliseconds>(lastHeard + kSilenceLimit - Clock::now());
        bytes.clear();
        // If the last bytes came 4900 ms ago and the wait is 5000 ms, the read waits 101 ms. The
        // lower bound turns a limit already passed into a wait of zero.
        const TcpLineClient::Read r =
            client.ReadBytes(bytes, std::clamp(std::min(wait, untilSilent + 1ms), 0ms, kSilenceLimit), &m_wake);
        if (r == TcpLineClient::Read::Closed) break;
        if (r == TcpLineClient::Read::Woken) continue;
        if (r == TcpLineClient::Read::Bytes) {
            lastHeard = Clock::now();
            heard = true;
            Take(stream, bytes, false);
            Hand(stream);
            wait = kQuiet;
            {
                std::lock_guard lock(m_countsMutex);
                ++m_counts.datagrams;  // segments, for TCP
            }
            continue;
        }
        // Reached when the read brought nothing. Silence is tested before Quiet, so a lost
        // connection goes straight to the forced close below.
        if (Clock::now() - lastHeard > kSilenceLimit) break;
        wait = Quiet(stream);
    }
    // Whatever was complete goes out before the connection is counted lost.
    if (auto e = stream.parser.CloseGathered(true)) stream.epochs.push_back(std::move(*e));
    Hand(stream);
    return heard;
}

// ---- UDP ---------------------------------------------------------------------

void NetworkSensor::RunUdp() {
    std::chrono::milliseconds backoff = kFirstBackoff;
    const std::string portText = "ポート " + m_endpoint.port;
    while (!StopRequested()) {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_DGRAM;
        // AI_NUMERICSERV has the port read as a number, without a lookup of service names.
        hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
        addrinfo* found = nullptr;
        const int resolved = getaddrinfo(m_endpoint.host.c_str(), m_endpoint.port.c_str(), &hints, &found);
        if (resolved != 0 || !found) {
            // Saved before freeaddrinfo can change it; it has a meaning only with EAI_SYSTEM.
            const int systemError = errno;
            if (found) freeaddrinfo(found);
            Failed("アドレスがわかりません: " +
                   ResolverErrorText(resolved != 0 ? resolved : EAI_NONAME, resolved == EAI_SYSTEM ? systemError : 0));
        } else {
            // The first address the name has; a name is a local address here.
            int fd = socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, found->ai_protocol);
            int error = fd < 0 ? errno : 0;
            if (fd >= 0 && bind(fd, found->ai_addr, found->ai_addrlen) != 0) {
                // Saved before close, which may set errno itself; the choice of message below
                // depends on it.
                error = errno;
                close(fd);
                fd = -1;
            }
            // Not earlier: bind reads the address out of this list.
            freeaddrinfo(found);
            if (fd >= 0) {
                Recovered();
                // A successful bind is enough to start the back-off over, while TCP asks for
                // bytes.
                backoff = kFirstBackoff;
                ChangeState(SENSOR_STATE_NO_DATA);
                FollowUdp(fd);
                close(fd);
                // Without a stop, FollowUdp returns when poll fails; the socket is then bound anew
                // after the back-off.
                if (StopRequested()) break;
            } else if (error == EADDRINUSE)
                Failed(portText + " は他のプログラムが使用中: " + SystemErrorText(error));
            else if (error == EACCES)
                Failed(portText + " を開く権限がありません: " + SystemErrorText(error), SENSOR_STATE_ACCESS_DENIED);
            else
                Failed(portText + " を開けません: " + SystemErrorText(error));
        }
        if (WaitUntil(Clock::now() + backoff)) break;
        backoff = std::min(backoff * 2, kLastBackoff);
    }
}

void NetworkSensor::FollowUdp(int fd) {
    Stream stream;
    std::string datagram(kDatagramRoom, '\0');
    auto lastHeard = Clock::now();
    std::chrono::milliseconds wait = kSilenceLimit;
    bool silent = false;
    while (!StopRequested()) {
        pollfd p[2] = {{fd, POLLIN, 0}, {m_wake.Fd(), POLLIN, 0}};
        // Without a wake descriptor a stop cannot interrupt poll, so the wait is capped at 250 ms
        // and the loop condition is tested that often.
        const nfds_t count = m_wake.Fd() >= 0 ? 2 : 1;
        const int r =
            poll(p, count, static_cast<int>(m_wake.Fd() >= 0 ? wait.count() : std::min<long long>(wait.count(), 250)));
        if (r < 0 && errno != EINTR) break;
        // Left uncleared, the descriptor would stay readable and poll would return at once from
        // then on.
        if (count == 2 && (p[1].revents & POLLIN)) m_wake.Clear();
        if (r > 0 && (p[0].revents & POLLIN)) {
            int taken = 0;
            // Reads without blocking until the queue is empty or the batch is full; what remains
            // makes the next poll return at once. An empty datagram gives 0 and counts as taken.
            for (; taken < kDatagramBatch; ++taken) {
                const ssize_t n = recv(fd, datagram.data(), datagram.size(), MSG_DONTWAIT);
                if (n < 0) break;
                Take(stream, std::string_view(datagram.data(), static_cast<std::size_t>(n)), true);
            }
            if (taken > 0) {
                {
                    std::lock_guard lock(m_countsMutex);
                    m_counts.datagrams += static_cast<std::uint64_t>(taken);
                }
                lastHeard = Clock::now();
                silent = false;
                Hand(stream);
                wait = kQuiet;
                continue;
            }
        }
        // A wake, an interrupted poll or a readiness that brought no datagram is not quiet. Only a
        // wait that ran out moves the stages on.
        if (r != 0) continue;
        if (!silent && Clock::now() - lastHeard > kSilenceLimit) {
            // Nothing comes: no data, until datagrams come again.
            silent = true;
            ChangeState(SENSOR_STATE_NO_DATA);
        }
        wait = Quiet(stream);
    }
    if (auto e = stream.parser.CloseGathered(true)) stream.epochs.push_back(std::move(*e));
    Hand(stream);
}

// ---- the source --------------------------------------------------------------

NetworkSensorSource::NetworkSensorSource(const std::vector<NetworkEndpoint>& endpoints) {
    std::vector<std::string> named;
    for (const NetworkEndpoint& e : endpoints) {
        const std::string text = NetworkEndpointText(e);
        if (std::find(named.begin(), named.end(), text) != named.end()) continue;
        named.push_back(text);
        m_sensors.emplace_back(NetworkSensor::Create(e).Get());
    }
}

std::vector<ComPtr<ISensor>> NetworkSensorSource::Sensors() { return m_sensors; }
