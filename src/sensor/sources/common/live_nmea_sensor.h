// The common part of the sensors of live receivers that send NMEA sentences
// (a serial port, a modem's GNSS): how the epochs the parser closed become
// reports and states.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sensor/sources/common/nmea_parser.h"
#include "sensor/sources/common/threaded_sensor.h"

// The UTC date of an epoch read at the time now (seconds since 1970): its
// own date, else the last date the receiver sent, else the day that puts
// its time of day nearest to now.
NmeaDate SerialEpochDate(const NmeaEpoch& epoch, std::int64_t now);

// The message-log line that tells which talker's positions are used from
// now on, and which one they replace.
std::string PositionTalkerLine(const NmeaEpoch::TalkerChange& change);

// What the message log is told of lines of a stream that were no sentence
// (a wrong checksum, no '$' or '!' at the start, binary noise): they are
// not written to the NMEA log, and counted here; a line with the count so
// far when it grew, at most once a minute.
class RejectedLinesNotice {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr Clock::duration kInterval = std::chrono::minutes(1);
    // The line to log for the total so far, if one is due.
    std::optional<std::string> Line(std::size_t total, Clock::time_point now);

private:
    std::size_t m_told = 0;
    std::optional<Clock::time_point> m_toldAt;
};

// The message-log line for a total of lines that were no sentence.
std::string RejectedLinesLine(std::size_t total);

class LiveNmeaSensor : public ThreadedSensor {
protected:
    using ThreadedSensor::ThreadedSensor;
    // Called from Run: reports the epochs with a fix (READY), says NO_DATA
    // for the others, and empties the list. A report keeps what the receiver
    // sent: its date only in the time stamp (SerialEpochDate), none of our
    // own in its values. A change of the talker whose positions are used,
    // and lines that were no sentence (RejectedLinesNotice), go to the
    // message log first.
    void DeliverEpochs(std::vector<NmeaEpoch>& epochs);

private:
    RejectedLinesNotice m_rejected;  // the sensor's thread's
};
