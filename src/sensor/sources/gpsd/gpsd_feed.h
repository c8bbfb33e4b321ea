// Turns gpsd's lines for one device into a sensor's events: the state of
// the device, one report per fix and the receiver's sentences. Pure logic,
// no socket and no clock of its own: the reader feeds it lines and the time.
//
// One report per fix: the position reports (TPV) of one time are merged, the
// last whole sky view (SKY) goes with them. gpsd sends a receiver's sky as it
// fills: a SKY with more satellites after each system's GSV set, and SKY
// reports of dilutions alone in between. SKY reports with satellites that
// follow one another, each adding to the one before, are one view, whole
// once another report follows; a SKY without satellites renews only the
// dilutions. A view is shown for kSkyHold of the fixes' time at most. A report without a time or without a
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
    // How long a whole sky view goes with the fixes, in their time.
    static constexpr double kSkyHoldSeconds = 10.0;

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
    // A SKY that may still be one of several filling the view.
    void Sky(const GpsdSky& sky);
    // The view being filled is whole.
    void SkyWhole();
    GpsdSky m_sky;  // the last whole view's satellites, the latest dilutions
    std::optional<GpsdSky> m_skyFilling;
    // The fix time (UTC seconds) at which the view became whole; 0 when no
    // fix had come.
    double m_skySeconds = 0.0;
    double m_lastFixSeconds = 0.0;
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
