#include "sensor/sources/gpsd_source.h"

#include <gps.h>

#include <cmath>
#include <cstring>
#include <memory>

namespace {

constexpr double kKnotsPerMetrePerSecond = 3600.0 / 1852.0;

// gpsd's data block is large; it lives on the heap, zeroed.
struct GpsdConnection {
    std::unique_ptr<gps_data_t> data = std::make_unique<gps_data_t>();
    bool open = false;

    bool Open(const GpsdEndpoint& endpoint) {
        std::memset(data.get(), 0, sizeof *data);
        open = gps_open(endpoint.host.c_str(), endpoint.port.c_str(), data.get()) == 0;
        if (open && gps_stream(data.get(), WATCH_ENABLE | WATCH_JSON, nullptr) != 0) Close();
        return open;
    }
    void Close() {
        if (!open) return;
        gps_stream(data.get(), WATCH_DISABLE, nullptr);
        gps_close(data.get());
        open = false;
    }
    ~GpsdConnection() { Close(); }
    // Reads one message; false when the connection is gone.
    bool Read() {
        data->set = 0;
        message[0] = '\0';
        const int n = gps_read(data.get(), message, static_cast<int>(sizeof message - 1));
        message[sizeof message - 1] = '\0';
        return n >= 0;
    }
    // Whether the message read last is of the class ("TPV", "SKY", ...).
    bool Is(const char* cls) const {
        const std::string tag = std::string("\"class\":\"") + cls + "\"";
        return std::strstr(message, tag.c_str()) != nullptr;
    }
    bool Mentions(const char* text) const { return std::strstr(message, text) != nullptr; }

    // The raw text of the message read last.
    char message[16384] = {};
};

double Finite(double v) { return std::isfinite(v) ? v : NAN; }

// gpsd's fix status as the fix quality of a GGA sentence.
std::int32_t FixQuality(int status) {
    switch (status) {
    case 1: return 1;   // GPS
    case 2: return 2;   // DGPS
    case 3: return 4;   // RTK fixed
    case 4: return 5;   // RTK float
    case 5:
    case 6: return 6;   // dead reckoning
    case 7: return 7;   // surveyed / manual
    case 8: return 8;   // simulated
    case 9: return 3;   // PPS
    default: return 0;
    }
}

// ... and as the selection mode: autonomous 0, DGPS 1, estimated 2,
// simulator 4, not valid 5.
std::int32_t SelectionMode(int mode, int status) {
    if (mode < 2) return 5;
    switch (status) {
    case 2:
    case 3:
    case 4: return 1;
    case 5:
    case 6: return 2;
    case 8: return 4;
    default: return 0;
    }
}

GpsdFix FixOf(const gps_data_t& d) {
    const gps_fix_t& f = d.fix;
    GpsdFix fix;
    fix.seconds = f.time.tv_sec;
    fix.nanoseconds = f.time.tv_nsec;
    fix.mode = f.mode;
    fix.status = f.status;
    fix.latitude = Finite(f.latitude);
    fix.longitude = Finite(f.longitude);
    fix.altitudeEllipsoid = Finite(f.altHAE);
    fix.altitudeSeaLevel = Finite(f.altMSL);
    fix.geoidalSeparation = Finite(f.geoid_sep);
    fix.speed = Finite(f.speed);
    fix.track = Finite(f.track);
    fix.magneticTrack = Finite(f.magnetic_track);
    fix.magneticVariation = Finite(f.magnetic_var);
    fix.horizontalError = Finite(f.eph);
    fix.verticalError = Finite(f.epv);
    fix.dgpsAge = Finite(f.dgps_age);
    fix.dgpsStation = f.dgps_station;
    return fix;
}

GpsdSky SkyOf(const gps_data_t& d) {
    GpsdSky sky;
    sky.seen = true;
    sky.hdop = Finite(d.dop.hdop);
    sky.pdop = Finite(d.dop.pdop);
    sky.vdop = Finite(d.dop.vdop);
    const int count = d.satellites_visible < 0 ? 0 : d.satellites_visible > MAXCHANNELS ? MAXCHANNELS : d.satellites_visible;
    for (int i = 0; i < count; ++i) {
        const satellite_t& s = d.skyview[i];
        if (s.PRN <= 0) continue;
        GpsdSatellite sat;
        sat.prn = s.PRN;
        sat.id = s.svid != 0 ? s.svid : s.PRN;
        sat.elevation = std::isfinite(s.elevation) ? s.elevation : 0.0;
        sat.azimuth = std::isfinite(s.azimuth) ? s.azimuth : 0.0;
        sat.snr = std::isfinite(s.ss) && s.ss > 0.0 ? s.ss : 0.0;
        sat.used = s.used;
        sky.satellites.push_back(sat);
    }
    return sky;
}

SYSTEMTIME TimestampOf(std::time_t seconds, long nanoseconds) {
    SYSTEMTIME ts{};
    std::tm tm{};
    if (seconds <= 0 || !gmtime_r(&seconds, &tm)) return ts;
    ts.wYear = static_cast<std::uint16_t>(tm.tm_year + 1900);
    ts.wMonth = static_cast<std::uint16_t>(tm.tm_mon + 1);
    ts.wDayOfWeek = static_cast<std::uint16_t>(tm.tm_wday);
    ts.wDay = static_cast<std::uint16_t>(tm.tm_mday);
    ts.wHour = static_cast<std::uint16_t>(tm.tm_hour);
    ts.wMinute = static_cast<std::uint16_t>(tm.tm_min);
    ts.wSecond = static_cast<std::uint16_t>(tm.tm_sec > 59 ? 59 : tm.tm_sec);
    ts.wMilliseconds = static_cast<std::uint16_t>(nanoseconds >= 0 && nanoseconds < 1000000000 ? nanoseconds / 1000000 : 0);
    return ts;
}

bool SameDevice(const gps_data_t& d, const std::string& path) {
    // A message without a device name is taken as coming from ours.
    return d.dev.path[0] == '\0' || path == d.dev.path;
}

}  // namespace

ComPtr<MemoryReport> BuildGpsdReport(const GpsdFix& fix, const GpsdSky& sky) {
    ComPtr<MemoryReport> r = MemoryReport::Create();
    r->SetTimestamp(TimestampOf(fix.seconds, fix.nanoseconds));
    auto setDouble = [&](const PROPERTYKEY& key, double v, double scale = 1.0) {
        if (std::isfinite(v)) r->SetDouble(key, v * scale);
    };
    if (fix.mode >= 2 && std::isfinite(fix.latitude) && std::isfinite(fix.longitude)) {
        r->SetDouble(SENSOR_DATA_TYPE_LATITUDE_DEGREES, fix.latitude);
        r->SetDouble(SENSOR_DATA_TYPE_LONGITUDE_DEGREES, fix.longitude);
    }
    const int status = fix.mode >= 2 && fix.status == 0 ? 1 : fix.status;
    r->SetInt(SENSOR_DATA_TYPE_FIX_QUALITY, fix.mode >= 2 ? FixQuality(status) : 0);
    r->SetInt(SENSOR_DATA_TYPE_GPS_STATUS, fix.mode >= 2 ? 1 : 2);
    r->SetInt(SENSOR_DATA_TYPE_GPS_SELECTION_MODE, SelectionMode(fix.mode, status));
    setDouble(SENSOR_DATA_TYPE_ALTITUDE_SEALEVEL_METERS, fix.altitudeSeaLevel);
    setDouble(SENSOR_DATA_TYPE_ALTITUDE_ELLIPSOID_METERS, fix.altitudeEllipsoid);
    setDouble(SENSOR_DATA_TYPE_GEOIDAL_SEPARATION, fix.geoidalSeparation);
    setDouble(SENSOR_DATA_TYPE_SPEED_KNOTS, fix.speed, kKnotsPerMetrePerSecond);
    setDouble(SENSOR_DATA_TYPE_TRUE_HEADING_DEGREES, fix.track);
    setDouble(SENSOR_DATA_TYPE_MAGNETIC_HEADING_DEGREES, fix.magneticTrack);
    setDouble(SENSOR_DATA_TYPE_MAGNETIC_VARIATION, fix.magneticVariation);
    setDouble(SENSOR_DATA_TYPE_ERROR_RADIUS_METERS, fix.horizontalError);
    setDouble(SENSOR_DATA_TYPE_ALTITUDE_SEALEVEL_ERROR_METERS, fix.verticalError);
    if (std::isfinite(fix.dgpsAge) && fix.dgpsAge >= 0.0) r->SetDouble(SENSOR_DATA_TYPE_DGPS_DATA_AGE, fix.dgpsAge);
    if (fix.dgpsStation >= 0) r->SetInt(SENSOR_DATA_TYPE_DIFFERENTIAL_REFERENCE_STATION_ID, fix.dgpsStation);
    if (sky.seen) {
        setDouble(SENSOR_DATA_TYPE_HORIZONAL_DILUTION_OF_PRECISION, sky.hdop);
        setDouble(SENSOR_DATA_TYPE_POSITION_DILUTION_OF_PRECISION, sky.pdop);
        setDouble(SENSOR_DATA_TYPE_VERTICAL_DILUTION_OF_PRECISION, sky.vdop);
        std::vector<std::int32_t> used, prns, ids;
        std::vector<double> elevation, azimuth, snr;
        for (const GpsdSatellite& s : sky.satellites) {
            if (s.used) used.push_back(s.prn);
            prns.push_back(s.prn);
            ids.push_back(s.id);
            elevation.push_back(s.elevation);
            azimuth.push_back(s.azimuth);
            snr.push_back(s.snr);
        }
        r->SetInt(SENSOR_DATA_TYPE_SATELLITES_USED_COUNT, static_cast<std::int32_t>(used.size()));
        r->SetInt32Vector(SENSOR_DATA_TYPE_SATELLITES_USED_PRNS, used);
        r->SetInt(SENSOR_DATA_TYPE_SATELLITES_IN_VIEW, static_cast<std::int32_t>(prns.size()));
        r->SetInt32Vector(SENSOR_DATA_TYPE_SATELLITES_IN_VIEW_PRNS, prns);
        r->SetInt32Vector(SENSOR_DATA_TYPE_SATELLITES_IN_VIEW_ID, ids);
        r->SetDoubleVector(SENSOR_DATA_TYPE_SATELLITES_IN_VIEW_ELEVATION, elevation);
        r->SetDoubleVector(SENSOR_DATA_TYPE_SATELLITES_IN_VIEW_AZIMUTH, azimuth);
        r->SetDoubleVector(SENSOR_DATA_TYPE_SATELLITES_IN_VIEW_STN_RATIO, snr);
    }
    return r;
}

std::vector<PROPERTYKEY> GpsdSupportedFields() {
    return {SENSOR_DATA_TYPE_LATITUDE_DEGREES,
            SENSOR_DATA_TYPE_LONGITUDE_DEGREES,
            SENSOR_DATA_TYPE_FIX_QUALITY,
            SENSOR_DATA_TYPE_ALTITUDE_ELLIPSOID_METERS,
            SENSOR_DATA_TYPE_ALTITUDE_SEALEVEL_ERROR_METERS,
            SENSOR_DATA_TYPE_ALTITUDE_SEALEVEL_METERS,
            SENSOR_DATA_TYPE_GEOIDAL_SEPARATION,
            SENSOR_DATA_TYPE_DGPS_DATA_AGE,
            SENSOR_DATA_TYPE_DIFFERENTIAL_REFERENCE_STATION_ID,
            SENSOR_DATA_TYPE_ERROR_RADIUS_METERS,
            SENSOR_DATA_TYPE_GPS_STATUS,
            SENSOR_DATA_TYPE_SPEED_KNOTS,
            SENSOR_DATA_TYPE_TRUE_HEADING_DEGREES,
            SENSOR_DATA_TYPE_MAGNETIC_HEADING_DEGREES,
            SENSOR_DATA_TYPE_MAGNETIC_VARIATION,
            SENSOR_DATA_TYPE_GPS_SELECTION_MODE,
            SENSOR_DATA_TYPE_SATELLITES_USED_COUNT,
            SENSOR_DATA_TYPE_SATELLITES_USED_PRNS,
            SENSOR_DATA_TYPE_SATELLITES_IN_VIEW,
            SENSOR_DATA_TYPE_SATELLITES_IN_VIEW_PRNS,
            SENSOR_DATA_TYPE_SATELLITES_IN_VIEW_ID,
            SENSOR_DATA_TYPE_SATELLITES_IN_VIEW_ELEVATION,
            SENSOR_DATA_TYPE_SATELLITES_IN_VIEW_AZIMUTH,
            SENSOR_DATA_TYPE_SATELLITES_IN_VIEW_STN_RATIO,
            SENSOR_DATA_TYPE_POSITION_DILUTION_OF_PRECISION,
            SENSOR_DATA_TYPE_HORIZONAL_DILUTION_OF_PRECISION,
            SENSOR_DATA_TYPE_VERTICAL_DILUTION_OF_PRECISION};
}

std::vector<std::string> ListGpsdDevices(const GpsdEndpoint& endpoint, std::chrono::milliseconds timeout) {
    GpsdConnection connection;
    if (!connection.Open(endpoint)) return {};
    // gpsd answers a watch request with its version, then its devices.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!gps_waiting(connection.data.get(), 100000)) continue;
        if (!connection.Read()) return {};
        if (!connection.Is("DEVICES")) continue;
        std::vector<std::string> devices;
        const int n = connection.data->devices.ndevices;
        for (int i = 0; i < n && i < MAXUSERDEVS; ++i) {
            const devconfig_t& dev = connection.data->devices.list[i];
            const std::size_t length = strnlen(dev.path, sizeof dev.path);
            if (length > 0) devices.emplace_back(dev.path, length);
        }
        return devices;
    }
    return {};
}

GpsdSensor::GpsdSensor(const GpsdEndpoint& endpoint, const std::string& devicePath, const SENSOR_ID& id)
    : ThreadedSensor("gpsd: " + devicePath, id, SENSOR_STATE_NO_DATA, GpsdSupportedFields()),
      m_endpoint(endpoint),
      m_devicePath(devicePath) {}

GpsdSensor::~GpsdSensor() { StopThread(); }

ComPtr<GpsdSensor> GpsdSensor::Create(const GpsdEndpoint& endpoint, const std::string& devicePath) {
    // The id is made from the device path, so it stays the same from run to run.
    std::uint64_t hash = 1469598103934665603ull;
    for (unsigned char c : devicePath) hash = (hash ^ c) * 1099511628211ull;
    SENSOR_ID id = {static_cast<std::uint32_t>(hash), static_cast<std::uint16_t>(hash >> 32),
                    static_cast<std::uint16_t>(hash >> 48), {0x67, 0x70, 0x73, 0x64, 0, 0, 0, 1}};
    return ComPtr<GpsdSensor>::Attach(new GpsdSensor(endpoint, devicePath, id));
}

void GpsdSensor::Run() {
    GpsdConnection connection;
    bool gone = !connection.Open(m_endpoint);
    GpsdSky sky;
    while (!gone && !StopRequested()) {
        gps_data_t& d = *connection.data;
        if (!gps_waiting(&d, 200000)) continue;
        if (!connection.Read()) {
            gone = true;
            break;
        }
        if (connection.Is("SKY")) {
            if (SameDevice(d, m_devicePath)) sky = SkyOf(d);
        } else if (connection.Is("TPV")) {
            if (!SameDevice(d, m_devicePath)) continue;
            const GpsdFix fix = FixOf(d);
            if (fix.mode >= 2) {
                ChangeState(SENSOR_STATE_READY);
                const ComPtr<MemoryReport> report = BuildGpsdReport(fix, sky);
                DeliverReport(report.Get());
            } else {
                ChangeState(SENSOR_STATE_NO_DATA);
            }
        } else if (connection.Is("DEVICE")) {
            if (m_devicePath == d.dev.path && d.dev.activated.tv_sec == 0 && d.dev.activated.tv_nsec == 0 &&
                connection.Mentions("\"activated\""))
                gone = true;
        }
    }
    connection.Close();
    if (gone) {
        ChangeState(SENSOR_STATE_NOT_AVAILABLE);
        DeliverLeave();
        WaitForStop();
    }
}

GpsdSensorSource::GpsdSensorSource(GpsdEndpoint endpoint, std::chrono::milliseconds timeout)
    : m_endpoint(std::move(endpoint)), m_timeout(timeout) {}

std::vector<ComPtr<ISensor>> GpsdSensorSource::Sensors() {
    const std::vector<std::string> devices = ListGpsdDevices(m_endpoint, m_timeout);
    std::lock_guard lock(m_mutex);
    std::vector<ComPtr<ISensor>> out;
    for (const std::string& path : devices) {
        ComPtr<GpsdSensor>& sensor = m_sensors[path];
        if (!sensor) sensor = GpsdSensor::Create(m_endpoint, path);
        out.emplace_back(sensor.Get());
    }
    return out;
}
