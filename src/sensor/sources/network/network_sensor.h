// Location sensors for NMEA 0183 receivers on the network (a boat's
// multiplexer, a phone that shares its GPS over Wi-Fi), one sensor per
// source the user named (network_endpoint.h), listed as
// "ネットワーク: tcp://HOST:PORT" or "ネットワーク: udp://ADDRESS:PORT".
//
// While a sink is set the sensor's thread
//   - TCP: connects to the server and reads what it sends. A server that
//     cannot be reached (nothing listens, no route, a name that does not
//     resolve) makes the state NOT_AVAILABLE and one line in the message log
//     per run of failed attempts, with the reason; a connection that closes,
//     resets or stays silent for kSilenceLimit is lost: NOT_AVAILABLE and the
//     sink's OnLeave. Either way the sensor connects again after a back-off
//     that doubles from kFirstBackoff to kLastBackoff.
//   - UDP: binds the address named, and no other, and takes every datagram
//     sent there (unicast, or broadcast to the address's network when the
//     address is the wildcard). A port that cannot be bound (another program
//     has it, the address is not this machine's) is one line in the message
//     log that names it, and the name's hint; the sensor tries again with the
//     same back-off. NO_DATA while nothing arrives.
// The bytes are cut into lines (NmeaLineFramer: bounded, noise dropped) and
// read as a serial receiver's are: every sentence goes to the sink as it
// comes (SENSOR_EVENT_NMEA_SENTENCES) and each epoch with a fix is a report
// (LiveNmeaSensor). A stream that brings bytes but no sentence is named in
// the message log once a run.
//
// A sender on the network sets the pace, not the sensor: the sensor never
// waits on its sink (it answers IID_ISensorNeverWaits), so under a flood the
// program's sink drops, and counts, what the window cannot take in time.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "sensor/sensor_manager.h"
#include "sensor/sources/common/live_nmea_sensor.h"
#include "sensor/sources/common/nmea_parser.h"
#include "sensor/sources/common/poll_waker.h"
#include "sensor/sources/network/network_endpoint.h"
#include "sensor/sources/network/nmea_line_framer.h"

class TcpLineClient;

class NetworkSensor final : public LiveNmeaSensor {
public:
    static constexpr std::chrono::milliseconds kSilenceLimit{5000};
    static constexpr std::chrono::milliseconds kFirstBackoff{250};
    static constexpr std::chrono::milliseconds kLastBackoff{4000};

    static ComPtr<NetworkSensor> Create(const NetworkEndpoint& endpoint);
    const NetworkEndpoint& Endpoint() const { return m_endpoint; }

    // What the framing passed and dropped and the sentences the parser took
    // on the current (or last) connection or binding, and the datagrams (TCP:
    // reads) since the sensor was made; for tests and measurements.
    struct Counts {
        NmeaLineFramer::Counts framing;
        std::uint64_t sentences = 0;
        std::uint64_t datagrams = 0;
    };
    Counts GetCounts() const;

    HRESULT QueryInterface(REFIID riid, void** object) override;

private:
    // One connection's or one binding's stream: framing, the parser, and
    // when the stream last went quiet.
    struct Stream;

    NetworkSensor(const NetworkEndpoint& endpoint, const SENSOR_ID& id);
    ~NetworkSensor() override;
    void Run() override;
    void OnStopRequested() override { m_wake.Wake(); }
    const char* ThreadName() const override { return "network-sensor"; }

    void RunTcp();
    void RunUdp();
    // Reads the connection until it is lost or a stop; true when it brought
    // anything.
    bool FollowTcp(TcpLineClient& client);
    // Reads the bound socket until a stop.
    void FollowUdp(int fd);
    // Frames bytes into the stream; datagram: they were one whole datagram.
    void Take(Stream& stream, std::string_view bytes, bool datagram);
    // Hands the sink what the stream has complete.
    void Hand(Stream& stream);
    // The stream went quiet: stage 0 closes an epoch that looks whole, stage
    // 1 any epoch, later ones nothing; the next wait.
    std::chrono::milliseconds Quiet(Stream& stream);
    // A failure to reach or bind: NOT_AVAILABLE (or the state given), the
    // hint in the name, and the line once per run of failures.
    void Failed(const std::string& hint, SensorState state = SENSOR_STATE_NOT_AVAILABLE);
    void Recovered();

    const NetworkEndpoint m_endpoint;
    const std::string m_name;
    PollWaker m_wake;
    // The sensor's thread only.
    bool m_failureTold = false;
    bool m_toldNoSentences = false;
    mutable std::mutex m_countsMutex;
    Counts m_counts;
};

// The network sources the user named, in the order named, each once.
class NetworkSensorSource final : public ISensorSource {
public:
    explicit NetworkSensorSource(const std::vector<NetworkEndpoint>& endpoints);
    std::vector<ComPtr<ISensor>> Sensors() override;

private:
    std::vector<ComPtr<ISensor>> m_sensors;
};
