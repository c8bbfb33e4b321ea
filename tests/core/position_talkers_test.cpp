// One talker's positions at a time: a table of streams, each sentence with
// what the choice must make of it.
#include "sensor/sources/common/position_talkers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Clock = PositionTalkers::Clock;

// One sentence offered to the chooser and what must come of it. Steps depend on the ones before
// them in the same stream, so moving or removing one can change what later steps should expect.
struct Step {
    const char* talker;
    std::int64_t timeMs;  // the sentence's time of day
    // False for a sentence that reports having no position. Such a sentence can still be read, but
    // it does not keep its talker in use.
    bool fix;
    double arrival;  // seconds after the stream began
    // Expected Verdict::read: whether this sentence's position is to be taken. It can be true
    // while another talker is current, as for GL beside GP.
    bool read;
    const char* current;  // the talker in use afterwards
    // True only on the step where the talker in use becomes a different one, the first choice
    // included.
    bool changed;
};

// One stream, run from its first step to its last against a chooser of its own; the name appears
// in failure messages.
struct Case {
    const char* name;
    std::vector<Step> steps;
};

// 12:00:00 in the sentences' clock; the arrival times are the stream's own.
constexpr std::int64_t T = 12 * 3600 * 1000;

// The 5 s of silence are counted in arrival time from the last GNSS fix, or from the stream's
// start if there was none. In the third stream the last GN fix arrives at 3.0, so II is refused at
// 7.9 and taken at 8.0, although its own clock runs far from GN's. In the fourth stream GP goes on
// sending without a fix at 1.0 and 5.0; only its fix at 0.0 counts, so II is taken at 5.0. An
// instrument gives way at the next GNSS fix, whereas one GNSS talker replaces another only after
// silence or a recognised change of talker.
const Case kCases[] = {
    {"the GNSS receiver is used and the instrument beside it never",
     {
         {"II", T + 500, true, 0.0, false, "", false},
         {"GP", T, false, 0.2, true, "", false},  // no fix yet: read, it says there is none
         {"GP", T + 1000, true, 1.0, true, "GP", true},
         {"II", T + 1500, true, 1.5, false, "GP", false},
         {"GP", T + 2000, true, 2.0, true, "GP", false},
         {"II", T + 9500, true, 6.5, false, "GP", false},
         {"GP", T + 3000, true, 3.0, true, "GP", false},
     }},
    {"an instrument alone is used once the stream has had no GNSS fix for 5 s",
     {
         {"II", T, true, 0.0, false, "", false},
         {"GP", T, false, 1.0, true, "", false},
         {"II", T + 4900, true, 4.9, false, "", false},
         {"II", T + 5000, true, 5.0, true, "II", true},
         {"IN", T + 5000, true, 5.1, false, "II", false},
         {"II", T + 6000, true, 6.0, true, "II", false},
     }},
    {"the instrument takes over when the receiver falls silent and gives back at its next fix",
     {
         {"GN", T, true, 0.0, true, "GN", true},
         {"II", T + 90000, true, 0.5, false, "GN", false},
         {"GN", T + 3000, true, 3.0, true, "GN", false},
         {"II", T + 97900, true, 7.9, false, "GN", false},
         {"II", T + 98000, true, 8.0, true, "II", true},
         {"II", T + 99000, true, 9.0, true, "II", false},
         {"GN", T + 9000, false, 9.2, false, "II", false},  // without a fix it gives nothing back
         {"GN", T + 10000, true, 10.0, true, "GN", true},
         {"II", T + 100000, true, 10.5, false, "GN", false},
     }},
    {"a receiver without a fix is silent for the rule too",
     {
         {"GP", T, true, 0.0, true, "GP", true},
         {"GP", T + 1000, false, 1.0, true, "GP", false},
         {"II", T + 40000, true, 4.9, false, "GP", false},
         {"GP", T + 5000, false, 5.0, true, "GP", false},
         {"II", T + 41000, true, 5.0, true, "II", true},
         {"GP", T + 6000, false, 6.0, false, "II", false},
     }},
    {"one receiver under three talkers is read whole",
     {
         {"GP", T, true, 0.0, true, "GP", true},
         {"GL", T, true, 0.01, true, "GP", false},
         {"GN", T, true, 0.02, true, "GP", false},
         {"GP", T + 1000, true, 1.0, true, "GP", false},
         {"GL", T + 1000, true, 1.01, true, "GP", false},
         {"GN", T + 1000, true, 1.02, true, "GP", false},
     }},
    {"a receiver whose epochs begin with another talker than the one in use",
     {
         {"GP", T, true, 0.0, true, "GP", true},  // the stream began in the middle of an epoch
         {"GN", T + 1000, true, 1.0, true, "GP", false},
         {"GP", T + 1000, true, 1.01, true, "GP", false},
         {"GN", T + 2000, true, 2.0, true, "GP", false},
         {"GP", T + 2000, true, 2.01, true, "GP", false},
     }},
    {"a second receiver passes within the first epoch, then waits for the first to fall silent",
     {
         {"GP", T, true, 0.0, true, "GP", true},
         {"GN", T + 500, true, 0.5, true, "GP", false},
         {"GP", T + 1000, true, 1.0, true, "GP", false},
         {"GN", T + 1500, true, 1.5, false, "GP", false},
         {"GP", T + 2000, true, 2.0, true, "GP", false},
         {"GN", T + 2500, true, 2.5, false, "GP", false},
         {"GN", T + 6900, true, 6.9, false, "GP", false},
         {"GN", T + 7000, true, 7.0, true, "GN", true},
         {"GP", T + 7000, true, 7.1, false, "GN", false},
     }},
    {"a receiver that goes over to another talker at 10 Hz is followed at once",
     {
         {"GN", T, true, 0.0, true, "GN", true},
         {"GN", T + 100, true, 0.1, true, "GN", false},
         {"GN", T + 200, true, 0.2, true, "GN", false},
         {"GP", T + 300, true, 0.3, true, "GN", false},
         {"GP", T + 300, true, 0.31, true, "GN", false},
         {"GP", T + 400, true, 0.4, true, "GP", true},
         {"GP", T + 500, true, 0.5, true, "GP", false},
     }},
    {"a receiver that goes over to another talker across a gap in its clock",
     {
         {"GP", T, true, 0.0, true, "GP", true},
         {"GP", T + 1000, true, 1.0, true, "GP", false},
         {"GN", T + 600000, true, 2.0, true, "GP", false},
         {"GN", T + 601000, true, 3.0, true, "GN", true},
         {"GN", T + 602000, true, 4.0, true, "GN", false},
     }},
    {"a faster second receiver does not count as the first one's going over",
     {
         {"GP", T, true, 0.0, true, "GP", true},
         {"GN", T + 100, true, 0.1, true, "GP", false},
         {"GN", T + 200, true, 0.2, true, "GP", false},
         {"GN", T + 900, true, 0.9, true, "GP", false},
         {"GP", T + 1000, true, 1.0, true, "GP", false},
         {"GN", T + 1100, true, 1.1, false, "GP", false},
         {"GN", T + 1200, true, 1.2, false, "GP", false},
     }},
    {"times of day wrap at midnight",
     {
         {"GP", 86400000 - 1000, true, 0.0, true, "GP", true},
         {"GN", 0, true, 1.0, true, "GP", false},
         {"GP", 0, true, 1.01, true, "GP", false},
     }},
};

// Plays each stream in order and checks the verdict and the chooser's state after every sentence.
TEST(PositionTalkers, ChoosesOneTalkerAtATime) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // A fixed start instead of the real time: arrivals are computed from the table, so streams
        // of many seconds need no waiting and give the same result on each run.
        const Clock::time_point start{};
        // A new chooser for each stream, since the talker in use and the times seen must not carry
        // over.
        PositionTalkers talkers(start);
        // Empty like Current() before any talker is chosen, so the first change must report an
        // empty Previous().
        std::string previous;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            SCOPED_TRACE(testing::Message() << "step " << i << " " << s.talker);
            // The table's fractional seconds need an explicit cast to the clock's own duration;
            // 0.31 becomes 310 ms after the start.
            const auto arrival =
                start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s.arrival));
            const PositionTalkers::Verdict v = talkers.Offer(s.talker, s.timeMs, s.fix, arrival);
            EXPECT_EQ(v.read, s.read);
            EXPECT_EQ(v.changed, s.changed);
            EXPECT_EQ(talkers.Current(), s.current);
            // Previous() is compared only on a change, where it must name the talker that was in
            // use until this step.
            if (v.changed) {
                EXPECT_EQ(talkers.Previous(), previous);
            }
            // Updated after the checks, so during the next step it still holds the talker from
            // before that step.
            previous = talkers.Current();
        }
    }
}

TEST(PositionTalkers, KnowsTheSatelliteSystemsTalkers) {
    // The talker is printed on failure, as the loop gives no other hint which one it was.
    for (const char* t : {"GP", "GN", "GL", "GA", "GB", "BD", "GQ", "QZ", "GI"}) EXPECT_TRUE(IsGnssTalker(t)) << t;
    // Besides other talkers, this holds the empty text, a single letter and "GPS": the whole text
    // has to match, not just its first two letters.
    for (const char* t : {"II", "IN", "EC", "AI", "HC", "", "G", "GPS"}) EXPECT_FALSE(IsGnssTalker(t)) << t;
}

}  // namespace
