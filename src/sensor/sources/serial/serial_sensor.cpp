#include "sensor/sources/serial/serial_sensor.h"

#include <sys/inotify.h>
#include <grp.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <set>
#include <utility>

#include "platform/thread_name.h"
#include "platform/calendar.h"
#include "platform/format.h"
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
// without a byte ends the epoch, once it has the sentences the receiver's
// epochs usually have, and this long in any case.
constexpr std::chrono::milliseconds kQuiet{200};
constexpr std::chrono::milliseconds kQuietForIncompleteEpoch{1000};

}  // namespace

std::string NoSentencesLine(const std::string& path) {
    return kNamePrefix + path + "（データを受信していますが、NMEAセンテンスがありません: バイナリ形式の受信機？）\r\n";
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

SerialAccess CheckSerialAccess(const std::string& path) {
    // stat follows the link: a link whose device has gone fails with ENOENT
    // (or ENOTDIR), which is no question of permission.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return errno == EACCES ? SerialAccess::Denied : SerialAccess::Missing;
    if (::access(path.c_str(), R_OK) == 0) return SerialAccess::Readable;
    return errno == EACCES || errno == EPERM || errno == EROFS ? SerialAccess::Denied : SerialAccess::Missing;
}

std::string SerialMissingHint(const std::string& path) {
    char target[PATH_MAX];
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
    if (n > 0) {
        target[n] = '\0';
        return Format("デバイスがありません: リンク先 %s がありません", target);
    }
    return "デバイスがありません";
}

namespace {

SensorState InitialState(SerialAccess access, const SerialHold& hold) {
    if (hold) return SENSOR_STATE_ACCESS_DENIED;
    switch (access) {
    case SerialAccess::Denied: return SENSOR_STATE_ACCESS_DENIED;
    case SerialAccess::Missing: return SENSOR_STATE_ERROR;
    case SerialAccess::Readable: break;
    }
    return SENSOR_STATE_NO_DATA;
}

// The port's listed name, with a note on why it cannot be used.
std::string SerialName(const std::string& path, const std::string& note) {
    return kNamePrefix + path + (note.empty() ? std::string() : "（" + note + "）");
}

// What holds the port comes first: a console port is usually not readable
// either, and no group would make it usable.
std::string InitialNote(const std::string& path, SerialAccess access, const SerialHold& hold) {
    if (hold) return hold.note;
    switch (access) {
    case SerialAccess::Denied: return SerialAccessHint(path);
    case SerialAccess::Missing: return SerialMissingHint(path);
    case SerialAccess::Readable: break;
    }
    return {};
}

}  // namespace

SerialSensor::SerialSensor(const std::string& path, SerialAccess access, const SENSOR_ID& id, Options options,
                           const SerialHold& hold)
    : LiveNmeaSensor(SerialName(path, ""), id, InitialState(access, hold), NmeaDeliveredKeys()),
      m_path(path),
      m_options(std::move(options)) {
    SetFriendlyName(SerialName(path, ""), InitialNote(path, access, hold));
}

SerialSensor::~SerialSensor() { StopThread(); }

ComPtr<SerialSensor> SerialSensor::Create(const std::string& path, SerialAccess access, Options options,
                                          const SerialHold& hold) {
    // The id is made from the port's name, so it stays the same from run to run.
    return ComPtr<SerialSensor>::Attach(
        new SerialSensor(path, access, StableSensorId("serial", path), std::move(options), hold));
}

int SerialSensor::BaudRate() const {
    std::lock_guard lock(m_baudMutex);
    return m_baud;
}

void SerialSensor::SetBaudRate(int baud) {
    std::lock_guard lock(m_baudMutex);
    m_baud = baud;
}

void SerialSensor::OnStopRequested() { m_wake.Wake(); }

bool SerialSensor::ReadPort(SerialPort& port, std::string_view heard) {
    NmeaEpochParser parser;
    parser.KeepStream();
    parser.SelectPositionTalkers();
    std::vector<NmeaEpoch> epochs;
    parser.Push(heard, epochs);
    auto lastSentence = Clock::now();
    std::size_t accepted = 0;
    std::string bytes;
    while (!StopRequested()) {
        bytes.clear();
        const SerialPort::ReadResult result = port.Read(bytes, kQuiet, m_wake);
        if (result == SerialPort::ReadResult::Gone) return true;
        if (result == SerialPort::ReadResult::Quiet) {
            // Quiet after a burst: the epoch is complete, unless the
            // receiver has only paused in the middle of it.
            const bool longQuiet = Clock::now() - lastSentence >= kQuietForIncompleteEpoch;
            if (auto e = parser.CloseGathered(longQuiet)) epochs.push_back(std::move(*e));
        }
        if (result == SerialPort::ReadResult::Data) parser.Push(bytes, epochs);
        if (parser.AcceptedSentences() != accepted) {
            accepted = parser.AcceptedSentences();
            lastSentence = Clock::now();
        } else if (Clock::now() - lastSentence > kSilenceBeforeProbe) {
            ChangeState(SENSOR_STATE_NO_DATA);
            return false;  // look for the receiver at every speed again
        }
        // The sentences first: a report is built from sentences already sent.
        DeliverSentences(parser.TakeStream());
        DeliverEpochs(epochs);
    }
    return false;
}

void SerialSensor::Refused(SerialOpen opened, RunMemory& memory) {
    if (opened == SerialOpen::Denied || opened == SerialOpen::Busy) {
        const std::string note = opened == SerialOpen::Denied ? SerialAccessHint(m_path) : "他のプログラムが使用中";
        SetFriendlyName(SerialName(m_path, ""), note);
        ChangeState(opened == SerialOpen::Denied ? SENSOR_STATE_ACCESS_DENIED : SENSOR_STATE_NOT_AVAILABLE);
        // One line in the log for each new refusal while receiving.
        if (memory.told != opened) DeliverLogLine(SerialName(m_path, note) + "\r\n");
        memory.told = opened;
        return;
    }
    memory.told = SerialOpen::Open;
    if (memory.present) Departed(memory);
}

void SerialSensor::Held(const SerialHold& hold, RunMemory& memory) {
    SetFriendlyName(SerialName(m_path, ""), hold.note);
    ChangeState(SENSOR_STATE_ACCESS_DENIED);
    if (memory.toldHold != hold.note) DeliverLogLine(SerialName(m_path, hold.note) + "\r\n");
    memory.toldHold = hold.note;
}

void SerialSensor::Departed(RunMemory& memory) {
    memory.present = false;
    ChangeState(SENSOR_STATE_NOT_AVAILABLE);
    DeliverLeave();
}

bool SerialSensor::Unrecognised(const SerialProbe& probe, RunMemory& memory) {
    ChangeState(SENSOR_STATE_NO_DATA);
    if (probe.bytes >= kBytesWithoutSentences && !memory.toldNoSentences) {
        memory.toldNoSentences = true;
        DeliverLogLine(NoSentencesLine(m_path));
    }
    // A port that hung up while being probed has gone.
    struct stat st {};
    return ::stat(m_path.c_str(), &st) != 0;
}

void SerialSensor::Run() {
    m_wake.Clear();
    RunMemory memory;
    while (!StopRequested()) {
        // A port that is not there has gone, without a look into /proc.
        struct stat st {};
        if (::stat(m_path.c_str(), &st) != 0) {
            Refused(errno == EACCES ? SerialOpen::Denied : SerialOpen::Gone, memory);
            if (WaitUntil(Clock::now() + m_options.retryInterval)) return;
            continue;
        }
        // Asked before every open: a console port is not even opened to
        // look at it (setting its speed would cut the console).
        if (const SerialHold hold = SerialHoldFinder(m_options.roots).Find(m_path)) {
            Held(hold, memory);
            if (WaitUntil(Clock::now() + m_options.retryInterval)) return;
            continue;
        }
        memory.toldHold.clear();
        SerialPort port;
        const SerialOpen opened = port.Open(m_path);
        if (opened != SerialOpen::Open) {
            Refused(opened, memory);
            if (WaitUntil(Clock::now() + m_options.retryInterval)) return;
            continue;
        }
        memory.told = SerialOpen::Open;
        memory.present = true;
        SetFriendlyName(SerialName(m_path, ""), "");
        ChangeState(SENSOR_STATE_INITIALIZING);
        const SerialProbe probe = port.ProbeSpeed(kSerialBaudRates, m_options.probeTime, kSentencesToIdentify, m_wake,
                                                  [this] { return StopRequested(); });
        bool gone = false;
        if (probe.baud) {
            SetBaudRate(probe.baud);
            ChangeState(SENSOR_STATE_NO_DATA);
            gone = ReadPort(port, probe.heard);
        } else if (!StopRequested()) {
            gone = Unrecognised(probe, memory);
        }
        port.Close();
        if (gone) {
            SetBaudRate(0);
            Departed(memory);
        }
        if ((!probe.baud || gone) && WaitUntil(Clock::now() + m_options.retryInterval)) return;
    }
}

SerialSensorSource::SerialSensorSource() : SerialSensorSource(Options{}) {}

SerialSensorSource::SerialSensorSource(Options options) : m_options(std::move(options)) {}

SerialSensorSource::~SerialSensorSource() { StopWatching(); }

std::vector<ComPtr<ISensor>> SerialSensorSource::Sensors() {
    // While watched, the watcher keeps the list (and tells of its changes);
    // otherwise the ports are listed now.
    if (!m_watching.load()) Update();
    std::lock_guard lock(m_mutex);
    return m_sensors.Sensors();
}

SerialSensorSource::Changes SerialSensorSource::Update() {
    const std::vector<std::string> ports = ListSerialPorts(m_options.patterns, m_options.roots);
    const SerialHoldFinder holds(m_options.roots);
    std::lock_guard lock(m_mutex);
    m_gettyHeld = false;
    SerialSensor::Options sensorOptions = m_options.sensor;
    sensorOptions.roots = m_options.roots;
    // Whether each port can be used now; a held port is of no more use than
    // one the user may not read.
    std::map<std::string, std::pair<SerialAccess, SerialHold>> now;
    for (const std::string& path : ports) {
        SerialAccess access = CheckSerialAccess(path);
        if (m_options.readable && access != SerialAccess::Missing)
            access = m_options.readable(path) ? SerialAccess::Readable : SerialAccess::Denied;
        const SerialHold hold = holds.Find(path);
        if (hold.holder == SerialHolder::Getty) m_gettyHeld = true;
        now[path] = {access, hold};
    }
    const auto usable = [&](const std::string& path) {
        const auto& [access, hold] = now.at(path);
        return access == SerialAccess::Readable && !hold;
    };
    const auto unusable = [](SerialSensor& sensor) {
        SensorState state = SENSOR_STATE_NO_DATA;
        sensor.GetState(&state);
        return state == SENSOR_STATE_ACCESS_DENIED || state == SENSOR_STATE_ERROR;
    };
    return m_sensors.Update(
        ports,
        // A port that could not be used at first and can now (its link came
        // back, udev set its group) becomes a new sensor; one that is being
        // read keeps its own account of what it can do.
        [&](const std::string& path, SerialSensor& sensor) {
            return sensor.IsRunning() || !unusable(sensor) || !usable(path);
        },
        // A port plugged in again is the same sensor, unless whether it can
        // be used has changed while it was away.
        [&](const std::string& path, SerialSensor& sensor) {
            return sensor.IsRunning() || unusable(sensor) == !usable(path);
        },
        [&](const std::string& path) {
            const auto& [access, hold] = now.at(path);
            return SerialSensor::Create(path, access, sensorOptions, hold);
        });
}

void SerialSensorSource::Watch(ChangeHandler handler) {
    StopWatching();
    if (!handler) return;
    {
        std::lock_guard lock(m_watchMutex);
        m_handler = std::move(handler);
    }
    m_watchWake.Clear();
    if (m_watchWake.Fd() < 0) return;
    // What is there now counts as known: only later changes are told.
    Update();
    m_watching = true;
    m_watcher = std::thread([this] {
        NameThisThread("serial-watch");
        WatchThread();
    });
}

void SerialSensorSource::StopWatching() {
    m_watching = false;
    if (m_watcher.joinable()) {
        m_watchWake.Wake();
        m_watcher.join();
    }
    std::lock_guard lock(m_watchMutex);
    m_handler = nullptr;
}

void SerialSensorSource::WatchThread() {
    using Clock = std::chrono::steady_clock;
    const std::vector<std::string>& patterns = m_options.patterns.empty() ? UsualSerialPatterns() : m_options.patterns;
    const int fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (fd < 0) return;
    // The folders of the patterns, and their parents: /dev/serial/by-id is
    // made when the first such port appears, after /dev/serial.
    std::set<std::string> folders;
    for (const std::string& pattern : patterns) {
        const std::size_t slash = pattern.rfind('/');
        if (slash == std::string::npos) continue;
        std::string folder = pattern.substr(0, slash == 0 ? 1 : slash);
        while (folders.insert(folder).second && folder.size() > 1) {
            const std::size_t up = folder.rfind('/');
            if (up == std::string::npos || up == 0) break;
            folder.resize(up);
        }
    }
    constexpr std::uint32_t kMask =
        IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_ONLYDIR;
    std::set<std::string> watched;
    auto addWatches = [&] {
        for (const std::string& folder : folders)
            if (!watched.count(folder) && ::inotify_add_watch(fd, folder.c_str(), kMask) >= 0) watched.insert(folder);
    };
    addWatches();
    // A port that came or went after Watch listed the ports and before the
    // watches were in place made no event: list them once more now.
    bool pending = true;
    Clock::time_point due = Clock::now() + m_options.settle;
    alignas(inotify_event) char buffer[8192];
    for (;;) {
        int timeout = -1;
        bool gettyHeld = false;
        {
            std::lock_guard lock(m_mutex);
            gettyHeld = m_gettyHeld;
        }
        if (gettyHeld && !pending) {
            // A getty leaves no trace in /dev: look again now and then.
            pending = true;
            due = Clock::now() + m_options.heldRescan;
        }
        if (pending) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count();
            timeout = left < 0 ? 0 : static_cast<int>(left);
        }
        pollfd p[2] = {{m_watchWake.Fd(), POLLIN, 0}, {fd, POLLIN, 0}};
        const int r = ::poll(p, 2, timeout);
        if (r < 0 && errno != EINTR) break;
        if (p[0].revents) break;
        if (r > 0 && (p[1].revents & POLLIN)) {
            for (;;) {
                const ssize_t n = ::read(fd, buffer, sizeof buffer);
                if (n <= 0) break;
                for (ssize_t at = 0; at < n;) {
                    const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                    // A folder that went (or was never there) is watched
                    // again once it is back.
                    if (event->mask & (IN_IGNORED | IN_DELETE_SELF)) watched.clear();
                    at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                }
            }
            addWatches();
            pending = true;
            due = Clock::now() + m_options.settle;
            continue;
        }
        if (!pending || Clock::now() < due) continue;
        pending = false;
        const Changes changes = Update();
        std::lock_guard lock(m_watchMutex);
        if (!m_handler) continue;
        for (const ComPtr<ISensor>& sensor : changes.departed) m_handler(sensor.Get(), false);
        for (const ComPtr<ISensor>& sensor : changes.arrived) m_handler(sensor.Get(), true);
    }
    ::close(fd);
}
