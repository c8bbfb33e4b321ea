// A location sensor that plays an NMEA recording: the program's built-in
// trip, or a file "replay.nmea" beside the executable when there is one. It
// lets the program be used and shown without a receiver.
//
// While a sink is set, a thread of the sensor's own plays one epoch after
// the other at the recording's pace (scaled by the speed option) and starts
// again at the end. A file is read in pieces as it is played, never whole,
// so a recording of any size opens at once and takes little memory.
//
// Every epoch's sentences go to the sink as played, for the NMEA log
// (SENSOR_EVENT_NMEA_SENTENCES); only epochs with a fix (NmeaFixIsValid)
// become reports; while the recording has none the state is NO_DATA, with
// one READY again. A file the user named takes its fixes from one talker at
// a time (PositionTalkers, at the recording's own pace), as a live stream.
//
// Time. Time stamps, and the times and dates inside every sentence that
// carries them, are shifted by whole seconds (checksums redone) so that the
// replay plays at the present: each pass, and each start after a stop,
// begins at the present time (never before the last time delivered), and
// where the recording's own clock jumps (forwards more than a few seconds,
// or backwards: a receiver clock set late, a week rollover) playing carries
// on one second after the last epoch instead of following it. The message
// log then shows the present time, the NMEA log is named after the present
// and its sentences agree with each other and with the report time stamps.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "sensor/sensor_manager.h"
#include "sensor/sources/common/nmea_parser.h"
#include "sensor/sources/common/threaded_sensor.h"

extern const char kReplaySensorName[];
extern const char kReplayFileName[];

// What the sensor's listed name adds for a replay.nmea it cannot use as it
// is (each also ends up as the name's line in the message log).
enum class ReplayFileState {
    None,        // no replay.nmea: the built-in recording, plain name
    Usable,      // played
    NoFix,       // a file without any usable fix: plays nothing
    NotAFile,    // a FIFO, device, folder...: the built-in recording instead
    Unreadable,  // cannot be opened: the built-in recording instead
};

// The sensor's listed name for a state of its file.
std::string ReplaySensorName(ReplayFileState state);
// The hint in that name (what is wrong with replay.nmea); empty when none.
std::string ReplaySensorHint(ReplayFileState state);

// The listed name of the replay of a recording the user named
// (ReplaySensor::CreateForFile): "NMEAリプレイ: " and the file's name.
std::string ReplayFileSensorName(const std::string& path);
// What keeps that recording from being played (None: the file is missing;
// error: the system's reason it cannot be read); empty when nothing does.
std::string ReplayFileHint(ReplayFileState state, int error = 0);

class ReplaySensor final : public ThreadedSensor {
public:
    struct Options {
        // Recording seconds played per second; above 1 for tests.
        double speed = 1.0;
        // Shift time stamps and sentences to the present (see above).
        bool shiftToNow = true;
    };

    // Plays a recording held in memory.
    static ComPtr<ReplaySensor> Create(std::string_view recording, Options options);
    static ComPtr<ReplaySensor> Create(std::string_view recording) { return Create(recording, Options{}); }
    // Plays the file replay.nmea in the folder (which ends in '/') when it
    // is a regular file that can be read, else the built-in recording; the
    // name says which (ReplayFileState). Reads no more than the first
    // kReplayProbeBytes before it returns.
    static ComPtr<ReplaySensor> CreateForFolder(const std::string& folder, Options options);
    // Plays a recording the user named (an absolute path), by the same rules,
    // under a name of its own (ReplayFileSensorName). A file that cannot be
    // played is listed with the reason in its name, never replaced by the
    // built-in recording; should it appear later, it is played then.
    static ComPtr<ReplaySensor> CreateForFile(const std::string& path, Options options);
    // The file played; empty for a recording in memory.
    const std::string& FilePath() const { return m_path; }

    // Epochs with a fix in the recording (in its first kReplayProbeBytes for
    // a file).
    std::size_t EpochCount() const { return m_usableEpochs; }
    ReplayFileState FileState() const { return m_fileState; }
    std::uint64_t DeliveredReports() const { return m_delivered.load(); }
    std::uint64_t CompletedPasses() const { return m_passes.load(); }

private:
    struct Input;
    // named: the recording is a file the user named (CreateForFile).
    ReplaySensor(std::shared_ptr<const std::string> text, std::string path, ReplayFileState fileState,
                 std::size_t usableEpochs, std::vector<PROPERTYKEY> fields, Options options, bool named = false,
                 int error = 0);
    ~ReplaySensor() override;

    void Run() override;
    const char* ThreadName() const override { return "replay-sensor"; }
    // The next epoch of the pass (the one held, if any); false at its end.
    bool TakeEpoch(NmeaEpoch& epoch);
    // Ends a pass; true when the whole recording had nothing to play.
    bool EndPass();
    // Sets the shift of the epoch's time to the present (see Time); now is
    // seconds since 1970.
    void Anchor(std::int64_t recordedSeconds, std::int64_t now);
    // Hands the sink the epoch's sentences, and its report when it is a fix.
    void Play(const NmeaEpoch& epoch, std::int64_t recordedSeconds);
    // Reads the next epoch ahead; the seconds to wait before it.
    double GapToNext(const NmeaEpoch& epoch, std::int64_t recordedSeconds);
    // The next epoch read from the recording; false at its end.
    bool NextEpoch(NmeaEpoch& epoch);
    bool OpenPass();
    // The epoch as played: times and dates moved to the present (see Time).
    NmeaEpoch Played(const NmeaEpoch& epoch, std::int64_t recordedSeconds) const;
    std::int64_t RecordedSeconds(const NmeaEpoch& epoch) const;

    // The recording: text in memory, or a file path.
    const std::shared_ptr<const std::string> m_text;
    const std::string m_path;
    const ReplayFileState m_fileState;
    const bool m_named;
    const std::size_t m_usableEpochs;
    const Options m_options;

    // Used by the playing thread only (one at a time).
    std::unique_ptr<Input> m_input;
    std::unique_ptr<NmeaEpochParser> m_parser;
    std::deque<NmeaEpoch> m_queue;
    bool m_inputDone = true;
    bool m_hasHeld = false;
    NmeaEpoch m_held;  // the epoch read ahead to know the gap to it
    std::uint64_t m_epochsThisPass = 0;
    std::uint64_t m_fixesThisPass = 0;
    std::uint64_t m_fixesEver = 0;
    bool m_anchor = true;
    std::int64_t m_offset = 0;
    std::int64_t m_lastShifted = INT64_MIN;
    std::int64_t m_lastRecorded = INT64_MIN;
    std::string m_positionTalker;  // the talker whose fixes are played (a named file)

    std::atomic<std::uint64_t> m_delivered{0};
    std::atomic<std::uint64_t> m_passes{0};
};

// How much of a file is read when the sensor is made, to learn its fields.
constexpr std::size_t kReplayProbeBytes = 1024 * 1024;

// The recording compiled into the program.
std::string_view BuiltinReplayRecording();

// Offers one replay sensor, made on first use from the folder's recording.
class ReplaySensorSource final : public ISensorSource {
public:
    explicit ReplaySensorSource(std::string folder, ReplaySensor::Options options = {});
    // The replay of a recording the user named (CreateForFile).
    static std::shared_ptr<ReplaySensorSource> ForFile(std::string path, ReplaySensor::Options options = {});
    std::vector<ComPtr<ISensor>> Sensors() override;

private:
    const std::string m_folder;
    std::string m_file;
    const ReplaySensor::Options m_options;
    std::mutex m_mutex;
    ComPtr<ReplaySensor> m_sensor;
};
