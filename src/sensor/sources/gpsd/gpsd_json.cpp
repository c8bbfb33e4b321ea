/*
 * Translates between gpsd's line protocol and the program's own types. DecodeGpsdMessage has
 * libgps unpack one JSON line, picks the message kind from the set bits and copies the data into a
 * fix or a sky view. GpsdFeed then joins fixes of one time with MergeGpsdFix, judges their
 * completeness by GpsdPositionBits and has BuildGpsdReport make the sensor report. Apart from that
 * path, the code parses and prints endpoints, writes the watch request and reads the time of day
 * from NMEA sentences.
 */
#include "sensor/sources/gpsd/gpsd_json.h"

#include <gps.h>

#include <cstring>
#include <memory>
#include <mutex>

#include "nmea/sentence.h"
#include "nmea/sentence_types.h"
#include "platform/systemtime.h"
#include "sensor/satellites_in_view.h"

namespace {

// A nautical mile is 1852 m and an hour 3600 s, so 10 m/s is about 19.44 knots.
constexpr double kKnotsPerMetrePerSecond = 3600.0 / 1852.0;

// Turns infinities into NaN, so an unusable value has one form; the isfinite tests in merging and
// reporting then pass over it.
double Finite(double v) { return std::isfinite(v) ? v : NAN; }

// gpsd's fix status as the fix quality of a GGA sentence.
std::int32_t FixQuality(int status) {
    // The two numberings part from 3 on: status 3 becomes quality 4, while status 9 becomes
    // quality 3.
    switch (status) {
    case 1: return 1;  // GPS
    case 2: return 2;  // DGPS
    case 3: return 4;  // RTK fixed
    case 4: return 5;  // RTK float
    case 5:
    case 6: return 6;  // dead reckoning
    case 7: return 7;  // surveyed / manual
    case 8: return 8;  // simulated
    case 9: return 3;  // PPS
    default: return 0;
    }
}

// ... and as the selection mode: autonomous 0, DGPS 1, estimated 2,
// simulator 4, not valid 5.
std::int32_t SelectionMode(int mode, int status) {
    // Without a fix the status does not count: mode 1 with status 2 still gives 5.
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

// Fields guarded by a set bit are copied only when this message carried them. The block is zeroed
// before unpacking, so an unguarded 0.0 could pass for a real latitude or speed.
GpsdFix FixOf(const gps_data_t& d) {
    const gps_fix_t& f = d.fix;
    const gps_mask_t set = d.set;
    GpsdFix fix;
    if (set & TIME_SET) {
        fix.seconds = f.time.tv_sec;
        fix.nanoseconds = f.time.tv_nsec;
    }
    // Zero stands for a message without a mode. GpsdFeed::Tpv ignores such a fix, whereas an
    // explicit mode 1 makes it announce that there is no data.
    fix.mode = (set & MODE_SET) ? f.mode : 0;
    fix.status = f.status;
    if (set & LATLON_SET) {
        fix.latitude = Finite(f.latitude);
        fix.longitude = Finite(f.longitude);
    }
    if (set & ALTITUDE_SET) {
        fix.altitudeEllipsoid = Finite(f.altHAE);
        fix.altitudeSeaLevel = Finite(f.altMSL);
    }
    fix.geoidalSeparation = Finite(f.geoid_sep);
    if (set & SPEED_SET) fix.speed = Finite(f.speed);
    if (set & TRACK_SET) fix.track = Finite(f.track);
    if (set & MAGNETIC_TRACK_SET) fix.magneticTrack = Finite(f.magnetic_track);
    fix.magneticVariation = Finite(f.magnetic_var);
    fix.horizontalError = Finite(f.eph);
    if (set & VERR_SET) fix.verticalError = Finite(f.epv);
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
    // The count indexes the fixed skyview array, so it is held between 0 and MAXCHANNELS.
    const int count = d.satellites_visible < 0             ? 0
                      : d.satellites_visible > MAXCHANNELS ? MAXCHANNELS
                                                           : d.satellites_visible;
    for (int i = 0; i < count; ++i) {
        const satellite_t& s = d.skyview[i];
        // Entries without a positive PRN are dropped. If none remains, GpsdFeed::Sky takes the
        // report as one of dilutions alone.
        if (s.PRN <= 0) continue;
        GpsdSatellite sat;
        sat.prn = s.PRN;
        sat.id = s.svid != 0 ? s.svid : s.PRN;
        // Unlike the dilutions, these become 0 rather than NaN, because BuildGpsdReport passes
        // them on without a finite test.
        sat.elevation = std::isfinite(s.elevation) ? s.elevation : 0.0;
        sat.azimuth = std::isfinite(s.azimuth) ? s.azimuth : 0.0;
        sat.snr = std::isfinite(s.ss) && s.ss > 0.0 ? s.ss : 0.0;
        sat.used = s.used;
        sky.satellites.push_back(sat);
    }
    return sky;
}

// The length is bounded by the array size, so a path that fills the array without a terminator is
// not read past its end.
template <std::size_t N>
std::string PathOf(const char (&path)[N]) {
    return std::string(path, strnlen(path, N));
}

bool Activated(const devconfig_t& dev) { return dev.activated.tv_sec != 0 || dev.activated.tv_nsec != 0; }

// Quotes and backslashes are escaped; control characters are dropped, so a line break in a path
// cannot split the request line.
std::string JsonString(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        if (static_cast<unsigned char>(c) < 0x20) continue;
        out += c;
    }
    return out + "\"";
}

}  // namespace

// ---- endpoint --------------------------------------------------------------

std::optional<GpsdEndpoint> ParseGpsdEndpoint(std::string_view text) {
    // Every part may be left out and then keeps the endpoint's default: "::/dev/ttyS0" sets only
    // the device.
    GpsdEndpoint endpoint;
    std::string_view rest = text;
    std::string_view host;
    // Brackets let an IPv6 host contain colons; without them the first colon ends the host. Only a
    // colon or the end may follow the closing bracket.
    if (!rest.empty() && rest.front() == '[') {
        const std::size_t close = rest.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = rest.substr(1, close - 1);
        rest.remove_prefix(close + 1);
        if (!rest.empty() && rest.front() != ':') return std::nullopt;
    } else {
        const std::size_t colon = rest.find(':');
        host = rest.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon);
    }
    if (!host.empty()) endpoint.host = std::string(host);
    if (!rest.empty()) {
        rest.remove_prefix(1);  // the ':'
        const std::size_t colon = rest.find(':');
        const std::string_view port = rest.substr(0, colon);
        if (!port.empty()) {
            unsigned long value = 0;
            for (const char c : port) {
                // Testing the value before it grows rules out overflow: it is at most 65535 here,
                // so at most 655359 after the step, and the range test below rejects the excess.
                if (c < '0' || c > '9' || value > 65535) return std::nullopt;
                value = value * 10 + static_cast<unsigned long>(c - '0');
            }
            if (value < 1 || value > 65535) return std::nullopt;
            // Printing the number again drops leading zeros: "02947" becomes "2947".
            endpoint.port = std::to_string(value);
        }
        // Everything after the second colon is the device, further colons included.
        if (colon != std::string_view::npos) endpoint.device = std::string(rest.substr(colon + 1));
    }
    return endpoint;
}

// Writes the form ParseGpsdEndpoint reads. A host with a colon gets its brackets back, or parsing
// would cut it at that colon.
std::string GpsdEndpointText(const GpsdEndpoint& endpoint) {
    std::string text = endpoint.host.find(':') != std::string::npos ? "[" + endpoint.host + "]" : endpoint.host;
    text += ":" + endpoint.port;
    if (!endpoint.device.empty()) text += ":" + endpoint.device;
    return text;
}

// ---- fixes and reports -------------------------------------------------------

void MergeGpsdFix(GpsdFix& into, const GpsdFix& later) {
    // A value missing from the later report must not erase one already held.
    auto take = [](double& a, double b) {
        if (std::isfinite(b)) a = b;
    };
    // The mode can only rise: a mode 2 report after a mode 3 one leaves 3. The time is not merged,
    // as GpsdFeed::Tpv joins only fixes of equal time.
    if (later.mode > into.mode) into.mode = later.mode;
    if (later.status != 0) into.status = later.status;
    take(into.latitude, later.latitude);
    take(into.longitude, later.longitude);
    take(into.altitudeEllipsoid, later.altitudeEllipsoid);
    take(into.altitudeSeaLevel, later.altitudeSeaLevel);
    take(into.geoidalSeparation, later.geoidalSeparation);
    take(into.speed, later.speed);
    take(into.track, later.track);
    take(into.magneticTrack, later.magneticTrack);
    take(into.magneticVariation, later.magneticVariation);
    take(into.horizontalError, later.horizontalError);
    take(into.verticalError, later.verticalError);
    take(into.dgpsAge, later.dgpsAge);
    if (later.dgpsStation >= 0) into.dgpsStation = later.dgpsStation;
}

// Position needs both coordinates, altitude either of its two kinds. GpsdFeed delivers a fix at
// once when these bits cover all the device usually sends; a fix lacking its usual speed is held
// for a later report.
std::uint64_t GpsdPositionBits(const GpsdFix& fix) {
    std::uint64_t bits = 0;
    if (std::isfinite(fix.latitude) && std::isfinite(fix.longitude)) bits |= kGpsdHasPosition;
    if (std::isfinite(fix.altitudeSeaLevel) || std::isfinite(fix.altitudeEllipsoid)) bits |= kGpsdHasAltitude;
    if (std::isfinite(fix.speed)) bits |= kGpsdHasSpeed;
    if (std::isfinite(fix.track)) bits |= kGpsdHasTrack;
    return bits;
}

ComPtr<MemoryReport> BuildGpsdReport(const GpsdFix& fix, const GpsdSky& sky) {
    ComPtr<MemoryReport> r = MemoryReport::Create();
    r->SetTimestamp(SystemTimeFromUnix(fix.seconds, fix.nanoseconds));
    // A missing value leaves its key out of the report instead of storing NaN.
    auto setDouble = [&](const PROPERTYKEY& key, double v, double scale = 1.0) {
        if (std::isfinite(v)) r->SetDouble(key, v * scale);
    };
    if (fix.mode >= 2 && std::isfinite(fix.latitude) && std::isfinite(fix.longitude)) {
        r->SetDouble(SENSOR_DATA_TYPE_LATITUDE_DEGREES, fix.latitude);
        r->SetDouble(SENSOR_DATA_TYPE_LONGITUDE_DEGREES, fix.longitude);
    }
    // A fix without a status counts as plain GPS: mode 3 with status 0 gives quality 1 and
    // selection mode 0.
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
        std::vector<std::int32_t> used;
        SatellitesInView inView;
        for (const GpsdSatellite& s : sky.satellites) {
            if (s.used) used.push_back(s.prn);
            inView.Add(s.prn, s.id, s.elevation, s.azimuth, s.snr);
        }
        // With no satellites, as after GpsdFeed::Deliver lets go of an old view, these keys stay
        // out while the dilutions remain; a count of 0 would claim that none was used.
        if (!sky.satellites.empty()) {
            r->SetInt(SENSOR_DATA_TYPE_SATELLITES_USED_COUNT, static_cast<std::int32_t>(used.size()));
            r->SetInt32Vector(SENSOR_DATA_TYPE_SATELLITES_USED_PRNS, used);
            SetSatellitesInView(*r.Get(), inView);
        }
    }
    return r;
}

// ---- messages ------------------------------------------------------------------

GpsdMessage DecodeGpsdMessage(std::string_view line) {
    GpsdMessage message;
    if (line.empty() || line.front() != '{') return message;
    // gpsd's data block is large: one per thread, on the heap.
    thread_local const std::unique_ptr<gps_data_t> data = std::make_unique<gps_data_t>();
    thread_local std::string text;
    // The block is reused, so set bits and values of the previous line must go before the tests
    // below.
    std::memset(data.get(), 0, sizeof *data);
    // libgps needs a terminated string, which a string_view does not promise; the thread's buffer
    // keeps its capacity between lines.
    text.assign(line);
    bool read;
    {
        // libgps unpacks through buffers of its own that are shared by the
        // whole process, so two threads (a sensor's reader and a listing of
        // devices) must not unpack at the same time.
        static std::mutex unpacking;
        std::lock_guard lock(unpacking);
        // A line that unpacks but leaves no bit set counts as unread too.
        read = gps_unpack(text.data(), data.get()) == 0 && data->set != 0;
    }
    const gps_data_t& d = *data;
    // Filled in even when the line was not read: GpsdFeed::Message compares this path to recognise
    // the closing notice of its device.
    message.devicePath = PathOf(d.dev.path);
    if (!read) return message;
    // The first match decides the kind, so the order matters for a message with several bits:
    // satellites together with a mode make a sky view, not a fix.
    if (d.set & DEVICELIST_SET) {
        message.kind = GpsdMessage::Kind::Devices;
        for (int i = 0; i < d.devices.ndevices && i < MAXUSERDEVS; ++i)
            message.devices.push_back({PathOf(d.devices.list[i].path), Activated(d.devices.list[i])});
    } else if (d.set & DEVICE_SET) {
        message.kind = GpsdMessage::Kind::Device;
        message.open = Activated(d.dev);
    } else if (d.set & SATELLITE_SET) {
        message.kind = GpsdMessage::Kind::Sky;
        message.sky = SkyOf(d);
    } else if (d.set & (STATUS_SET | MODE_SET)) {
        message.kind = GpsdMessage::Kind::Fix;
        message.fix = FixOf(d);
        // Status alone is enough for a fix message, so whether a mode came is recorded separately.
        message.modeSet = (d.set & MODE_SET) != 0;
    } else {
        message.kind = GpsdMessage::Kind::Other;
    }
    return message;
}

std::vector<std::string> GpsdDevicePaths(const GpsdMessage& message) {
    std::vector<std::string> paths;
    for (const GpsdMessage::Listed& dev : message.devices)
        if (!dev.path.empty()) paths.push_back(dev.path);
    return paths;
}

// Works on the text alone, without libgps and its lock. A notice without an activated field counts
// as open. For an empty path the result is false although both outputs have been written.
bool ReadGpsdDeviceNotice(const std::string& line, std::string& path, bool& open) {
    const std::string tag = "\"path\":\"";
    const std::size_t at = line.find(tag);
    if (at == std::string::npos) return false;
    const std::size_t end = line.find('"', at + tag.size());
    if (end == std::string::npos) return false;
    path = line.substr(at + tag.size(), end - at - tag.size());
    open = line.find("\"activated\":0") == std::string::npos;
    return !path.empty();
}

// With nmea and /dev/ttyS0 this gives
// ?WATCH={"enable":true,"json":true,"nmea":true,"device":"/dev/ttyS0"}; and a line end. Without a
// device the request names none.
std::string GpsdWatchRequest(bool nmea, const std::string& devicePath) {
    std::string request = "?WATCH={\"enable\":true,\"json\":true";
    if (nmea) request += ",\"nmea\":true";
    if (!devicePath.empty()) request += ",\"device\":" + JsonString(devicePath);
    return request + "};\n";
}

// ---- sentences -------------------------------------------------------------------

bool IsGpsdSentence(std::string_view line) {
    // A leading blank or a doubled $ from the receiver stays as it was sent.
    const std::size_t first = line.find_first_not_of(" \t");
    // GpsdFeed::Line hands whatever fails this test to the JSON decoder.
    return first != std::string_view::npos && (line[first] == '$' || line[first] == '!');
}

std::optional<std::int64_t> SentenceTimeOfDayMs(std::string_view line) {
    // Every sentence gpsd passes on comes through here: it is looked at in
    // place rather than split into copies.
    const std::optional<NmeaSentenceView> s = ViewNmeaSentence(line);
    if (!s) return std::nullopt;
    const NmeaSentenceRule* rule = NmeaRuleOf(*s);
    // A negative timeField marks a sentence type that has no time to read.
    if (!rule || rule->timeField < 0) return std::nullopt;
    const std::string_view t = s->Field(static_cast<std::size_t>(rule->timeField));
    if (t.size() < 6) return std::nullopt;
    for (std::size_t i = 0; i < 6; ++i)
        if (t[i] < '0' || t[i] > '9') return std::nullopt;
    auto two = [&](std::size_t i) { return (t[i] - '0') * 10 + (t[i + 1] - '0'); };
    // "123519.25" gives 12, 35 and 19, so 45319 s or 45319000 ms; the fraction adds 200 and 50,
    // making 45319250.
    std::int64_t ms = (two(0) * 3600 + two(2) * 60 + two(4)) * 1000LL;
    if (t.size() > 6) {
        if (t[6] != '.') return std::nullopt;
        std::int64_t scale = 100;
        // From the fourth decimal on the scale is 0, so digits are checked but add nothing. This
        // cuts to whole milliseconds as GpsdFeed::Deliver does, which compares the two times for
        // equality.
        for (std::size_t i = 7; i < t.size(); ++i) {
            if (t[i] < '0' || t[i] > '9') return std::nullopt;
            ms += (t[i] - '0') * scale;
            scale /= 10;
        }
    }
    return ms;
}
