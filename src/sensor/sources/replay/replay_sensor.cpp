#include "sensor/sources/replay/replay_sensor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <new>

#include "platform/calendar.h"
#include "nmea/time_shift.h"
#include "platform/format.h"
#include "platform/system_error.h"
#include "sensor/sensor_callback.h"
#include "sensor/sources/common/live_nmea_sensor.h"

const char kReplaySensorName[] = "NMEAリプレイ";
const char kReplayFileName[] = "replay.nmea";

namespace {

// The replay sensor's id; there is only ever one.
constexpr SENSOR_ID kReplaySensorId = {0x2A7E0001, 0x4E4D, 0x4541, {0x52, 0x45, 0x50, 0x4C, 0x41, 0x59, 0x00, 0x01}};

// The gap between two epochs played at the recording's pace is taken from
// their times, but never less than none or more than this, so a gap in the
// recording does not stall the replay. A larger step in the recording's
// clock (or one backwards) is a jump: the replay carries on from the last
// time it delivered.
constexpr std::int64_t kMaxGapSeconds = 5;

// Bytes read from a file at a time while playing.
constexpr std::size_t kReadChunk = 64 * 1024;

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// What a look at the start of a recording tells.
struct Probe {
    std::size_t usableEpochs = 0;
    std::vector<PROPERTYKEY> fields;
};

Probe ProbeText(std::string_view text) {
    Probe p;
    NmeaEpochParser parser;
    std::vector<NmeaEpoch> epochs;
    NmeaFieldSet fields;
    auto take = [&] {
        for (const NmeaEpoch& e : epochs)
            if (NmeaFixIsValid(e)) {
                ++p.usableEpochs;
                fields.Add(e);
            }
        epochs.clear();
    };
    parser.Push(text, epochs);
    take();
    parser.Finish(epochs);
    take();
    p.fields = fields.Fields();
    return p;
}

}  // namespace

std::string ReplaySensorHint(ReplayFileState state) {
    switch (state) {
    case ReplayFileState::NoFix: return "replay.nmea: 有効な測位なし";
    case ReplayFileState::NotAFile: return "replay.nmea: 通常のファイルでない→内蔵の記録";
    case ReplayFileState::Unreadable: return "replay.nmea: 読めない→内蔵の記録";
    case ReplayFileState::None:
    case ReplayFileState::Usable: break;
    }
    return {};
}

std::string ReplayFileSensorName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return std::string(kReplaySensorName) + ": " + (slash == std::string::npos ? path : path.substr(slash + 1));
}

std::string ReplayFileHint(ReplayFileState state, int error) {
    switch (state) {
    case ReplayFileState::None: return "ファイルがありません";
    case ReplayFileState::NoFix: return "有効な測位なし";
    case ReplayFileState::NotAFile: return "通常のファイルでない";
    case ReplayFileState::Unreadable: return error ? "読めない: " + SystemErrorText(error) : "読めない";
    case ReplayFileState::Usable: break;
    }
    return {};
}

std::string ReplaySensorName(ReplayFileState state) {
    const std::string hint = ReplaySensorHint(state);
    return hint.empty() ? std::string(kReplaySensorName) : kReplaySensorName + ("（" + hint + "）");
}

// Where the playing thread reads the recording from.
struct ReplaySensor::Input {
    std::shared_ptr<const std::string> text;
    std::size_t position = 0;
    int fd = -1;

    ~Input() {
        if (fd >= 0) ::close(fd);
    }
    // The next piece; empty at the end or on a read error.
    std::string_view Read(std::string& buffer) {
        if (text) {
            const std::size_t n = std::min(kReadChunk, text->size() - position);
            const std::string_view piece(text->data() + position, n);
            position += n;
            return piece;
        }
        buffer.resize(kReadChunk);
        for (;;) {
            const ssize_t n = ::read(fd, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return {};
            return std::string_view(buffer.data(), static_cast<std::size_t>(n));
        }
    }
};

namespace {

// Opens a regular file for reading without blocking on a FIFO or following
// it into a device: -1 (with errno) when it cannot be opened, -2 when it is
// not a regular file.
int OpenRegularFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -2;
    }
    // Reads of a regular file never block; the flag is dropped all the same.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

}  // namespace

ComPtr<ReplaySensor> ReplaySensor::Create(std::string_view recording, Options options) {
    if (!std::isfinite(options.speed) || options.speed <= 0.0) options.speed = 1.0;
    auto text = std::make_shared<const std::string>(recording);
    Probe probe = ProbeText(*text);
    return ComPtr<ReplaySensor>::Attach(new ReplaySensor(text, std::string(), ReplayFileState::None, probe.usableEpochs,
                                                         std::move(probe.fields), options));
}

namespace {

// A look at a recording file: whether it can be played and what the start
// of it delivers.
struct FileLook {
    ReplayFileState state = ReplayFileState::None;  // None: not there
    int error = 0;                                  // why it cannot be read
    Probe probe;
};

FileLook LookAtFile(const std::string& path) {
    FileLook look;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        // A FIFO would block, a device (a link to /dev/zero) never ends and
        // a folder cannot be read: only regular files are played.
        look.state = S_ISREG(st.st_mode) ? ReplayFileState::Usable : ReplayFileState::NotAFile;
    } else if (errno != ENOENT && errno != ENOTDIR) {
        look.error = errno;
        look.state = ReplayFileState::Unreadable;
    } else if (::lstat(path.c_str(), &st) == 0) {
        look.error = ENOENT;
        look.state = ReplayFileState::Unreadable;  // a dangling link
    }
    if (look.state != ReplayFileState::Usable) return look;
    const int fd = OpenRegularFile(path);
    if (fd == -2) {
        look.state = ReplayFileState::NotAFile;
        return look;
    }
    if (fd < 0) {
        look.error = errno;
        look.state = ReplayFileState::Unreadable;
        return look;
    }
    // The start of the file says which fields it delivers.
    std::string head(kReplayProbeBytes, '\0');
    std::size_t got = 0;
    bool whole = false;
    for (;;) {
        const ssize_t n = ::read(fd, head.data() + got, head.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            whole = n == 0;
            break;
        }
        got += static_cast<std::size_t>(n);
        if (got == head.size()) break;
    }
    ::close(fd);
    head.resize(got);
    look.probe = ProbeText(head);
    if (look.probe.usableEpochs == 0 && whole) look.state = ReplayFileState::NoFix;
    return look;
}

}  // namespace

ComPtr<ReplaySensor> ReplaySensor::CreateForFolder(const std::string& folder, Options options) {
    if (!std::isfinite(options.speed) || options.speed <= 0.0) options.speed = 1.0;
    const std::string path = folder + kReplayFileName;
    FileLook look = LookAtFile(path);
    if (look.state == ReplayFileState::Usable || look.state == ReplayFileState::NoFix)
        return ComPtr<ReplaySensor>::Attach(new ReplaySensor(nullptr, path, look.state, look.probe.usableEpochs,
                                                             std::move(look.probe.fields), options));
    auto text = std::make_shared<const std::string>(BuiltinReplayRecording());
    Probe probe = ProbeText(*text);
    return ComPtr<ReplaySensor>::Attach(
        new ReplaySensor(text, std::string(), look.state, probe.usableEpochs, std::move(probe.fields), options));
}

ComPtr<ReplaySensor> ReplaySensor::CreateForFile(const std::string& path, Options options) {
    if (!std::isfinite(options.speed) || options.speed <= 0.0) options.speed = 1.0;
    FileLook look = LookAtFile(path);
    return ComPtr<ReplaySensor>::Attach(new ReplaySensor(nullptr, path, look.state, look.probe.usableEpochs,
                                                         std::move(look.probe.fields), options, true, look.error));
}

namespace {

SensorState InitialState(ReplayFileState fileState, bool named, std::size_t usableEpochs) {
    // A named file that cannot be read is an error the user can mend.
    if (named && (fileState == ReplayFileState::None || fileState == ReplayFileState::NotAFile ||
                  fileState == ReplayFileState::Unreadable))
        return SENSOR_STATE_ERROR;
    return usableEpochs == 0 ? SENSOR_STATE_NO_DATA : SENSOR_STATE_READY;
}

}  // namespace

ReplaySensor::ReplaySensor(std::shared_ptr<const std::string> text, std::string path, ReplayFileState fileState,
                           std::size_t usableEpochs, std::vector<PROPERTYKEY> fields, Options options, bool named,
                           int error)
    : ThreadedSensor(named ? ReplayFileSensorName(path) : ReplaySensorName(fileState),
                     named ? StableSensorId("replay", path) : kReplaySensorId,
                     InitialState(fileState, named, usableEpochs), std::move(fields)),
      m_text(std::move(text)),
      m_path(std::move(path)),
      m_fileState(fileState),
      m_named(named),
      m_usableEpochs(usableEpochs),
      m_options(options) {
    if (named)
        SetFriendlyName(ReplayFileSensorName(m_path), ReplayFileHint(fileState, error));
    else
        SetFriendlyName(kReplaySensorName, ReplaySensorHint(fileState));
}

ReplaySensor::~ReplaySensor() { StopThread(); }

std::int64_t ReplaySensor::RecordedSeconds(const NmeaEpoch& e) const {
    const std::optional<NmeaDate>& date = e.date ? e.date : e.lastKnownDate;
    const std::int64_t days = date ? DaysFromCivil(date->year, date->month, date->day) : 0;
    const std::int64_t tod = e.time ? e.time->hour * 3600 + e.time->minute * 60 + e.time->second : 0;
    return days * 86400 + tod;
}

NmeaEpoch ReplaySensor::Played(const NmeaEpoch& original, std::int64_t recorded) const {
    if (!m_options.shiftToNow) return original;

    const std::int64_t seconds = recorded + m_offset;
    NmeaEpoch shifted = original;
    const std::int64_t days = FloorDiv(seconds, 86400);
    const std::int64_t timeOfDay = seconds - days * 86400;
    shifted.date = CivilFromDays(days);
    NmeaTime time = original.time.value_or(NmeaTime{});
    time.hour = static_cast<int>(timeOfDay / 3600);
    time.minute = static_cast<int>(timeOfDay / 60 % 60);
    time.second = static_cast<int>(timeOfDay % 60);
    shifted.time = time;
    for (std::string& sentence : shifted.sentences) sentence = ShiftNmeaSentence(sentence, m_offset);
    return shifted;
}

bool ReplaySensor::OpenPass() {
    m_input = std::make_unique<Input>();
    if (m_text) {
        m_input->text = m_text;
    } else {
        m_input->fd = OpenRegularFile(m_path);
        if (m_input->fd < 0) {
            m_input.reset();
            return false;
        }
    }
    m_parser = std::make_unique<NmeaEpochParser>();
    // A recording of the user's own may be a boat's stream of several
    // talkers; the built-in one has one.
    if (m_named) m_parser->SelectPositionTalkersByRecordedTime();
    m_queue.clear();
    m_inputDone = false;
    m_epochsThisPass = 0;
    m_fixesThisPass = 0;
    return true;
}

bool ReplaySensor::NextEpoch(NmeaEpoch& epoch) {
    std::string buffer;
    while (m_queue.empty() && !m_inputDone) {
        if (StopRequested()) return false;
        std::vector<NmeaEpoch> closed;
        const std::string_view piece = m_input->Read(buffer);
        if (piece.empty()) {
            m_parser->Finish(closed);
            m_inputDone = true;
        } else {
            m_parser->Push(piece, closed);
        }
        for (NmeaEpoch& e : closed) m_queue.push_back(std::move(e));
    }
    if (m_queue.empty()) return false;
    epoch = std::move(m_queue.front());
    m_queue.pop_front();
    return true;
}

bool ReplaySensor::TakeEpoch(NmeaEpoch& epoch) {
    if (m_hasHeld) {
        epoch = std::move(m_held);
        m_hasHeld = false;
    } else if (!NextEpoch(epoch)) {
        return false;
    }
    ++m_epochsThisPass;
    return true;
}

bool ReplaySensor::EndPass() {
    const bool empty = m_epochsThisPass == 0 || (m_fixesThisPass == 0 && m_fixesEver == 0);
    m_input.reset();
    m_anchor = true;
    m_passes.fetch_add(1);
    if (!empty) return false;
    // Nothing playable in the whole recording: the name says so.
    ChangeState(SENSOR_STATE_NO_DATA);
    if (m_named) {
        const std::string hint = ReplayFileHint(ReplayFileState::NoFix);
        SetFriendlyName(ReplayFileSensorName(m_path), hint);
        DeliverLogLine(ReplayFileSensorName(m_path) + "（" + hint + "）\r\n");
    } else if (!m_text && m_fileState == ReplayFileState::Usable) {
        SetFriendlyName(kReplaySensorName, ReplaySensorHint(ReplayFileState::NoFix));
        DeliverLogLine(ReplaySensorName(ReplayFileState::NoFix) + "\r\n");
    }
    return true;
}

void ReplaySensor::Anchor(std::int64_t recorded, std::int64_t now) {
    if (m_options.shiftToNow) {
        const bool first = m_lastRecorded == INT64_MIN;
        const std::int64_t step = first ? 0 : recorded - m_lastRecorded;
        if (m_anchor || first || step < 0 || step > kMaxGapSeconds) {
            // At the present, and never before what was delivered last.
            m_offset = now - recorded;
            if (m_lastShifted != INT64_MIN) m_offset = std::max(m_offset, m_lastShifted + 1 - recorded);
            m_anchor = false;
        }
        m_lastShifted = recorded + m_offset;
    }
    m_lastRecorded = recorded;
}

void ReplaySensor::Play(const NmeaEpoch& epoch, std::int64_t recorded) {
    // Every epoch's sentences go to the NMEA log, a fix or not; the report
    // of a fix follows them.
    const NmeaEpoch played = Played(epoch, recorded);
    // Told when the talker differs from the one before, not at every pass.
    if (epoch.talkerChange && epoch.talkerChange->to != m_positionTalker) {
        DeliverLogLine(PositionTalkerLine({m_positionTalker, epoch.talkerChange->to}));
        m_positionTalker = epoch.talkerChange->to;
    }
    std::string sentences;
    for (const std::string& sentence : played.sentences) sentences += sentence + "\r\n";
    DeliverSentences(sentences);
    if (!NmeaFixIsValid(epoch)) {
        ChangeState(SENSOR_STATE_NO_DATA);
        return;
    }
    ++m_fixesThisPass;
    ++m_fixesEver;
    const ComPtr<MemoryReport> report = BuildNmeaReport(played, NmeaEpochTimestamp(played));
    report->SetInt(SENSOR_DATA_NMEA_STREAMED, 1);
    ChangeState(SENSOR_STATE_READY);
    DeliverReport(report.Get());
    m_delivered.fetch_add(1);
}

double ReplaySensor::GapToNext(const NmeaEpoch& epoch, std::int64_t recorded) {
    // The gap between the epochs' times; the next epoch is held for the
    // next round.
    NmeaEpoch next;
    if (!NextEpoch(next)) return 1.0;
    double gap = 1.0;
    const std::int64_t step = RecordedSeconds(next) - recorded;
    if (step >= 0 && step <= kMaxGapSeconds) {
        const int milliseconds =
            next.time.value_or(NmeaTime{}).millisecond - epoch.time.value_or(NmeaTime{}).millisecond;
        gap = std::clamp(static_cast<double>(step) + milliseconds / 1000.0, 0.0, static_cast<double>(kMaxGapSeconds));
    }
    m_held = std::move(next);
    m_hasHeld = true;
    return gap;
}

void ReplaySensor::Run() {
    // A start after a stop begins at the present again.
    m_anchor = true;
    auto due = Clock::now();
    while (!StopRequested()) {
        if (!m_input && !OpenPass()) {
            // The file went away or became unreadable since (or, named by
            // the user, was never there): nothing to play until it is back.
            ChangeState(SENSOR_STATE_NO_DATA);
            if (WaitUntil(Clock::now() + std::chrono::seconds(1))) return;
            continue;
        }
        NmeaEpoch epoch;
        if (!TakeEpoch(epoch)) {
            if (StopRequested()) return;
            if (!EndPass()) continue;
            WaitForStop();  // nothing to play until the recording is made again
            return;
        }
        const std::int64_t recorded = RecordedSeconds(epoch);
        Anchor(recorded,
               std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                   .count());
        Play(epoch, recorded);
        const double gap = GapToNext(epoch, recorded);
        due += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(gap / m_options.speed));
        // A player that fell far behind (a sink that blocked) does not rush
        // to catch up.
        const auto now = Clock::now();
        if (due < now - std::chrono::seconds(2)) due = now;
        if (WaitUntil(due)) return;
    }
}

ReplaySensorSource::ReplaySensorSource(std::string folder, ReplaySensor::Options options)
    : m_folder(std::move(folder)), m_options(options) {}

std::shared_ptr<ReplaySensorSource> ReplaySensorSource::ForFile(std::string path, ReplaySensor::Options options) {
    auto source = std::make_shared<ReplaySensorSource>(std::string(), options);
    source->m_file = std::move(path);
    return source;
}

std::vector<ComPtr<ISensor>> ReplaySensorSource::Sensors() {
    std::lock_guard lock(m_mutex);
    if (!m_sensor)
        m_sensor = m_file.empty() ? ReplaySensor::CreateForFolder(m_folder, m_options)
                                  : ReplaySensor::CreateForFile(m_file, m_options);
    return {ComPtr<ISensor>(m_sensor.Get())};
}
