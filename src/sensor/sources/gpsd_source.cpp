#include "sensor/sources/gpsd_source.h"

#include <gps.h>

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "nmea/sentence.h"
#include "nmea/sentence_types.h"
#include "platform/systemtime.h"
#include "sensor/location_fields.h"
#include "sensor/satellites_in_view.h"
#include "sensor/sensor_callback.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr double kKnotsPerMetrePerSecond = 3600.0 / 1852.0;

// gpsd's longest JSON object is a few kilobytes; a line longer than this is
// not gpsd's and is skipped whole.
constexpr std::size_t kMaxLine = 64 * 1024;

// ---- the connection ------------------------------------------------------

// A line-oriented client socket of our own. Writes use MSG_NOSIGNAL, so a
// connection reset by gpsd is an error value here, never a SIGPIPE.
class GpsdSocket {
public:
    enum class Read { Line, Idle, Closed };

    GpsdSocket() = default;
    GpsdSocket(const GpsdSocket&) = delete;
    GpsdSocket& operator=(const GpsdSocket&) = delete;
    ~GpsdSocket() { Close(); }

    // Tries each address of the endpoint within the time; gives up early when
    // stop turns true.
    bool Connect(const GpsdEndpoint& endpoint, std::chrono::milliseconds timeout, const std::atomic<bool>* stop) {
        Close();
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        const std::string host = endpoint.host.empty() ? "localhost" : endpoint.host;
        const std::string port = endpoint.port.empty() ? "2947" : endpoint.port;
        if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || !found) return false;
        const auto deadline = Clock::now() + timeout;
        for (addrinfo* a = found; a && m_fd < 0; a = a->ai_next) {
            const int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
            if (fd < 0) continue;
            bool ok = connect(fd, a->ai_addr, a->ai_addrlen) == 0;
            if (!ok && errno == EINPROGRESS) {
                while (!ok && Clock::now() < deadline && !(stop && stop->load())) {
                    pollfd p{fd, POLLOUT, 0};
                    const int r = poll(&p, 1, 100);
                    if (r < 0 && errno != EINTR) break;
                    if (r > 0) {
                        int error = 0;
                        socklen_t length = sizeof error;
                        ok = getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
                        break;
                    }
                }
            }
            if (ok)
                m_fd = fd;
            else
                close(fd);
        }
        freeaddrinfo(found);
        return m_fd >= 0;
    }

    void Close() {
        if (m_fd >= 0) close(m_fd);
        m_fd = -1;
        m_buffer.clear();
        m_start = 0;
        m_skipping = false;
    }

    bool Send(std::string_view text) {
        while (!text.empty() && m_fd >= 0) {
            const ssize_t n = send(m_fd, text.data(), text.size(), MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    pollfd p{m_fd, POLLOUT, 0};
                    if (poll(&p, 1, 1000) <= 0) return false;
                    continue;
                }
                return false;
            }
            text.remove_prefix(static_cast<std::size_t>(n));
        }
        return text.empty();
    }

    // The next line, line end included; Idle when none came within wait.
    Read ReadLine(std::string& line, std::chrono::milliseconds wait) {
        for (;;) {
            if (TakeLine(line)) return Read::Line;
            if (m_fd < 0) return Read::Closed;
            pollfd p{m_fd, POLLIN, 0};
            const int r = poll(&p, 1, static_cast<int>(wait.count()));
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) return Read::Closed;
            if (r == 0) return Read::Idle;
            char chunk[65536];
            const ssize_t n = recv(m_fd, chunk, sizeof chunk, 0);
            if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
            if (n <= 0) return Read::Closed;  // closed, reset, or an error
            Take(std::string_view(chunk, static_cast<std::size_t>(n)));
            wait = 0ms;  // what is there is read before we wait again
        }
    }

    std::uint64_t Oversized() const { return m_oversized; }
    // Whether a whole line is buffered, to be had without waiting.
    bool HasLine() const { return m_buffer.find('\n', m_start) != std::string::npos; }

private:
    void Take(std::string_view data) {
        while (!data.empty()) {
            if (m_skipping) {
                const std::size_t end = data.find('\n');
                if (end == std::string_view::npos) return;
                data.remove_prefix(end + 1);
                m_skipping = false;
                continue;
            }
            if (m_start > 0 && m_start == m_buffer.size()) {
                m_buffer.clear();
                m_start = 0;
            }
            const std::size_t end = data.find('\n');
            const std::size_t take = end == std::string_view::npos ? data.size() : end + 1;
            if (end == std::string_view::npos) {
                // The unfinished line at the end of the buffer.
                const std::size_t last = m_buffer.rfind('\n');
                const std::size_t lineStart = last == std::string::npos || last < m_start ? m_start : last + 1;
                if (m_buffer.size() - lineStart + take > kMaxLine) {
                    // Too long for a line of gpsd: drop it up to its end.
                    ++m_oversized;
                    m_buffer.resize(lineStart);
                    m_skipping = true;
                    return;
                }
            }
            m_buffer.append(data.substr(0, take));
            data.remove_prefix(take);
        }
    }

    bool TakeLine(std::string& line) {
        const std::size_t end = m_buffer.find('\n', m_start);
        if (end == std::string::npos) {
            if (m_start > 0) {
                m_buffer.erase(0, m_start);
                m_start = 0;
            }
            return false;
        }
        line.assign(m_buffer, m_start, end + 1 - m_start);
        m_start = end + 1;
        if (line.size() > kMaxLine) {
            ++m_oversized;
            line.clear();
            return TakeLine(line);
        }
        return true;
    }

    int m_fd = -1;
    std::string m_buffer;
    std::size_t m_start = 0;
    bool m_skipping = false;
    std::uint64_t m_oversized = 0;
};

std::string JsonString(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        if (static_cast<unsigned char>(c) < 0x20) continue;
        out += c;
    }
    return out + "\"";
}

// ---- gpsd's messages -----------------------------------------------------

// gpsd's data block is large; it lives on the heap.
struct Unpacked {
    std::unique_ptr<gps_data_t> data = std::make_unique<gps_data_t>();
    // Parses one JSON line; false when libgps cannot make sense of it.
    bool Unpack(std::string_view line) {
        if (line.empty() || line.front() != '{') return false;
        std::memset(data.get(), 0, sizeof *data);
        text.assign(line);
        // libgps unpacks through buffers of its own that are shared by the
        // whole process, so two threads (a sensor's reader and a listing of
        // devices) must not unpack at the same time.
        static std::mutex unpacking;
        std::lock_guard lock(unpacking);
        return gps_unpack(text.data(), data.get()) == 0 && data->set != 0;
    }
    std::string text;
};

double Finite(double v) { return std::isfinite(v) ? v : NAN; }

// gpsd's fix status as the fix quality of a GGA sentence.
std::int32_t FixQuality(int status) {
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
    const gps_mask_t set = d.set;
    GpsdFix fix;
    if (set & TIME_SET) {
        fix.seconds = f.time.tv_sec;
        fix.nanoseconds = f.time.tv_nsec;
    }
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

// The bits that make a fix complete for this device: position, altitude,
// speed and course, as far as it sends them.
std::uint64_t PositionBits(const GpsdFix& fix) {
    std::uint64_t bits = 0;
    if (std::isfinite(fix.latitude) && std::isfinite(fix.longitude)) bits |= LATLON_SET;
    if (std::isfinite(fix.altitudeSeaLevel) || std::isfinite(fix.altitudeEllipsoid)) bits |= ALTITUDE_SET;
    if (std::isfinite(fix.speed)) bits |= SPEED_SET;
    if (std::isfinite(fix.track)) bits |= TRACK_SET;
    return bits;
}

GpsdSky SkyOf(const gps_data_t& d) {
    GpsdSky sky;
    sky.seen = true;
    sky.hdop = Finite(d.dop.hdop);
    sky.pdop = Finite(d.dop.pdop);
    sky.vdop = Finite(d.dop.vdop);
    const int count = d.satellites_visible < 0             ? 0
                      : d.satellites_visible > MAXCHANNELS ? MAXCHANNELS
                                                           : d.satellites_visible;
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

bool IsSentence(std::string_view line) {
    // NMEA sentences ($, and ! for AIS), as gpsd passes them on; a leading
    // blank or a doubled $ from the receiver stays as it was sent.
    const std::size_t first = line.find_first_not_of(" \t");
    return first != std::string_view::npos && (line[first] == '$' || line[first] == '!');
}

// The UTC time of day, in milliseconds, of a sentence that carries one
// (GGA, RMC, GLL, GNS, ZDA, ...); nullopt for one that does not, or whose
// time field is empty or not a time.
std::optional<std::int64_t> SentenceTimeOfDayMs(std::string_view line) {
    const std::optional<NmeaSentence> s = ParseNmeaSentence(line);
    if (!s || s->talker.empty()) return std::nullopt;
    const NmeaSentenceRule* rule = FindNmeaSentenceRule(s->type);
    if (!rule || rule->timeField < 0 || static_cast<std::size_t>(rule->timeField) >= s->fields.size())
        return std::nullopt;
    const std::string& t = s->fields[static_cast<std::size_t>(rule->timeField)];
    if (t.size() < 6) return std::nullopt;
    for (std::size_t i = 0; i < 6; ++i)
        if (t[i] < '0' || t[i] > '9') return std::nullopt;
    auto two = [&](std::size_t i) { return (t[i] - '0') * 10 + (t[i + 1] - '0'); };
    std::int64_t ms = (two(0) * 3600 + two(2) * 60 + two(4)) * 1000LL;
    if (t.size() > 6) {
        if (t[6] != '.') return std::nullopt;
        std::int64_t scale = 100;
        for (std::size_t i = 7; i < t.size(); ++i) {
            if (t[i] < '0' || t[i] > '9') return std::nullopt;
            ms += (t[i] - '0') * scale;
            scale /= 10;
        }
    }
    return ms;
}

}  // namespace

// ---- endpoint --------------------------------------------------------------

std::optional<GpsdEndpoint> ParseGpsdEndpoint(std::string_view text) {
    GpsdEndpoint endpoint;
    std::string_view rest = text;
    std::string_view host;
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
                if (c < '0' || c > '9' || value > 65535) return std::nullopt;
                value = value * 10 + static_cast<unsigned long>(c - '0');
            }
            if (value < 1 || value > 65535) return std::nullopt;
            endpoint.port = std::to_string(value);
        }
        if (colon != std::string_view::npos) endpoint.device = std::string(rest.substr(colon + 1));
    }
    return endpoint;
}

std::string GpsdEndpointText(const GpsdEndpoint& endpoint) {
    std::string text = endpoint.host.find(':') != std::string::npos ? "[" + endpoint.host + "]" : endpoint.host;
    text += ":" + endpoint.port;
    if (!endpoint.device.empty()) text += ":" + endpoint.device;
    return text;
}

// ---- reports -----------------------------------------------------------------

void MergeGpsdFix(GpsdFix& into, const GpsdFix& later) {
    auto take = [](double& a, double b) {
        if (std::isfinite(b)) a = b;
    };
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

ComPtr<MemoryReport> BuildGpsdReport(const GpsdFix& fix, const GpsdSky& sky) {
    ComPtr<MemoryReport> r = MemoryReport::Create();
    r->SetTimestamp(SystemTimeFromUnix(fix.seconds, fix.nanoseconds));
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
        std::vector<std::int32_t> used;
        SatellitesInView inView;
        for (const GpsdSatellite& s : sky.satellites) {
            if (s.used) used.push_back(s.prn);
            inView.Add(s.prn, s.id, s.elevation, s.azimuth, s.snr);
        }
        if (!sky.satellites.empty()) {
            r->SetInt(SENSOR_DATA_TYPE_SATELLITES_USED_COUNT, static_cast<std::int32_t>(used.size()));
            r->SetInt32Vector(SENSOR_DATA_TYPE_SATELLITES_USED_PRNS, used);
            SetSatellitesInView(*r.Get(), inView);
        }
    }
    return r;
}

// ---- the feed ----------------------------------------------------------------

struct GpsdFeed::Parser : Unpacked {};

GpsdFeed::GpsdFeed(std::string devicePath)
    : m_devicePath(std::move(devicePath)), m_parser(std::make_unique<Parser>()) {}

GpsdFeed::~GpsdFeed() = default;

void GpsdFeed::Restart() {
    m_pending.reset();
    m_pendingSet = 0;
    m_groups.clear();
    m_groupBytes = 0;
    m_sawSentences = false;
    m_active = false;
}

void GpsdFeed::SetActive(bool active, std::vector<Event>& out) {
    if (active == m_active) return;
    m_active = active;
    if (active) {
        out.push_back({Event::Kind::State, {}, SENSOR_STATE_NO_DATA, {}});
    } else {
        // A fix held back is still a fix the device sent.
        Deliver(out);
        m_groups.clear();
        m_groupBytes = 0;
        out.push_back({Event::Kind::Gone, {}, SENSOR_STATE_NOT_AVAILABLE, {}});
    }
}

void GpsdFeed::Line(std::string_view line, Clock::time_point now, std::vector<Event>& out) {
    if (IsSentence(line)) {
        // With a device named in the watch, gpsd sends that device's sentences only.
        if (!m_active) SetActive(true, out);
        Sentence(line, out);
        Tick(now, out);
        return;
    }
    if (!m_parser->Unpack(line)) {
        // libgps reads the time of "activated" only: the closing notice of a
        // device ("activated":0) leaves every set bit clear. Its class tag,
        // which gpsd always writes first, tells it apart.
        if (line.rfind("{\"class\":\"DEVICE\",", 0) == 0 && Matches(m_parser->data->dev.path))
            SetActive(false, out);
        else
            ++m_rejected;
        Tick(now, out);
        return;
    }
    const gps_data_t& d = *m_parser->data;
    const bool ours = d.dev.path[0] == '\0' || Matches(d.dev.path);
    if (d.set & DEVICELIST_SET) {
        bool listed = false;
        bool open = false;
        for (int i = 0; i < d.devices.ndevices && i < MAXUSERDEVS; ++i) {
            const devconfig_t& dev = d.devices.list[i];
            if (!Matches(dev.path)) continue;
            listed = true;
            open = open || dev.activated.tv_sec != 0 || dev.activated.tv_nsec != 0;
        }
        // Listed means known to gpsd, not necessarily open: an open one
        // (another client is reading it) sends data from now on; else data
        // will tell.
        if (!listed)
            SetActive(false, out);
        else if (open)
            SetActive(true, out);
    } else if (d.set & DEVICE_SET) {
        if (Matches(d.dev.path)) {
            const bool open = d.dev.activated.tv_sec != 0 || d.dev.activated.tv_nsec != 0;
            SetActive(open, out);
        }
    } else if (d.set & SATELLITE_SET) {
        if (ours) m_sky = SkyOf(d);
    } else if (d.set & (STATUS_SET | MODE_SET)) {
        if (ours) {
            if (!m_active) SetActive(true, out);
            Tpv(FixOf(d), d.set, now, out);
        }
    }
    Tick(now, out);
}

void GpsdFeed::Tpv(const GpsdFix& fix, std::uint64_t set, Clock::time_point now, std::vector<Event>& out) {
    if (fix.mode < 2) {
        if ((set & MODE_SET) && fix.mode == 1) {
            Deliver(out);
            out.push_back({Event::Kind::State, {}, SENSOR_STATE_NO_DATA, {}});
        }
        return;
    }
    // A fix without a time cannot be placed: no report.
    if (fix.seconds <= 0) return;
    const std::pair<std::time_t, long> time{fix.seconds, fix.nanoseconds};
    if (m_pending && std::make_pair(m_pending->seconds, m_pending->nanoseconds) != time) Deliver(out);
    if (!m_pending && m_lastDelivered == time) {
        // A later report of a fix already handed out: nothing new to report.
        m_usualSet |= PositionBits(fix);
        return;
    }
    if (m_pending) {
        MergeGpsdFix(*m_pending, fix);
    } else {
        m_pending = fix;
        m_pendingDue = now + kHoldLimit;
    }
    m_pendingSet = PositionBits(*m_pending);
    // Complete when it has everything this device usually sends; else a
    // later report of the same time may still bring the rest.
    if ((m_pendingSet & m_usualSet) == m_usualSet) Deliver(out);
}

void GpsdFeed::Sentence(std::string_view line, std::vector<Event>& out) {
    m_sawSentences = true;
    // To the log at once, one event for sentences that come one after the
    // other.
    if (out.empty() || out.back().kind != Event::Kind::Sentences) out.push_back({Event::Kind::Sentences, {}, {}, {}});
    out.back().text.append(line);

    // Kept for the display of its epoch's report.
    const std::optional<std::int64_t> time = SentenceTimeOfDayMs(line);
    if (m_groups.empty() || (time && m_groups.back().time && *m_groups.back().time != *time))
        m_groups.push_back({time, {}});
    SentenceGroup& group = m_groups.back();
    if (!group.time) group.time = time;
    group.text.append(line);
    m_groupBytes += line.size();
    while (m_groupBytes > kMaxPendingSentences && m_groups.size() > 1) {
        m_groupBytes -= m_groups.front().text.size();
        m_groups.erase(m_groups.begin());
    }
}

std::string GpsdFeed::TakeSentencesUpTo(std::int64_t timeOfDayMs) {
    // Up to the last epoch of the fix's time; without one, everything but a
    // newest epoch of another time (the next fix's, arrived meanwhile).
    std::size_t end = m_groups.size();
    while (end > 0 && m_groups[end - 1].time != timeOfDayMs) --end;
    if (end == 0) {
        end = m_groups.size();
        if (end > 0 && m_groups.back().time) --end;
    }
    std::string text;
    for (std::size_t i = 0; i < end; ++i) {
        text += m_groups[i].text;
        m_groupBytes -= m_groups[i].text.size();
    }
    m_groups.erase(m_groups.begin(), m_groups.begin() + static_cast<std::ptrdiff_t>(end));
    return text;
}

void GpsdFeed::Tick(Clock::time_point now, std::vector<Event>& out) {
    if (m_pending && now >= m_pendingDue) Deliver(out);
}

void GpsdFeed::Deliver(std::vector<Event>& out) {
    if (!m_pending) return;
    m_usualSet |= m_pendingSet;
    ComPtr<MemoryReport> report = BuildGpsdReport(*m_pending, m_sky);
    const std::int64_t timeOfDayMs =
        static_cast<std::int64_t>(m_pending->seconds % 86400) * 1000 + m_pending->nanoseconds / 1000000;
    const std::string sentences = TakeSentencesUpTo(timeOfDayMs);
    if (!sentences.empty()) report->SetText(SENSOR_DATA_TYPE_NMEA_SENTENCE, sentences);
    if (m_sawSentences) {
        report->SetInt(SENSOR_DATA_NMEA_STREAMED, 1);
    } else if (!m_toldNoSentences) {
        // A receiver in a binary protocol whose gpsd passes on no NMEA: the
        // log can only be made from the fixes, and the user is told so.
        m_toldNoSentences = true;
        out.push_back({Event::Kind::LogLine,
                       {},
                       SENSOR_STATE_READY,
                       NoSentencesLine(m_devicePath.empty() ? std::string("自動") : m_devicePath)});
    }
    m_lastDelivered = std::make_pair(m_pending->seconds, m_pending->nanoseconds);
    m_pending.reset();
    m_pendingSet = 0;
    out.push_back({Event::Kind::State, {}, SENSOR_STATE_READY, {}});
    out.push_back({Event::Kind::Report, std::move(report), SENSOR_STATE_READY, {}});
}

// ---- device list -----------------------------------------------------------

std::vector<std::string> ListGpsdDevices(const GpsdEndpoint& endpoint, std::chrono::milliseconds timeout) {
    GpsdSocket socket;
    if (!socket.Connect(endpoint, timeout, nullptr)) return {};
    if (!socket.Send("?WATCH={\"enable\":true,\"json\":true};\n")) return {};
    // gpsd answers a watch request with its version, then its devices.
    const auto deadline = Clock::now() + timeout;
    std::string line;
    Unpacked u;
    while (Clock::now() < deadline) {
        const GpsdSocket::Read r = socket.ReadLine(line, 100ms);
        if (r == GpsdSocket::Read::Closed) return {};
        if (r != GpsdSocket::Read::Line || !u.Unpack(line) || !(u.data->set & DEVICELIST_SET)) continue;
        std::vector<std::string> devices;
        const int n = u.data->devices.ndevices;
        for (int i = 0; i < n && i < MAXUSERDEVS; ++i) {
            const devconfig_t& dev = u.data->devices.list[i];
            const std::size_t length = strnlen(dev.path, sizeof dev.path);
            if (length > 0) devices.emplace_back(dev.path, length);
        }
        return devices;
    }
    return {};
}

// ---- the sensor --------------------------------------------------------------

// Between the reading thread and the delivering one.
struct GpsdSensor::Buffer {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<GpsdFeed::Event> events;
    std::size_t reports = 0;  // reports and sentence events among the events
    bool stopAsked = false;   // the sensor was asked to stop
    std::atomic<bool> stop{false};
};

GpsdSensor::GpsdSensor(const GpsdEndpoint& endpoint, const std::string& devicePath, const std::string& name,
                       const SENSOR_ID& id)
    : ThreadedSensor(name, id, SENSOR_STATE_NOT_AVAILABLE, GpsdBaseFields()),
      m_endpoint(endpoint),
      m_devicePath(devicePath),
      m_fields(GpsdBaseFields()) {}

GpsdSensor::~GpsdSensor() { StopThread(); }

ComPtr<GpsdSensor> GpsdSensor::Create(const GpsdEndpoint& endpoint, const std::string& devicePath) {
    return ComPtr<GpsdSensor>::Attach(
        new GpsdSensor(endpoint, devicePath, "gpsd: " + devicePath, StableSensorId("gpsd", devicePath)));
}

std::string GpsdSensor::AnyDeviceName(const GpsdEndpoint& endpoint) {
    GpsdEndpoint server = endpoint;
    server.device.clear();
    return "gpsd: 自動（" + GpsdEndpointText(server) + "）";
}

ComPtr<GpsdSensor> GpsdSensor::CreateAnyDevice(const GpsdEndpoint& endpoint) {
    GpsdEndpoint server = endpoint;
    server.device.clear();
    return ComPtr<GpsdSensor>::Attach(new GpsdSensor(server, "", AnyDeviceName(server),
                                                     StableSensorId("gpsd", "\x01any:" + GpsdEndpointText(server))));
}

void GpsdSensor::Learn(MemoryReport* report) {
    std::lock_guard lock(m_fieldsMutex);
    bool grown = false;
    for (const PROPERTYKEY& key : GpsdSupportedFields()) {
        if (!report->Has(key)) continue;
        if (std::find(m_fields.begin(), m_fields.end(), key) != m_fields.end()) continue;
        m_fields.push_back(key);
        grown = true;
    }
    if (grown) SetSupportedFields(m_fields);
}

void GpsdSensor::OnStopRequested() {
    std::lock_guard running(m_runMutex);
    if (!m_running) return;
    {
        std::lock_guard lock(m_running->mutex);
        m_running->stopAsked = true;
    }
    m_running->cv.notify_all();
}

void GpsdSensor::Run() {
    Buffer buffer;
    {
        std::lock_guard running(m_runMutex);
        m_running = &buffer;
    }
    std::thread reader([&] { Read(buffer); });
    // Reports dropped and already told of, and when that was last done.
    std::uint64_t told = m_dropped.load();
    auto toldAt = Clock::now();
    while (!StopRequested()) {
        GpsdFeed::Event event;
        bool got = false;
        bool drained = false;
        {
            // Woken by the reader or by a stop; nothing else to look at
            // meanwhile (every drop the reader counts comes with an event).
            std::unique_lock lock(buffer.mutex);
            buffer.cv.wait(lock, [&] { return !buffer.events.empty() || buffer.stopAsked; });
            buffer.stopAsked = false;
            if (!buffer.events.empty()) {
                event = std::move(buffer.events.front());
                buffer.events.pop_front();
                if (event.kind == GpsdFeed::Event::Kind::Report || event.kind == GpsdFeed::Event::Kind::Sentences)
                    --buffer.reports;
                got = true;
            }
            drained = buffer.reports == 0;
        }
        // Reports dropped go into the log where they would have been: once
        // the buffer ahead of them is handed out (or each second while a
        // flood goes on).
        const std::uint64_t dropped = m_dropped.load();
        if (dropped != told && (drained || Clock::now() - toldAt >= 1s)) {
            if (got && event.kind == GpsdFeed::Event::Kind::Report) {
                Learn(event.report.Get());
                DeliverReport(event.report.Get());
                got = false;
            }
            DeliverLogLine(DroppedLine(dropped - told));
            told = dropped;
            toldAt = Clock::now();
        }
        if (!got) continue;
        switch (event.kind) {
        case GpsdFeed::Event::Kind::Report:
            Learn(event.report.Get());
            DeliverReport(event.report.Get());
            break;
        case GpsdFeed::Event::Kind::Sentences: DeliverSentences(event.text); break;
        case GpsdFeed::Event::Kind::LogLine: DeliverLogLine(event.text); break;
        case GpsdFeed::Event::Kind::State: ChangeState(event.state); break;
        case GpsdFeed::Event::Kind::Gone:
            ChangeState(SENSOR_STATE_NOT_AVAILABLE);
            DeliverLeave();
            break;
        }
    }
    {
        std::lock_guard running(m_runMutex);
        m_running = nullptr;
    }
    buffer.stop = true;
    reader.join();
}

void GpsdSensor::Read(Buffer& buffer) {
    GpsdFeed feed(m_devicePath);
    GpsdSocket socket;
    std::vector<GpsdFeed::Event> events;
    // Until the first connection the sensor is not there yet; afterwards a
    // loss is announced once, however many attempts it takes to come back.
    bool announced = false;
    std::optional<SensorState> lastState;
    auto post = [&] {
        if (events.empty()) return;
        {
            std::lock_guard lock(buffer.mutex);
            for (GpsdFeed::Event& e : events) {
                if (e.kind == GpsdFeed::Event::Kind::Gone) {
                    if (announced) continue;
                    announced = true;
                    lastState = SENSOR_STATE_NOT_AVAILABLE;
                } else {
                    announced = false;
                }
                if (e.kind == GpsdFeed::Event::Kind::State) {
                    // The sink hears of changes only; repeats need no room.
                    if (lastState == e.state) continue;
                    lastState = e.state;
                }
                if (e.kind == GpsdFeed::Event::Kind::Report || e.kind == GpsdFeed::Event::Kind::Sentences) {
                    // Full: this report (or these sentences) is dropped here,
                    // never left to pile up in gpsd, and counted.
                    if (buffer.reports >= m_capacity) {
                        ++m_dropped;
                        continue;
                    }
                    ++buffer.reports;
                }
                buffer.events.push_back(std::move(e));
            }
        }
        events.clear();
        buffer.cv.notify_one();
    };
    auto gone = [&] {
        events.push_back({GpsdFeed::Event::Kind::Gone, {}, SENSOR_STATE_NOT_AVAILABLE, {}});
        post();
    };
    auto pause = [&](std::chrono::milliseconds time) {
        const auto due = Clock::now() + time;
        while (!buffer.stop && Clock::now() < due)
            std::this_thread::sleep_for(std::min<Clock::duration>(50ms, due - Clock::now()));
    };

    std::chrono::milliseconds backoff = kFirstBackoff;
    // Without a device, gpsd sends what all its devices say.
    std::string watch = "?WATCH={\"enable\":true,\"json\":true,\"nmea\":true" +
                        (m_devicePath.empty() ? std::string() : ",\"device\":" + JsonString(m_devicePath)) + "};\n";
    std::string line;
    while (!buffer.stop) {
        feed.Restart();
        if (!socket.Connect(m_endpoint, 2000ms, &buffer.stop) || !socket.Send(watch)) {
            socket.Close();
            gone();
            pause(backoff);
            backoff = std::min(backoff * 2, kLastBackoff);
            continue;
        }
        auto lastHeard = Clock::now();
        bool greeted = false;  // gpsd said who it is
        while (!buffer.stop) {
            const GpsdSocket::Read r = socket.ReadLine(line, 100ms);
            const auto now = Clock::now();
            if (r == GpsdSocket::Read::Closed) break;
            if (r == GpsdSocket::Read::Line) {
                lastHeard = now;
                if (!greeted && line.rfind("{\"class\":\"VERSION\"", 0) == 0) {
                    greeted = true;
                    backoff = kFirstBackoff;
                }
                feed.Line(line, now, events);
                // Lines that came together are handed on together.
                if (socket.HasLine()) continue;
            } else {
                feed.Tick(now, events);
                // A gpsd that does not answer, or falls silent while its
                // device is open, is as good as gone.
                if ((!greeted || feed.DeviceActive()) && now - lastHeard > kSilenceLimit) break;
            }
            post();
        }
        socket.Close();
        if (buffer.stop) break;
        // Whatever was complete goes out before the sensor is declared gone.
        feed.Tick(Clock::time_point::max(), events);
        gone();
        pause(backoff);
        backoff = std::min(backoff * 2, kLastBackoff);
    }
}

std::string GpsdFeed::NoSentencesLine(const std::string& devicePath) {
    return "gpsd: " + devicePath + "（NMEAセンテンスなし: NMEAログは測位から作成します）\r\n";
}

std::string GpsdSensor::DroppedLine(std::uint64_t count) {
    return "GPSデータの受信が追いつかず、" + std::to_string(count) + "件を破棄しました\r\n";
}

// ---- the source ----------------------------------------------------------------

GpsdSensorSource::GpsdSensorSource(GpsdEndpoint endpoint, std::chrono::milliseconds timeout, bool waitForGpsd)
    : m_endpoint(std::move(endpoint)), m_timeout(timeout), m_waitForGpsd(waitForGpsd && m_endpoint.device.empty()) {}

GpsdSensorSource::~GpsdSensorSource() { StopWatching(); }

std::vector<ComPtr<ISensor>> GpsdSensorSource::ListFor(const std::vector<std::string>& devices, bool reachable) {
    std::vector<ComPtr<ISensor>> out;
    const bool any = m_endpoint.device.empty() && (m_waitForGpsd || (reachable && !devices.empty()));
    if (any && !m_any) m_any = GpsdSensor::CreateAnyDevice(m_endpoint);
    if (any && m_waitForGpsd) out.emplace_back(m_any.Get());
    for (const std::string& path : devices) {
        ComPtr<GpsdSensor>& sensor = m_sensors[path];
        if (!sensor) sensor = GpsdSensor::Create(m_endpoint, path);
        out.emplace_back(sensor.Get());
    }
    if (any && !m_waitForGpsd) out.emplace_back(m_any.Get());
    return out;
}

std::vector<ComPtr<ISensor>> GpsdSensorSource::Sensors() {
    if (!m_endpoint.device.empty()) {
        std::lock_guard lock(m_mutex);
        return ListFor({m_endpoint.device}, true);
    }
    if (m_watching.load()) {
        std::lock_guard lock(m_mutex);
        return m_listed;
    }
    const std::vector<std::string> devices = ListGpsdDevices(m_endpoint, m_timeout);
    std::lock_guard lock(m_mutex);
    return ListFor(devices, !devices.empty());
}

void GpsdSensorSource::Watch(ChangeHandler handler) {
    StopWatching();
    // A device named in the endpoint is listed whatever gpsd says.
    if (!handler || !m_endpoint.device.empty()) return;
    {
        std::lock_guard lock(m_watchMutex);
        m_handler = std::move(handler);
    }
    {
        std::lock_guard lock(m_mutex);
        m_listed = ListFor(m_devices, m_reachable);
    }
    m_stop = false;
    m_watching = true;
    m_watcher = std::thread([this] { WatchThread(); });
}

void GpsdSensorSource::StopWatching() {
    m_stop = true;
    if (m_watcher.joinable()) m_watcher.join();
    m_watching = false;
    std::lock_guard lock(m_watchMutex);
    m_handler = nullptr;
}

void GpsdSensorSource::Follow(const std::vector<std::string>& devices, bool reachable) {
    std::vector<ComPtr<ISensor>> arrived, departed;
    {
        std::lock_guard lock(m_mutex);
        m_devices = devices;
        m_reachable = reachable;
        std::vector<ComPtr<ISensor>> listed = ListFor(devices, reachable);
        auto has = [](const std::vector<ComPtr<ISensor>>& list, const ISensor* s) {
            return std::any_of(list.begin(), list.end(), [&](const ComPtr<ISensor>& x) { return x.Get() == s; });
        };
        for (const auto& s : m_listed)
            if (!has(listed, s.Get())) departed.push_back(s);
        for (const auto& s : listed)
            if (!has(m_listed, s.Get())) arrived.push_back(s);
        m_listed = std::move(listed);
    }
    std::lock_guard lock(m_watchMutex);
    if (!m_handler) return;
    for (const auto& s : departed) m_handler(s.Get(), false);
    for (const auto& s : arrived) m_handler(s.Get(), true);
}

namespace {

// The path of a DEVICE notice, and whether it says the device is open: gpsd
// writes "activated" as a time when it opened the device and as 0 when it
// closed it (libgps reads only the former).
bool ReadDeviceNotice(const std::string& line, std::string& path, bool& open) {
    const std::string tag = "\"path\":\"";
    const std::size_t at = line.find(tag);
    if (at == std::string::npos) return false;
    const std::size_t end = line.find('"', at + tag.size());
    if (end == std::string::npos) return false;
    path = line.substr(at + tag.size(), end - at - tag.size());
    open = line.find("\"activated\":0") == std::string::npos;
    return !path.empty();
}

}  // namespace

void GpsdSensorSource::WatchThread() {
    std::chrono::milliseconds backoff = GpsdSensor::kFirstBackoff;
    auto pause = [&](std::chrono::milliseconds time) {
        const auto due = Clock::now() + time;
        while (!m_stop && Clock::now() < due)
            std::this_thread::sleep_for(std::min<Clock::duration>(50ms, due - Clock::now()));
    };
    Unpacked u;
    std::string line;
    while (!m_stop) {
        GpsdSocket socket;
        // gpsd tells its watchers of devices opened and closed only with
        // JSON on; the reports that come with it are passed over unread.
        if (!socket.Connect(m_endpoint, 2000ms, &m_stop) || !socket.Send("?WATCH={\"enable\":true,\"json\":true};\n")) {
            Follow({}, false);
            pause(backoff);
            backoff = std::min(backoff * 2, GpsdSensor::kLastBackoff);
            continue;
        }
        auto lastHeard = Clock::now();
        bool greeted = false;
        // The devices gpsd listed last, and those it said it opened since.
        std::vector<std::string> listed, opened;
        auto devices = [&] {
            std::vector<std::string> all = listed;
            for (const std::string& path : opened)
                if (std::find(all.begin(), all.end(), path) == all.end()) all.push_back(path);
            return all;
        };
        while (!m_stop) {
            const GpsdSocket::Read r = socket.ReadLine(line, 100ms);
            if (r == GpsdSocket::Read::Closed) break;
            if (r == GpsdSocket::Read::Idle) {
                // A gpsd that never says who it is, is not there.
                if (!greeted && Clock::now() - lastHeard > GpsdSensor::kSilenceLimit) break;
                continue;
            }
            lastHeard = Clock::now();
            if (line.rfind("{\"class\":\"VERSION\"", 0) == 0) {
                greeted = true;
                backoff = GpsdSensor::kFirstBackoff;
                continue;
            }
            if (line.rfind("{\"class\":\"DEVICE\",", 0) == 0) {
                std::string path;
                bool open = false;
                if (!ReadDeviceNotice(line, path, open)) continue;
                std::erase(opened, path);
                if (open) {
                    opened.push_back(path);
                } else {
                    std::erase(listed, path);
                }
                Follow(devices(), true);
                continue;
            }
            if (line.rfind("{\"class\":\"DEVICES\"", 0) != 0) continue;
            if (!u.Unpack(line) || !(u.data->set & DEVICELIST_SET)) continue;
            listed.clear();
            for (int i = 0; i < u.data->devices.ndevices && i < MAXUSERDEVS; ++i) {
                const devconfig_t& dev = u.data->devices.list[i];
                const std::size_t length = strnlen(dev.path, sizeof dev.path);
                if (length > 0) listed.emplace_back(dev.path, length);
            }
            Follow(devices(), true);
        }
        socket.Close();
        if (m_stop) break;
        Follow({}, false);
        pause(backoff);
        backoff = std::min(backoff * 2, GpsdSensor::kLastBackoff);
    }
}
