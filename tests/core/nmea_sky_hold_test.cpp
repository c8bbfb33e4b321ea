// The satellites a report of an NMEA epoch shows between the receiver's
// satellite reports, and epochs whose sentences arrive in pieces.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "nmea/checksum.h"
#include "report/report_values.h"
#include "report/sky_model.h"
#include "sensor/sources/common/nmea_parser.h"

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string RecordingPath(const std::string& name) { return std::string(ZANTROPE_TEST_DATA) + "/receivers/" + name; }

std::string Line(const std::string& body) { return WithNmeaChecksum(body) + "\r\n"; }

// hhmmss.ss of 12:00:00 plus the given seconds (never below 11:00).
std::string TimeField(double seconds) {
    const long centis = 12 * 360000L + static_cast<long>(seconds * 100.0 + (seconds < 0 ? -0.5 : 0.5));
    char text[64];
    std::snprintf(text, sizeof text, "%02ld%02ld%02ld.%02ld", centis / 360000, centis / 6000 % 60, centis / 100 % 60,
                  centis % 100);
    return text;
}

std::string Gga(double seconds) {
    return Line("$GPGGA," + TimeField(seconds) + ",3540.0,N,13946.0,E,1,08,1.0,10.0,M,,M,,");
}

// GPS in two parts (five satellites) and its first part alone (four).
const std::string kGps1 = Line("$GPGSV,2,1,05,02,62,040,44,05,48,120,42,07,33,200,39,09,71,300,46");
const std::string kGps2 = Line("$GPGSV,2,2,05,13,25,080,");
const std::string kGps = kGps1 + kGps2;
// Another GPS sky: three satellites in one part.
const std::string kGpsOther = Line("$GPGSV,1,1,03,11,20,100,30,12,30,110,31,14,40,120,32");
// GLONASS: two satellites.
const std::string kGlonass = Line("$GLGSV,1,1,02,65,52,070,40,71,35,140,");
// A whole set that says no satellite is in view.
const std::string kGpsNone = Line("$GPGSV,1,1,00");

struct Epoch {
    double seconds;
    std::string gsv;
};

// The satellites in view of each epoch's report; -1 for none.
std::vector<int> Shown(const std::vector<Epoch>& epochs) {
    std::string text;
    for (const Epoch& e : epochs) text += Gga(e.seconds) + e.gsv;
    std::vector<int> shown;
    for (const NmeaEpoch& e : ParseNmeaEpochs(text)) {
        const ComPtr<MemoryReport> r = BuildNmeaReport(e, NmeaEpochTimestamp(e));
        shown.push_back(r->Has(SENSOR_DATA_TYPE_SATELLITES_IN_VIEW)
                            ? ReadReportInt(r.Get(), SENSOR_DATA_TYPE_SATELLITES_IN_VIEW)
                            : -1);
    }
    return shown;
}

TEST(NmeaSkyHold, TheLastWholeSetsStayUntilNewerOnesAreWholeOrTenSecondsPass) {
    const struct {
        const char* name;
        std::vector<Epoch> epochs;
        std::vector<int> shown;
    } cases[] = {
        {"a whole set every epoch", {{0, kGps}, {1, kGps}, {2, kGps}}, {5, 5, 5}},
        {"GSV every third epoch", {{0, kGps}, {1, ""}, {2, ""}, {3, kGps}, {4, ""}, {5, ""}}, {5, 5, 5, 5, 5, 5}},
        {"a set cut in the middle keeps the whole one", {{0, kGps}, {1, kGps1}, {2, ""}}, {5, 5, 5}},
        {"a cut set with nothing whole before shows its part", {{0, kGps1}, {1, ""}}, {4, -1}},
        {"a newer whole set replaces", {{0, kGps}, {1, kGpsOther}, {2, ""}}, {5, 3, 3}},
        {"a whole set of no satellites replaces", {{0, kGps}, {1, kGpsNone}}, {5, 0}},
        {"each talker keeps its own", {{0, kGps + kGlonass}, {1, kGlonass}, {2, kGps1}}, {7, 7, 7}},
        {"10 s without a whole set lets go", {{0, kGps}, {5, ""}, {10, ""}}, {5, 5, -1}},
        {"9.9 s does not", {{0, kGps}, {9.9, ""}}, {5, 5}},
        {"a talker without a whole set for 10 s goes alone",
         {{0, kGps + kGlonass}, {5, kGlonass}, {10, kGlonass}},
         {7, 7, 2}},
        {"a step back in time (a replay starting over) lets go", {{0, kGps}, {-5, ""}}, {5, -1}},
    };
    for (const auto& c : cases) EXPECT_EQ(Shown(c.epochs), c.shown) << c.name;
}

TEST(NmeaSkyHold, TheEpochKeepsItsOwnSatellitesApart) {
    // The decoder prints what each epoch's own GSV said; only the report
    // shows the held sky.
    const std::vector<NmeaEpoch> epochs = ParseNmeaEpochs(Gga(0) + kGps + Gga(1) + kGps1 + Gga(2));
    ASSERT_EQ(epochs.size(), 3u);
    ASSERT_TRUE(epochs[1].inView);
    EXPECT_EQ(epochs[1].inView->size(), 4u);
    EXPECT_FALSE(epochs[2].inView);
    ASSERT_TRUE(epochs[2].skyView);
    EXPECT_EQ(epochs[2].skyView->size(), 5u);
}

// Parses a recording as the serial source does when the receiver pauses
// after every k-th line: a pause closes the epoch gathered so far.
std::vector<NmeaEpoch> ParseWithPauses(const std::string& text, std::size_t k) {
    NmeaEpochParser parser;
    std::vector<NmeaEpoch> epochs;
    std::istringstream in(text);
    std::string line;
    for (std::size_t n = 1; std::getline(in, line); ++n) {
        parser.Push(line + "\n", epochs);
        if (k > 0 && n % k == 0)
            if (auto e = parser.CloseGathered()) epochs.push_back(std::move(*e));
    }
    parser.Finish(epochs);
    return epochs;
}

TEST(NmeaSkyHold, SkyTraqSendingItsSatellitesEveryThirdSecondNeverShowsNone) {
    // The receiver sends GSV every third second the whole recording long.
    const std::string text = ReadFile(RecordingPath("skytraq-dgps.log"));
    ASSERT_FALSE(text.empty());
    for (std::size_t pauseEvery : {0, 1, 4}) {
        CSkyModel sky;
        std::size_t fixes = 0, sinceWhole = 0;
        bool whole = false;
        for (const NmeaEpoch& e : ParseWithPauses(text, pauseEvery)) {
            if (!NmeaFixIsValid(e)) continue;
            ++fixes;
            const ComPtr<MemoryReport> r = BuildNmeaReport(e, NmeaEpochTimestamp(e));
            sky.Update(r.Get(), static_cast<double>(fixes));
            whole = whole || (e.inView && e.inView->size() == 16);
            if (!whole) continue;
            ++sinceWhole;
            // The view and the detail text's count agree, and neither is 0.
            EXPECT_EQ(sky.Snapshot().satellites.size(), 16u) << "pause every " << pauseEvery << ", fix " << fixes;
            EXPECT_EQ(ReadReportInt(r.Get(), SENSOR_DATA_TYPE_SATELLITES_IN_VIEW), 16);
        }
        EXPECT_GT(sinceWhole, 90u) << pauseEvery;
    }
}

TEST(NmeaPieces, AnEpochArrivingInPiecesNeverShowsAsAPiece) {
    // A u-blox receiver sends RMC and VTG before GGA (the altitude, the fix
    // quality), then GSA and GSV of five systems (43 satellites). A pause
    // in the middle of that burst used to hand out the piece before it as an
    // epoch of its own: a 2D fix without quality, or four satellites.
    const std::string text = ReadFile(RecordingPath("ublox-neo-m9n-nmea.log"));
    ASSERT_FALSE(text.empty());
    for (std::size_t pauseEvery : {2, 3, 5, 7, 11}) {
        CSkyModel sky;
        std::vector<FixKind> kinds;
        std::size_t reports = 0;
        bool whole = false;
        for (const NmeaEpoch& e : ParseWithPauses(text, pauseEvery)) {
            if (!NmeaFixIsValid(e)) continue;
            const ComPtr<MemoryReport> r = BuildNmeaReport(e, NmeaEpochTimestamp(e));
            sky.Update(r.Get(), static_cast<double>(++reports));
            if (kinds.empty() || kinds.back() != sky.Snapshot().fix) kinds.push_back(sky.Snapshot().fix);
            whole = whole || sky.Snapshot().satellites.size() == 43;
            if (whole) {
                EXPECT_EQ(sky.Snapshot().satellites.size(), 43u) << "pause every " << pauseEvery;
            }
        }
        EXPECT_EQ(kinds, std::vector<FixKind>{FixKind::Dgps}) << "pause every " << pauseEvery;
        EXPECT_TRUE(whole) << pauseEvery;
    }
}

TEST(NmeaPieces, ThePauseOfAReceiverInTheMiddleOfItsBurstDoesNotEndTheEpoch) {
    // Epochs of RMC, GGA and a two-part GSV; the receiver's usual sentences
    // are learnt from the epochs that ended.
    auto rmc = [](double s) { return Line("$GPRMC," + TimeField(s) + ",A,3540.0,N,13946.0,E,0.0,0.0,010124,,,A"); };
    NmeaEpochParser parser;
    std::vector<NmeaEpoch> epochs;
    for (int s = 0; s < 4; ++s) {
        parser.Push(rmc(s) + Gga(s) + kGps, epochs);
        if (auto e = parser.CloseGathered()) epochs.push_back(std::move(*e));
    }
    epochs.clear();
    // A pause after the RMC: the GGA is still to come.
    parser.Push(rmc(4), epochs);
    EXPECT_FALSE(parser.CloseGathered());
    // A pause in the middle of the GSV set.
    parser.Push(Gga(4) + kGps1, epochs);
    EXPECT_FALSE(parser.CloseGathered());
    parser.Push(kGps2, epochs);
    std::optional<NmeaEpoch> e = parser.CloseGathered();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->sentences.size(), 4u);
    EXPECT_TRUE(e->altitudeSeaLevel);

    // A long pause closes what there is; the rest, of the same time, is
    // taken up with it: the next report is the whole epoch, with only the
    // sentences not handed out yet.
    parser.Push(rmc(5), epochs);
    EXPECT_FALSE(parser.CloseGathered());
    e = parser.CloseGathered(true);
    ASSERT_TRUE(e);
    EXPECT_FALSE(e->altitudeSeaLevel);
    parser.Push(Gga(5) + kGps, epochs);
    e = parser.CloseGathered();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->sentences.size(), 3u);
    EXPECT_TRUE(e->altitudeSeaLevel && e->gpsStatus && e->fixQuality);
    ASSERT_TRUE(e->inView);
    EXPECT_EQ(e->inView->size(), 5u);
    EXPECT_TRUE(epochs.empty());
    // The next epoch begins afresh.
    parser.Push(rmc(6) + Gga(6), epochs);
    parser.Finish(epochs);
    ASSERT_EQ(epochs.size(), 1u);
    EXPECT_EQ(epochs[0].time->second, 6);
    EXPECT_FALSE(epochs[0].inView);
}

}  // namespace
