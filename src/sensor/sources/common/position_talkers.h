// Which talker of a stream the positions are taken from. A boat's stream
// carries its GNSS receiver's sentences beside an instrument's ($IIRMC, a
// position relayed from elsewhere) and perhaps a second receiver's; taking
// every talker's position makes the fix jump between them. So one talker is
// used at a time, chosen by the times the sentences arrive (never their own
// UTC, which an instrument may have from anywhere):
//
//   - A GNSS talker (GP, GN, GL, GA, GB, BD, GQ, QZ, GI) is used whenever
//     one sends fixes. The first with a fix is kept while it sends them; a
//     GNSS talker takes its place only once it has sent no fix for
//     kSilence.
//   - Any other talker (an instrument's II, IN, ...) is used only once no
//     GNSS talker has sent a fix for kSilence, counted from the start of
//     the stream too; a GNSS talker's fix takes the place back at once.
//
// One receiver often sends its epoch under several talkers: a GPGGA and a
// GLGGA beside a GNRMC, all of one time. A GNSS talker whose sentences
// carry the time of the talker in use belongs to the same receiver and is
// read with it. One of another time is read as well until the talker in use
// says more: when that one then sends the same time, both are one receiver
// (its epochs begin with the other talker); when it sends another time, the
// other talker is a second receiver and is not read any more (until the
// first falls silent). When instead the other talker goes on to a further
// epoch while the talker in use has missed its own next one (more than one
// and a half of its intervals), the receiver has gone over to the other
// talker (a receiver set to another talker) and it is used from then on. A
// second receiver can thus pass what it sends within one epoch of the
// talker in use before it is known as one, once, at the start.
//
// Only sentences that carry a position (GGA, RMC, GNS, GLL) are weighed;
// the caller reads every other sentence (satellites, dilutions) of every
// talker as before.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <deque>

// Whether the talker is a satellite navigation system's.
bool IsGnssTalker(std::string_view talker);

class PositionTalkers {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr Clock::duration kSilence = std::chrono::seconds(5);

    // start: when the stream began.
    explicit PositionTalkers(Clock::time_point start);

    struct Verdict {
        bool read = false;     // take the sentence's values
        bool changed = false;  // the talker in use changed with it
    };
    // A sentence carrying a position: its talker, its time of day in
    // milliseconds, whether it marks a fix on its own, and when it arrived.
    Verdict Offer(std::string_view talker, std::int64_t timeOfDayMs, bool fix, Clock::time_point arrival);

    // The talker in use (empty before the first); the one before it.
    const std::string& Current() const { return m_current; }
    const std::string& Previous() const { return m_previous; }

private:
    struct Talker {
        std::string name;
        std::int64_t lastTime = -1;  // time of day of its last position, ms
        std::int64_t interval = 1000;
        bool hasFix = false;
        Clock::time_point lastFix{};
        // Read ahead of the talker in use, waiting for it to say whether
        // this is the same receiver (see above).
        bool pending = false;
        bool otherReceiver = false;
    };
    Talker& Find(std::string_view name);
    Verdict Select(Talker& t, std::int64_t time, bool previousIsAnotherReceiver);
    // The talker in use sent a position of this time.
    void Advance(Talker& current, std::int64_t time);

    std::deque<Talker> m_talkers;  // references stay valid as it grows
    std::string m_current;
    std::string m_previous;
    Clock::time_point m_lastGnssFix;
};
