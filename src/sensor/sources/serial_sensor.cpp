#include "sensor/sources/serial_sensor.h"

#include <fcntl.h>
#include <glob.h>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <set>

#include "platform/calendar.h"
#include "platform/format.h"
#include "sensor/location_fields.h"
#include "sensor/sensor_callback.h"

const int kSerialBaudRates[6] = {4800, 9600, 38400, 115200, 19200, 57600};

namespace {

const char kNamePrefix[] = "シリアル: ";

// A valid sentence or two is enough to know the speed: at a wrong one the
// bytes are garbage and checksums do not hold.
constexpr int kSentencesToIdentify = 2;
// A receiver silent this long is looked for again at every speed.
constexpr auto kSilenceBeforeProbe = std::chrono::seconds(10);
// Bytes at every speed without one sentence: a receiver that talks, but not
// NMEA 0183.
constexpr std::size_t kBytesWithoutSentences = 64;
// A receiver sends the sentences of one epoch in one burst; this long
// without a byte ends the epoch.
constexpr int kQuietMs = 200;

speed_t SpeedConstant(int baud) {
    switch (baud) {
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    default: return B115200;
    }
}

// Raw 8N1 at the speed, receiver on, no modem control lines, no flow
// control; reads return what is there.
bool Configure(int fd, int baud) {
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) return false;
    ::cfmakeraw(&tio);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS | CSIZE);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    ::cfsetispeed(&tio, SpeedConstant(baud));
    ::cfsetospeed(&tio, SpeedConstant(baud));
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) return false;
    ::tcflush(fd, TCIFLUSH);  // what came in at the old speed
    return true;
}

// Whatever the parser can deliver from a receiver's sentences.
std::vector<PROPERTYKEY> SerialSupportedFields() { return NmeaDeliveredKeys(); }

enum class OpenResult { Open, Gone, Denied, Busy };

OpenResult OpenPort(const std::string& path, int* out) {
    *out = -1;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == EACCES || errno == EPERM) return OpenResult::Denied;
        if (errno == EBUSY) return OpenResult::Busy;  // held with TIOCEXCL (gpsd does so)
        return OpenResult::Gone;
    }
    if (!::isatty(fd)) {
        ::close(fd);
        return OpenResult::Gone;
    }
    // Serial programs that lock their port (flock) keep it; we lock ours.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return OpenResult::Busy;
    }
    // No other open of the port succeeds while we read it (but root's).
    ::ioctl(fd, TIOCEXCL);
    *out = fd;
    return OpenResult::Open;
}

// The UTC date of an epoch that carried none: the last date the receiver
// sent, else the system's date nearest to the epoch's time of day.
NmeaDate DateFor(const NmeaEpoch& e) {
    if (e.date) return *e.date;
    if (e.lastKnownDate) return *e.lastKnownDate;
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    const std::int64_t today = now / 86400;
    const std::int64_t tod = e.time ? e.time->hour * 3600 + e.time->minute * 60 + e.time->second : 0;
    std::int64_t best = today;
    for (std::int64_t d = today - 1; d <= today + 1; ++d)
        if (std::llabs(d * 86400 + tod - now) < std::llabs(best * 86400 + tod - now)) best = d;
    return CivilFromDays(best);
}

}  // namespace

std::string NoSentencesLine(const std::string& path) {
    return kNamePrefix + path + "（データを受信していますが、NMEAセンテンスがありません: バイナリ形式の受信機？）\r\n";
}

std::vector<std::string> ListSerialPorts(const std::vector<std::string>& patterns) {
    static const std::vector<std::string> usual = {"/dev/serial/by-id/*", "/dev/ttyACM*", "/dev/ttyUSB*"};
    std::vector<std::string> out;
    std::set<std::string> devices;
    for (const std::string& pattern : patterns.empty() ? usual : patterns) {
        glob_t g{};
        if (::glob(pattern.c_str(), 0, nullptr, &g) == 0) {
            for (std::size_t i = 0; i < g.gl_pathc; ++i) {
                const std::string path = g.gl_pathv[i];
                char real[PATH_MAX];
                const std::string device = ::realpath(path.c_str(), real) ? std::string(real) : path;
                if (devices.insert(device).second) out.push_back(path);
            }
        }
        ::globfree(&g);
    }
    return out;
}

std::string SerialAccessHint(const std::string& path) {
    std::string groupName = "dialout";
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        char buffer[4096];
        struct group grp {};
        struct group* found = nullptr;
        if (::getgrgid_r(st.st_gid, &grp, buffer, sizeof buffer, &found) == 0 && found && found->gr_name &&
            std::string(found->gr_name) != "root")
            groupName = found->gr_name;
    }
    return Format("読む権限なし: sudo usermod -aG %s $USER で %s グループに入り、ログインし直してください",
                  groupName.c_str(), groupName.c_str());
}

SerialSensor::SerialSensor(const std::string& path, bool accessDenied, const SENSOR_ID& id, Options options)
    : ThreadedSensor(kNamePrefix + path, id, accessDenied ? SENSOR_STATE_ACCESS_DENIED : SENSOR_STATE_NO_DATA,
                     SerialSupportedFields()),
      m_path(path),
      m_options(options),
      m_name(kNamePrefix + path) {
    if (accessDenied) m_name += "（" + SerialAccessHint(path) + "）";
}

SerialSensor::~SerialSensor() { StopThread(); }

ComPtr<SerialSensor> SerialSensor::Create(const std::string& path, bool accessDenied, Options options) {
    // The id is made from the port's name, so it stays the same from run to run.
    std::uint64_t hash = 1469598103934665603ull;
    for (char c : path) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    const SENSOR_ID id = {static_cast<std::uint32_t>(hash),
                          static_cast<std::uint16_t>(hash >> 32),
                          static_cast<std::uint16_t>(hash >> 48),
                          {0x73, 0x65, 0x72, 0x69, 0x61, 0x6C, 0, 1}};
    return ComPtr<SerialSensor>::Attach(new SerialSensor(path, accessDenied, id, options));
}

int SerialSensor::BaudRate() const {
    std::lock_guard lock(m_infoMutex);
    return m_baud;
}

HRESULT SerialSensor::GetFriendlyName(BSTR* name) {
    if (!name) return E_POINTER;
    std::lock_guard lock(m_infoMutex);
    *name = SysAllocString(Utf8ToUtf16(m_name));
    return *name ? S_OK : E_OUTOFMEMORY;
}

void SerialSensor::SetNote(const std::string& note) {
    std::lock_guard lock(m_infoMutex);
    m_name = kNamePrefix + m_path;
    if (!note.empty()) m_name += "（" + note + "）";
}

bool SerialSensor::ReadPort(int fd, std::string_view heard) {
    NmeaEpochParser parser;
    parser.KeepStream();
    std::vector<NmeaEpoch> epochs;
    parser.Push(heard, epochs);
    auto lastSentence = Clock::now();
    std::size_t accepted = 0;
    char buffer[4096];
    while (!StopRequested()) {
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, kQuietMs);
        if (r < 0) {
            if (errno == EINTR) continue;
            return true;
        }
        if (r == 0) {
            // Quiet after a burst: the epoch is complete.
            if (auto e = parser.CloseGathered()) epochs.push_back(std::move(*e));
        } else {
            if (p.revents & (POLLERR | POLLNVAL)) return true;
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            // Poll said there is something and there is nothing: hung up.
            if (n <= 0) return true;
            parser.Push(std::string_view(buffer, static_cast<std::size_t>(n)), epochs);
        }
        if (parser.AcceptedSentences() != accepted) {
            accepted = parser.AcceptedSentences();
            lastSentence = Clock::now();
        } else if (Clock::now() - lastSentence > kSilenceBeforeProbe) {
            ChangeState(SENSOR_STATE_NO_DATA);
            return false;  // look for the receiver at every speed again
        }
        // The sentences first: a report is built from sentences already sent.
        DeliverSentences(parser.TakeStream());
        for (const NmeaEpoch& e : epochs) {
            if (!NmeaFixIsValid(e)) {
                ChangeState(SENSOR_STATE_NO_DATA);
                continue;
            }
            NmeaEpoch dated = e;
            dated.date = DateFor(e);
            SYSTEMTIME ts = NmeaEpochTimestamp(dated);
            // The report keeps what the receiver sent: no date of our own
            // in its values, only in its time stamp.
            const ComPtr<MemoryReport> report = BuildNmeaReport(e, ts);
            report->SetInt(SENSOR_DATA_NMEA_STREAMED, 1);
            ChangeState(SENSOR_STATE_READY);
            DeliverReport(report.Get());
        }
        epochs.clear();
    }
    return false;
}

void SerialSensor::Run() {
    bool present = true;                 // as far as the sink knows
    OpenResult told = OpenResult::Open;  // the last refusal the log was told of
    bool toldNoSentences = false;        // a port of bytes without sentences was named
    while (!StopRequested()) {
        int fd = -1;
        const OpenResult opened = OpenPort(m_path, &fd);
        if (opened == OpenResult::Denied || opened == OpenResult::Busy) {
            SetNote(opened == OpenResult::Denied ? SerialAccessHint(m_path) : std::string("他のプログラムが使用中"));
            ChangeState(opened == OpenResult::Denied ? SENSOR_STATE_ACCESS_DENIED : SENSOR_STATE_NOT_AVAILABLE);
            // One line in the log for each new refusal while receiving.
            if (told != opened) {
                told = opened;
                std::string line;
                {
                    std::lock_guard lock(m_infoMutex);
                    line = m_name + "\r\n";
                }
                DeliverLogLine(line);
            }
        } else {
            told = OpenResult::Open;
        }
        if (opened != OpenResult::Open) {
            if (opened == OpenResult::Gone && present) {
                present = false;
                ChangeState(SENSOR_STATE_NOT_AVAILABLE);
                DeliverLeave();
            }
            if (WaitUntil(Clock::now() + m_options.retryInterval)) return;
            continue;
        }
        present = true;
        SetNote("");
        ChangeState(SENSOR_STATE_INITIALIZING);

        // The speed: the first at which valid sentences arrive.
        int found = 0;
        std::string heard;
        std::size_t bytesHeard = 0;  // at every speed tried
        for (int baud : kSerialBaudRates) {
            if (StopRequested() || !Configure(fd, baud)) break;
            NmeaFramer framer;
            int valid = 0;
            heard.clear();
            const auto until = Clock::now() + m_options.probeTime;
            char buffer[1024];
            bool hungUp = false;
            while (valid < kSentencesToIdentify && Clock::now() < until && !StopRequested()) {
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, 100) <= 0) continue;
                const ssize_t n = ::read(fd, buffer, sizeof buffer);
                if (n <= 0) {
                    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
                    hungUp = true;
                    break;
                }
                heard.append(buffer, static_cast<std::size_t>(n));
                bytesHeard += static_cast<std::size_t>(n);
                framer.Push(std::string_view(buffer, static_cast<std::size_t>(n)), [&](std::string_view c) {
                    if (ParseNmeaSentence(c)) ++valid;
                });
            }
            if (hungUp) break;
            if (valid >= kSentencesToIdentify) {
                found = baud;
                break;
            }
        }
        bool gone = false;
        if (found) {
            {
                std::lock_guard lock(m_infoMutex);
                m_baud = found;
            }
            ChangeState(SENSOR_STATE_NO_DATA);
            gone = ReadPort(fd, heard);
        } else if (!StopRequested()) {
            ChangeState(SENSOR_STATE_NO_DATA);
            if (bytesHeard >= kBytesWithoutSentences && !toldNoSentences) {
                toldNoSentences = true;
                DeliverLogLine(NoSentencesLine(m_path));
            }
            // A port that hung up while being probed has gone.
            struct stat st {};
            gone = ::stat(m_path.c_str(), &st) != 0;
        }
        ::close(fd);
        if (gone) {
            {
                std::lock_guard lock(m_infoMutex);
                m_baud = 0;
            }
            present = false;
            ChangeState(SENSOR_STATE_NOT_AVAILABLE);
            DeliverLeave();
        }
        if ((!found || gone) && WaitUntil(Clock::now() + m_options.retryInterval)) return;
    }
}

SerialSensorSource::SerialSensorSource() : SerialSensorSource(Options{}) {}

SerialSensorSource::SerialSensorSource(Options options) : m_options(std::move(options)) {}

std::vector<ComPtr<ISensor>> SerialSensorSource::Sensors() {
    const std::vector<std::string> ports = ListSerialPorts(m_options.patterns);
    std::lock_guard lock(m_mutex);
    std::vector<ComPtr<ISensor>> out;
    for (const std::string& path : ports) {
        ComPtr<SerialSensor>& sensor = m_sensors[path];
        if (!sensor) {
            const bool readable = m_options.readable ? m_options.readable(path) : ::access(path.c_str(), R_OK) == 0;
            sensor = SerialSensor::Create(path, !readable, m_options.sensor);
        }
        out.emplace_back(sensor.Get());
    }
    return out;
}
