// A boat's stream - a GNSS receiver, an instrument relaying a position from
// elsewhere, AIS - read as a live stream: the fixes are the receiver's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sensor/sources/common/live_nmea_sensor.h"
#include "sensor/sources/common/nmea_parser.h"

namespace {

using Clock = NmeaEpochParser::Clock;

std::vector<std::string> FixtureLines() {
    std::ifstream in(std::string(ZANTROPE_TEST_DATA) + "/mixed_talkers.nmea", std::ios::binary);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// The instrument's place is 44.5 N; the receiver's 44.07 N.
bool IsInstruments(const NmeaEpoch& e) { return std::fabs(*e.latitude - 44.5) < 1e-6; }

struct Played {
    std::vector<NmeaEpoch> epochs;
    std::size_t otherTalker = 0;
};

// Feeds the lines one at a time as a live stream whose clock moves on a
// second with every instrument's GGA (it sends once a second throughout).
Played Play(const std::vector<std::string>& lines) {
    Clock::time_point now{};
    NmeaEpochParser parser;
    parser.SelectPositionTalkers([&now] { return now; });
    Played p;
    auto take = [&](std::vector<NmeaEpoch>& closed) {
        for (NmeaEpoch& e : closed) p.epochs.push_back(std::move(e));
        closed.clear();
    };
    std::vector<NmeaEpoch> closed;
    for (const std::string& line : lines) {
        if (StartsWith(line, "$IIGGA")) now += std::chrono::seconds(1);
        parser.Push(line + "\r\n", closed);
        take(closed);
    }
    parser.Finish(closed);
    take(closed);
    p.otherTalker = parser.Skipped(NmeaSkip::OtherTalker);
    return p;
}

std::vector<NmeaEpoch> Fixes(const std::vector<NmeaEpoch>& epochs) {
    std::vector<NmeaEpoch> out;
    for (const NmeaEpoch& e : epochs)
        if (NmeaFixIsValid(e)) out.push_back(e);
    return out;
}

TEST(MixedTalkers, EveryPositionIsTheReceiversAndTheSame) {
    const std::vector<std::string> lines = FixtureLines();
    ASSERT_GT(lines.size(), 400u);

    // Read as one talker's stream, the instrument's positions would be fixes too.
    std::string whole;
    for (const std::string& l : lines) whole += l + "\r\n";
    const std::vector<NmeaEpoch> unselected = Fixes(ParseNmeaEpochs(whole));
    ASSERT_TRUE(std::any_of(unselected.begin(), unselected.end(), IsInstruments));

    // The receiver's own sentences alone.
    std::string receiver;
    for (const std::string& l : lines)
        if (!StartsWith(l, "$II") && !StartsWith(l, "!AI") && !StartsWith(l, "MUX")) receiver += l + "\r\n";
    const std::vector<NmeaEpoch> expected = Fixes(ParseNmeaEpochs(receiver));
    ASSERT_EQ(expected.size(), 30u);

    const Played played = Play(lines);
    const std::vector<NmeaEpoch> fixes = Fixes(played.epochs);
    ASSERT_EQ(fixes.size(), expected.size());
    for (std::size_t i = 0; i < fixes.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(fixes[i].time == expected[i].time);
        EXPECT_EQ(*fixes[i].latitude, *expected[i].latitude);
        EXPECT_EQ(*fixes[i].longitude, *expected[i].longitude);
        EXPECT_EQ(fixes[i].speedKnots, expected[i].speedKnots);
        EXPECT_EQ(fixes[i].altitudeSeaLevel, expected[i].altitudeSeaLevel);
    }
    // The instrument's two sentences a second are kept, unread.
    EXPECT_EQ(played.otherTalker, 60u);
    // One talker chosen, told once.
    std::vector<std::string> told;
    for (const NmeaEpoch& e : played.epochs)
        if (e.talkerChange) told.push_back(PositionTalkerLine(*e.talkerChange));
    EXPECT_EQ(told, std::vector<std::string>{"位置の送信元: GP\r\n"});
    // The two lines that are no sentence are counted by the epochs after them.
    EXPECT_EQ(played.epochs.front().rejectedLines, 0u);
    EXPECT_EQ(played.epochs.back().rejectedLines, 2u);
}

// Lines that are no sentence: told when their count grows, at most once a
// minute, with the count so far.
TEST(MixedTalkers, LinesThatAreNoSentenceAreToldWithTheirCount) {
    const struct {
        std::size_t total;
        int second;
        const char* line;  // null: none
    } steps[] = {
        {0, 0, nullptr},
        {2, 1, "NMEAセンテンスでない行（計2行）を読み捨てました\r\n"},
        {2, 2, nullptr},
        {5, 30, nullptr},
        {5, 61, "NMEAセンテンスでない行（計5行）を読み捨てました\r\n"},
        {5, 200, nullptr},
        {1, 201, nullptr},  // a new stream counts from 0
        {3, 262, "NMEAセンテンスでない行（計3行）を読み捨てました\r\n"},
    };
    RejectedLinesNotice notice;
    for (const auto& s : steps) {
        SCOPED_TRACE(s.second);
        const auto line =
            notice.Line(s.total, RejectedLinesNotice::Clock::time_point{} + std::chrono::seconds(s.second));
        EXPECT_EQ(line.has_value(), s.line != nullptr);
        if (line && s.line) {
            EXPECT_EQ(*line, s.line);
        }
    }
}

TEST(MixedTalkers, TheInstrumentStandsInWhileTheReceiverIsSilent) {
    // The receiver sends nothing for ten seconds (its epochs 8 to 17).
    std::vector<std::string> lines;
    int epoch = -1;
    for (const std::string& l : FixtureLines()) {
        if (StartsWith(l, "$GPGGA")) ++epoch;
        const bool receivers = !StartsWith(l, "$II") && !StartsWith(l, "!AI") && !StartsWith(l, "MUX");
        if (receivers && epoch >= 8 && epoch <= 17) continue;
        lines.push_back(l);
    }
    const Played played = Play(lines);

    std::vector<std::string> told;
    for (const NmeaEpoch& e : played.epochs)
        if (e.talkerChange) told.push_back(PositionTalkerLine(*e.talkerChange));
    EXPECT_EQ(told, (std::vector<std::string>{"位置の送信元: GP\r\n", "位置の送信元: II（GPから切り替え）\r\n",
                                              "位置の送信元: GP（IIから切り替え）\r\n"}));

    // GP's fixes, then the instrument's once GP has been silent for 5 of its
    // 10 s, then GP's again from its first fix on; never one mixed into the
    // other.
    std::size_t receiverFixes = 0, instrumentFixes = 0;
    bool back = false;
    for (std::size_t i = 0; i < played.epochs.size(); ++i) {
        const NmeaEpoch& e = played.epochs[i];
        if (!NmeaFixIsValid(e)) continue;
        if (IsInstruments(e)) {
            ++instrumentFixes;
            EXPECT_FALSE(back) << i;
        } else {
            ++receiverFixes;
            if (instrumentFixes > 0) back = true;
        }
    }
    EXPECT_EQ(receiverFixes, 20u);
    // The instrument's seconds from 5 s after GP's last fix (which arrived
    // in the stream's second 7) to GP's return in second 18.
    EXPECT_GE(instrumentFixes, 5u);
    EXPECT_LE(instrumentFixes, 7u);
    EXPECT_TRUE(back);
}

}  // namespace
