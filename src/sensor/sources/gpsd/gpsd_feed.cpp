#include "sensor/sources/gpsd/gpsd_feed.h"

#include <algorithm>

#include "sensor/sensor_callback.h"

namespace {

double SecondsOf(const GpsdFix& fix) {
    return static_cast<double>(fix.seconds) + static_cast<double>(fix.nanoseconds) * 1e-9;
}

}  // namespace

GpsdFeed::GpsdFeed(std::string devicePath) : m_devicePath(std::move(devicePath)) {}

void GpsdFeed::Restart() {
    m_skyFilling.reset();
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
    if (IsGpsdSentence(line)) {
        // With a device named in the watch, gpsd sends that device's sentences only.
        if (!m_active) SetActive(true, out);
        Sentence(line, out);
    } else {
        Message(DecodeGpsdMessage(line), line, out, now);
    }
    Tick(now, out);
}

void GpsdFeed::Message(const GpsdMessage& message, std::string_view line, std::vector<Event>& out,
                       Clock::time_point now) {
    using Kind = GpsdMessage::Kind;
    const bool ours = message.devicePath.empty() || Matches(message.devicePath);
    // Any report but another SKY with satellites ends the filling of a view.
    if (!(message.kind == Kind::Sky && !message.sky.satellites.empty())) SkyWhole();
    switch (message.kind) {
    case Kind::Unreadable:
        // libgps reads the time of "activated" only: the closing notice of a
        // device ("activated":0) leaves every set bit clear. Its class tag,
        // which gpsd always writes first, tells it apart.
        if (line.rfind("{\"class\":\"DEVICE\",", 0) == 0 && Matches(message.devicePath))
            SetActive(false, out);
        else
            ++m_rejected;
        break;
    case Kind::Devices: {
        bool listed = false;
        bool open = false;
        for (const GpsdMessage::Listed& dev : message.devices) {
            if (!Matches(dev.path)) continue;
            listed = true;
            open = open || dev.open;
        }
        // Listed means known to gpsd, not necessarily open: an open one
        // (another client is reading it) sends data from now on; else data
        // will tell.
        if (!listed)
            SetActive(false, out);
        else if (open)
            SetActive(true, out);
        break;
    }
    case Kind::Device:
        if (Matches(message.devicePath)) SetActive(message.open, out);
        break;
    case Kind::Sky:
        if (ours) Sky(message.sky);
        break;
    case Kind::Fix:
        if (ours) {
            if (!m_active) SetActive(true, out);
            Tpv(message.fix, message.modeSet, now, out);
        }
        break;
    case Kind::Other: break;
    }
}

void GpsdFeed::Sky(const GpsdSky& sky) {
    if (sky.satellites.empty()) {
        m_sky.seen = true;
        m_sky.hdop = sky.hdop;
        m_sky.pdop = sky.pdop;
        m_sky.vdop = sky.vdop;
        return;
    }
    // Adds to the view being filled: the same satellites first, then more.
    const bool adds =
        m_skyFilling && sky.satellites.size() > m_skyFilling->satellites.size() &&
        std::equal(m_skyFilling->satellites.begin(), m_skyFilling->satellites.end(), sky.satellites.begin(),
                   [](const GpsdSatellite& a, const GpsdSatellite& b) { return a.prn == b.prn; });
    if (!adds) SkyWhole();
    m_skyFilling = sky;
}

void GpsdFeed::SkyWhole() {
    if (!m_skyFilling) return;
    m_sky = std::move(*m_skyFilling);
    m_skyFilling.reset();
    m_skySeconds = m_lastFixSeconds;
}

void GpsdFeed::Tpv(const GpsdFix& fix, bool modeSet, Clock::time_point now, std::vector<Event>& out) {
    if (fix.seconds > 0) m_lastFixSeconds = SecondsOf(fix);
    if (fix.mode < 2) {
        if (modeSet && fix.mode == 1) {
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
        m_usualSet |= GpsdPositionBits(fix);
        return;
    }
    if (m_pending) {
        MergeGpsdFix(*m_pending, fix);
    } else {
        m_pending = fix;
        m_pendingDue = now + kHoldLimit;
    }
    m_pendingSet = GpsdPositionBits(*m_pending);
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

std::optional<GpsdFeed::Clock::time_point> GpsdFeed::NextDue() const {
    if (!m_pending) return std::nullopt;
    return m_pendingDue;
}

void GpsdFeed::Deliver(std::vector<Event>& out) {
    if (!m_pending) return;
    m_usualSet |= m_pendingSet;
    // The view goes with fixes for kSkyHoldSeconds of their time (a step
    // back lets go of it too); one whole before any fix counts from the first.
    if (m_skySeconds == 0.0) m_skySeconds = SecondsOf(*m_pending);
    const double age = SecondsOf(*m_pending) - m_skySeconds;
    if (age < 0.0 || age >= kSkyHoldSeconds) m_sky.satellites.clear();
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

std::string GpsdFeed::NoSentencesLine(const std::string& devicePath) {
    return "gpsd: " + devicePath + "（NMEAセンテンスなし: NMEAログは測位から作成します）\r\n";
}
