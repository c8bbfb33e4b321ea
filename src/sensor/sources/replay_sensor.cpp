#include "sensor/sources/replay_sensor.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/format.h"

const char kReplaySensorName[] = "NMEAリプレイ";
const char kReplayFileName[] = "replay.nmea";

namespace {

// The replay sensor's id; there is only ever one.
constexpr SENSOR_ID kReplaySensorId = {0x2A7E0001, 0x4E4D, 0x4541, {0x52, 0x45, 0x50, 0x4C, 0x41, 0x59, 0x00, 0x01}};

// A recording read from a file is not taken beyond this size.
constexpr std::size_t kMaxRecordingBytes = 64 * 1024 * 1024;

// The gap between two epochs played at the recording's pace is taken from
// their times, but never less than none or more than this, so a gap in the
// recording does not stall the replay.
constexpr double kMaxGapSeconds = 5.0;

// Each epoch's time in seconds since 1970. An epoch without a date takes the
// last date seen before it (the first one of the recording for those before
// any), moved on a day when its time of day falls far behind.
std::vector<std::int64_t> EpochSeconds(const std::vector<NmeaEpoch>& epochs) {
    std::vector<std::int64_t> out;
    std::int64_t days = 0;
    for (const NmeaEpoch& e : epochs)
        if (e.date) {
            days = DaysFromCivil(e.date->year, e.date->month, e.date->day);
            break;
        }
    for (const NmeaEpoch& e : epochs) {
        const std::int64_t timeOfDay = e.time ? e.time->hour * 3600 + e.time->minute * 60 + e.time->second : 0;
        std::int64_t s;
        if (e.date) {
            days = DaysFromCivil(e.date->year, e.date->month, e.date->day);
            s = days * 86400 + timeOfDay;
        } else {
            s = days * 86400 + timeOfDay;
            if (!out.empty() && s < out.back() - 43200) {
                ++days;
                s += 86400;
            }
        }
        out.push_back(s);
    }
    return out;
}

// The sentence with its time (and date) fields set to the shifted ones. The
// fractional digits of the time are kept as they were.
std::string ShiftSentence(const std::string& text, std::int64_t seconds) {
    const std::optional<NmeaSentence> s = ParseNmeaSentence(text);
    if (!s || s->talker.empty()) return text;
    std::size_t timeField;
    std::optional<std::size_t> dateField;
    if (s->type == "GGA" || s->type == "GNS") {
        timeField = 0;
    } else if (s->type == "RMC") {
        timeField = 0;
        dateField = 8;
    } else if (s->type == "GLL") {
        timeField = 4;
    } else {
        return text;
    }
    std::vector<std::string> fields = s->fields;
    if (timeField >= fields.size() || fields[timeField].size() < 6) return text;
    const std::int64_t days = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
    const std::int64_t timeOfDay = seconds - days * 86400;
    const NmeaDate date = CivilFromDays(days);
    fields[timeField] = Format("%02d%02d%02d", static_cast<int>(timeOfDay / 3600),
                               static_cast<int>(timeOfDay / 60 % 60), static_cast<int>(timeOfDay % 60)) +
                        fields[timeField].substr(6);
    if (dateField && *dateField < fields.size() && !fields[*dateField].empty())
        fields[*dateField] = Format("%02d%02d%02d", date.day, date.month, date.year % 100);
    std::string body = s->talker + s->type;
    for (const std::string& f : fields) {
        body += ',';
        body += f;
    }
    return WithNmeaChecksum(body);
}

}  // namespace

ComPtr<ReplaySensor> ReplaySensor::Create(std::string_view recording, Options options) {
    if (!std::isfinite(options.speed) || options.speed <= 0.0) options.speed = 1.0;
    std::vector<NmeaEpoch> epochs = ParseNmeaEpochs(recording);
    std::vector<std::int64_t> seconds = EpochSeconds(epochs);
    return ComPtr<ReplaySensor>::Attach(new ReplaySensor(std::move(epochs), std::move(seconds), options));
}

ReplaySensor::ReplaySensor(std::vector<NmeaEpoch> epochs, std::vector<std::int64_t> seconds, Options options)
    : ThreadedSensor(kReplaySensorName, kReplaySensorId, epochs.empty() ? SENSOR_STATE_NO_DATA : SENSOR_STATE_READY,
                     NmeaSupportedFields(epochs)),
      m_epochs(std::move(epochs)),
      m_seconds(std::move(seconds)),
      m_options(options) {}

ReplaySensor::~ReplaySensor() { StopThread(); }

ComPtr<MemoryReport> ReplaySensor::MakeReport(std::size_t index, std::int64_t offset) const {
    const NmeaEpoch& original = m_epochs[index];
    if (!m_options.shiftToNow) return BuildNmeaReport(original, NmeaEpochTimestamp(original));

    const std::int64_t seconds = m_seconds[index] + offset;
    NmeaEpoch shifted = original;
    const std::int64_t days = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
    const std::int64_t timeOfDay = seconds - days * 86400;
    shifted.date = CivilFromDays(days);
    NmeaTime time = original.time.value_or(NmeaTime{});
    time.hour = static_cast<int>(timeOfDay / 3600);
    time.minute = static_cast<int>(timeOfDay / 60 % 60);
    time.second = static_cast<int>(timeOfDay % 60);
    shifted.time = time;
    for (std::string& sentence : shifted.sentences) sentence = ShiftSentence(sentence, seconds);
    return BuildNmeaReport(shifted, NmeaEpochTimestamp(shifted));
}

void ReplaySensor::Run() {
    if (m_epochs.empty()) {
        WaitForStop();
        return;
    }
    auto due = Clock::now();
    while (!StopRequested()) {
        if (!m_passStarted) {
            // Each pass starts at the present, and after the last epoch of
            // the pass before.
            const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                         std::chrono::system_clock::now().time_since_epoch())
                                         .count();
            m_offset = m_options.shiftToNow ? now - m_seconds.front() : 0;
            if (m_options.shiftToNow && m_lastDelivered != INT64_MIN)
                m_offset = std::max(m_offset, m_lastDelivered + 1 - m_seconds.front());
            m_passStarted = true;
        }
        const std::size_t index = m_next;
        const ComPtr<MemoryReport> report = MakeReport(index, m_offset);
        m_lastDelivered = m_seconds[index] + m_offset;
        DeliverReport(report.Get());
        m_delivered.fetch_add(1);

        double gap = 1.0;
        if (index + 1 < m_epochs.size()) {
            gap = std::clamp(static_cast<double>(m_seconds[index + 1] - m_seconds[index]) +
                                 (m_epochs[index + 1].time.value_or(NmeaTime{}).millisecond -
                                  m_epochs[index].time.value_or(NmeaTime{}).millisecond) /
                                     1000.0,
                             0.0, kMaxGapSeconds);
            m_next = index + 1;
        } else {
            m_next = 0;
            m_passStarted = false;
            m_passes.fetch_add(1);
        }
        due += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(gap / m_options.speed));
        // A player that fell far behind (a sink that blocked) does not rush
        // to catch up.
        const auto now = Clock::now();
        if (due < now - std::chrono::seconds(2)) due = now;
        if (WaitUntil(due)) return;
    }
}

std::string LoadReplayRecording(const std::string& folder) {
    const std::string path = folder + kReplayFileName;
    std::error_code ec;
    if (std::filesystem::is_regular_file(path, ec)) {
        std::ifstream in(path, std::ios::binary);
        std::string text;
        char buffer[64 * 1024];
        while (in && text.size() < kMaxRecordingBytes) {
            in.read(buffer, sizeof buffer);
            if (in.gcount() <= 0) break;
            text.append(buffer, static_cast<std::size_t>(in.gcount()));
        }
        if (!in.bad()) return text;
    }
    return std::string(BuiltinReplayRecording());
}

ReplaySensorSource::ReplaySensorSource(std::string folder, ReplaySensor::Options options)
    : m_folder(std::move(folder)), m_options(options) {}

std::vector<ComPtr<ISensor>> ReplaySensorSource::Sensors() {
    std::lock_guard lock(m_mutex);
    if (!m_sensor) m_sensor = ReplaySensor::Create(LoadReplayRecording(m_folder), m_options);
    return {ComPtr<ISensor>(m_sensor.Get())};
}
