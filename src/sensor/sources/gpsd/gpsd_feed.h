// Turns gpsd's lines for one device into a sensor's events: the state of
// the device, one report per fix and the receiver's sentences. Pure logic,
// no socket and no clock of its own: the reader feeds it lines and the time.
//
// One report per fix: the position reports (TPV) of one time are merged, the
// latest sky view (SKY) goes with them. A report without a time or without a
// fix gives no location report. The receiver's sentences are handed out as
// they arrive, every one once and in order, whether or not its epoch has a
// fix; a report carries the sentences of its own epoch as NMEA_SENTENCE for
// display (those with its time, and those without a time that came among
// them), never those of the next epoch that arrived while it was held back.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/sensor_api.h"
#include "sensor/memory_report.h"
#include "sensor/sources/gpsd/gpsd_json.h"

class GpsdFeed {
public:
    using Clock = std::chrono::steady_clock;
    struct Event {
        enum class Kind { Report, State, Gone, Sentences, LogLine } kind = Kind::Report;
        ComPtr<MemoryReport> report;
        SensorState state = SENSOR_STATE_NO_DATA;
        // Sentences: as received, each with its line end; LogLine: a line
        // for the message log.
        std::string text;
    };

    // How long a fix that may still be completed by a later report of the
    // same time is held back at most.
    static constexpr std::chrono::milliseconds kHoldLimit{1000};
    // Sentences kept for the display of the next report at most; beyond it
    // the oldest epochs are dropped (a receiver without a fix for hours).
    // The NMEA log has them all the same: they were streamed on arrival.
    static constexpr std::size_t kMaxPendingSentences = 256 * 1024;

    explicit GpsdFeed(std::string devicePath);
    GpsdFeed(const GpsdFeed&) = delete;
    GpsdFeed& operator=(const GpsdFeed&) = delete;

    // A new connection: nothing held, the device's state unknown.
    void Restart();
    // One line as gpsd sent it, line end included.
    void Line(std::string_view line, Clock::time_point now, std::vector<Event>& out);
    // Hands out a held fix whose time is up.
    void Tick(Clock::time_point now, std::vector<Event>& out);
    // When a held fix falls due, if one is held: the reader need not look
    // before then.
    std::optional<Clock::time_point> NextDue() const;
    // The message-log line for a device whose fixes come without sentences.
    static std::string NoSentencesLine(const std::string& devicePath);
    // Whether gpsd says the device is open (it then sends data regularly).
    bool DeviceActive() const { return m_active; }
    // Messages that were neither JSON gpsd understood nor a sentence.
    std::uint64_t Rejected() const { return m_rejected; }

private:
    void Message(const GpsdMessage& message, std::string_view line, std::vector<Event>& out, Clock::time_point now);
    void Tpv(const GpsdFix& fix, bool modeSet, Clock::time_point now, std::vector<Event>& out);
    void Deliver(std::vector<Event>& out);
    void SetActive(bool active, std::vector<Event>& out);

    void Sentence(std::string_view line, std::vector<Event>& out);
    // The sentences of the epochs not yet handed out with a report, oldest
    // first; time: the epoch's UTC time of day in milliseconds, when one of
    // its sentences carried it.
    struct SentenceGroup {
        std::optional<std::int64_t> time;
        std::string text;
    };
    std::string TakeSentencesUpTo(std::int64_t timeOfDayMs);
    // Whether a device path is the feed's device: any device when the feed
    // has none.
    bool Matches(const std::string& path) const { return m_devicePath.empty() || m_devicePath == path; }

    const std::string m_devicePath;
    std::vector<SentenceGroup> m_groups;
    std::size_t m_groupBytes = 0;
    // This connection has brought sentences: its reports are marked as
    // streamed, and the NMEA log is never synthesised for them.
    bool m_sawSentences = false;
    // The message log has heard that the device's fixes come without
    // sentences (once for the feed's life).
    bool m_toldNoSentences = false;
    GpsdSky m_sky;
    std::optional<GpsdFix> m_pending;
    std::uint64_t m_pendingSet = 0;
    Clock::time_point m_pendingDue{};
    std::optional<std::pair<std::time_t, long>> m_lastDelivered;
    // The position fields this device has sent so far (GpsdPositionBits): a
    // fix lacking one of them may be completed by a later report of the
    // same time.
    std::uint64_t m_usualSet = 0;
    bool m_active = false;
    std::uint64_t m_rejected = 0;
};
