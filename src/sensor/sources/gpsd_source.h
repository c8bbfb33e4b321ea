// Location sensors from gpsd, the GPS daemon, through its client library:
// one sensor per device that gpsd reports. Each sensor streams gpsd's JSON
// watch reports on a thread of its own while a sink is set and turns every
// position report (TPV) and the latest sky view (SKY) into a location
// report. States: READY with a fix, NO_DATA without one, NOT_AVAILABLE (and
// the sink's OnLeave) when gpsd or the device goes away.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "sensor/memory_report.h"
#include "sensor/sensor_manager.h"
#include "sensor/sources/threaded_sensor.h"

struct GpsdEndpoint {
    std::string host = "localhost";
    std::string port = "2947";
};

// What one position report of gpsd holds; a value gpsd did not send is NaN
// (or -1 for the station id).
struct GpsdFix {
    std::time_t seconds = 0;  // UTC
    long nanoseconds = 0;
    int mode = 0;    // 0 not seen, 1 no fix, 2 2D, 3 3D
    int status = 0;  // 0 none, 1 fix, 2 DGPS, 3 RTK fixed, 4 RTK float, 5 dead reckoning, ...
    double latitude, longitude, altitudeEllipsoid, altitudeSeaLevel, geoidalSeparation;
    double speed;  // m/s
    double track, magneticTrack, magneticVariation;
    double horizontalError, verticalError;  // metres
    double dgpsAge;
    int dgpsStation = -1;
};

struct GpsdSatellite {
    std::int32_t prn = 0;
    std::int32_t id = 0;  // the satellite's own number within its system
    double elevation = 0.0, azimuth = 0.0, snr = 0.0;
    bool used = false;
};

struct GpsdSky {
    bool seen = false;
    double hdop, pdop, vdop;  // NaN when not sent
    std::vector<GpsdSatellite> satellites;
};

// The report of one position with the latest sky view.
ComPtr<MemoryReport> BuildGpsdReport(const GpsdFix& fix, const GpsdSky& sky);
// The fields a gpsd sensor can deliver.
std::vector<PROPERTYKEY> GpsdSupportedFields();

// The devices gpsd reports, or none when it cannot be reached or does not
// answer within the timeout.
std::vector<std::string> ListGpsdDevices(const GpsdEndpoint& endpoint, std::chrono::milliseconds timeout);

class GpsdSensor final : public ThreadedSensor {
public:
    static ComPtr<GpsdSensor> Create(const GpsdEndpoint& endpoint, const std::string& devicePath);
    const std::string& DevicePath() const { return m_devicePath; }

private:
    GpsdSensor(const GpsdEndpoint& endpoint, const std::string& devicePath, const SENSOR_ID& id);
    ~GpsdSensor() override;
    void Run() override;

    const GpsdEndpoint m_endpoint;
    const std::string m_devicePath;
};

// Lists gpsd's devices on every enumeration (quickly: a refused connection
// answers at once, and a silent daemon is given a short timeout). The same
// device keeps the same sensor object.
class GpsdSensorSource final : public ISensorSource {
public:
    explicit GpsdSensorSource(GpsdEndpoint endpoint = {},
                              std::chrono::milliseconds timeout = std::chrono::milliseconds(1500));
    std::vector<ComPtr<ISensor>> Sensors() override;

private:
    const GpsdEndpoint m_endpoint;
    const std::chrono::milliseconds m_timeout;
    std::mutex m_mutex;
    std::map<std::string, ComPtr<GpsdSensor>> m_sensors;
};
