// The common part of the sensors of live receivers that send NMEA sentences
// (a serial port, a modem's GNSS): how the epochs the parser closed become
// reports and states.
#pragma once

#include <cstdint>
#include <vector>

#include "sensor/sources/common/nmea_parser.h"
#include "sensor/sources/common/threaded_sensor.h"

// The UTC date of an epoch read at the time now (seconds since 1970): its
// own date, else the last date the receiver sent, else the day that puts
// its time of day nearest to now.
NmeaDate SerialEpochDate(const NmeaEpoch& epoch, std::int64_t now);

class LiveNmeaSensor : public ThreadedSensor {
protected:
    using ThreadedSensor::ThreadedSensor;
    // Called from Run: reports the epochs with a fix (READY), says NO_DATA
    // for the others, and empties the list. A report keeps what the receiver
    // sent: its date only in the time stamp (SerialEpochDate), none of our
    // own in its values.
    void DeliverEpochs(std::vector<NmeaEpoch>& epochs);
};
