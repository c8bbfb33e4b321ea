#include "sensor/sources/common/position_talkers.h"

#include <algorithm>
#include <array>
#include <utility>

namespace {

constexpr std::int64_t kDayMs = 86400000;

// How far time b is after time a, on a clock of the day (a step over
// midnight is a short one forwards).
std::int64_t Ahead(std::int64_t a, std::int64_t b) { return ((b - a) % kDayMs + kDayMs) % kDayMs; }

}  // namespace

bool IsGnssTalker(std::string_view talker) {
    static constexpr std::array<std::string_view, 9> kGnss = {"GP", "GN", "GL", "GA", "GB", "BD", "GQ", "QZ", "GI"};
    return std::find(kGnss.begin(), kGnss.end(), talker) != kGnss.end();
}

PositionTalkers::PositionTalkers(Clock::time_point start) : m_lastGnssFix(start) {}

PositionTalkers::Talker& PositionTalkers::Find(std::string_view name) {
    for (Talker& t : m_talkers)
        if (t.name == name) return t;
    m_talkers.push_back(Talker{std::string(name)});
    return m_talkers.back();
}

PositionTalkers::Verdict PositionTalkers::Select(Talker& t, std::int64_t time, bool previousIsAnotherReceiver) {
    m_previous = std::exchange(m_current, t.name);
    for (Talker& other : m_talkers) {
        other.pending = false;
        other.otherReceiver = previousIsAnotherReceiver && other.name == m_previous;
    }
    t.lastTime = time;
    return {true, true};
}

void PositionTalkers::Advance(Talker& current, std::int64_t time) {
    if (current.lastTime >= 0 && time != current.lastTime) {
        // Its pace, to know how far ahead its next epoch may be.
        const std::int64_t step = Ahead(current.lastTime, time);
        if (step >= 20 && step <= 5000) current.interval = step;
    }
    current.lastTime = time;
    for (Talker& other : m_talkers) {
        if (!other.pending || &other == &current) continue;
        if (other.lastTime == time) {
            other.pending = false;  // the same receiver's epoch, begun under the other talker
        } else {
            other.pending = false;
            other.otherReceiver = true;  // both go on with times of their own
        }
    }
}

PositionTalkers::Verdict PositionTalkers::Offer(std::string_view name, std::int64_t time, bool fix,
                                                Clock::time_point arrival) {
    Talker& talker = Find(name);
    const bool gnss = IsGnssTalker(name);
    if (fix) {
        talker.hasFix = true;
        talker.lastFix = arrival;
        if (gnss) m_lastGnssFix = arrival;
    }
    const bool gnssSilent = arrival - m_lastGnssFix >= kSilence;
    if (m_current.empty()) {
        if (fix && (gnss || gnssSilent)) return Select(talker, time, false);
        // Before any fix: a GNSS talker's empty positions say there is none.
        talker.lastTime = time;
        return {gnss, false};
    }
    Talker& current = Find(m_current);
    if (&talker == &current) {
        Advance(current, time);
        return {true, false};
    }
    const bool currentGnss = IsGnssTalker(m_current);
    if (gnss != currentGnss) {
        // A GNSS fix takes the place of an instrument at once; an instrument
        // waits until the GNSS talkers have been without a fix long enough.
        if (fix && (gnss || gnssSilent)) return Select(talker, time, false);
        talker.lastTime = time;
        return {};
    }
    // Of one kind: the first is kept while it sends fixes. The one it gave
    // way to is another receiver, not read while the new one sends.
    if (fix && (!current.hasFix || arrival - current.lastFix >= kSilence)) return Select(talker, time, true);
    const std::int64_t previous = talker.lastTime;
    talker.lastTime = time;
    if (!gnss || talker.otherReceiver) return {};
    if (time == current.lastTime) {
        talker.pending = false;
        return {true, false};  // the same epoch of the same receiver
    }
    // It went on to another epoch while the talker in use has sent none
    // since this one's last, and has missed its own next one: the receiver
    // talks under this talker now.
    const std::int64_t ahead = Ahead(current.lastTime, time);
    const std::int64_t nextEpoch = current.interval * 3 / 2;
    if (talker.pending && previous != time && ahead > nextEpoch) return Select(talker, time, false);
    talker.pending = true;
    return {true, false};
}
