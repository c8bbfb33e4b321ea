// The parser against gpsd's decoding of recordings of real receivers: the
// fixes it delivers, position for position, and the satellites it lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/recordings.h"
#include "sensor/sources/common/nmea_parser.h"

namespace {

using recordings::Position;
using recordings::ReadFile;
using recordings::TimeKey;
const auto RecordingPath = recordings::Path;

// gpsd's TPV reports by time of day: those with a fix (mode 2 or 3 and a
// position), and the times of those without.
void GpsdReports(const std::string& chk, std::map<long long, Position>& fixes, std::set<long long>& noFix) {
    static const std::regex time(R"re("time":"[^"]*T(\d\d):(\d\d):(\d\d(?:\.\d+)?))re");
    static const std::regex mode(R"re("mode":(\d))re");
    static const std::regex lat(R"re("lat":(-?[0-9.]+))re");
    static const std::regex lon(R"re("lon":(-?[0-9.]+))re");
    std::size_t start = 0;
    while (start < chk.size()) {
        std::size_t end = chk.find('\n', start);
        if (end == std::string::npos) end = chk.size();
        const std::string line = chk.substr(start, end - start);
        start = end + 1;
        if (line.rfind("{\"class\":\"TPV\"", 0) != 0) continue;
        std::smatch t, m, la, lo;
        if (!std::regex_search(line, t, time) || !std::regex_search(line, m, mode)) continue;
        const long long key = TimeKey(std::stoi(t[1]), std::stoi(t[2]), std::stod(t[3]));
        if (std::stoi(m[1]) >= 2 && std::regex_search(line, la, lat) && std::regex_search(line, lo, lon))
            fixes[key] = {std::stod(la[1]), std::stod(lo[1])};
        else
            noFix.insert(key);
    }
}

struct Case {
    const char* name;
    // Our fixes that gpsd never reported at all (it had no TPV of that time),
    // with the reason in the comment.
    std::size_t unreportedByGpsd;
    const char* what;
};

const Case kCases[] = {
    {"GPSmap-76S.log", 0, "simulator mode (GGA quality 8, RMC V): no fix at all"},
    {"ac12.log", 0, "ZDA dates, ordinary GPS"},
    {"beidou-bd.log", 1, "leading blank, BD talker; the last epoch ends the file before gpsd's cycle end"},
    {"ericsson-gru04.log", 0, "positions from GNS and GLL only"},
    {"furuno_gl_ga.log", 0, "GLONASS and Galileo"},
    {"garmin15x.log", 0, "ordinary GPS"},
    {"gpsdf.log", 0, "GPGSA and GNGSA listing the same satellites"},
    {"hemi.log", 0, "GGA quality 1 with 0 satellites is no fix"},
    {"humminbird-M37.log", 2, "GLL-only epochs, IN talker; time runs backwards, where gpsd drops two epochs"},
    {"isync.log", 1, "two sentences spliced on one line; last epoch at end of file"},
    {"magellan-ec10.log", 0, "long stretches of empty RMC"},
    {"meinberg-gps164.log", 0, "RMC only, many with status V"},
    {"mtk-3301.log", 1, "empty epochs and a clock jump 1980 -> 2008; last epoch at end of file"},
    {"nmea-rtk.log", 0, "RTK qualities 4 and 5"},
    {"quectelLC79D.log", 0, "proprietary sentences over 120 characters, six systems"},
    {"saab-r4.log", 0, "GGA with 13 fields"},
    {"sirfstarv-nmea.log", 0, "one GGA per system"},
    {"skytraq-dgps.log", 0, "DGPS"},
    {"st-teseo-liv4f.log", 0, "every line starts with $$"},
    {"ublox-8.log", 0, "binary junk before a sentence"},
    {"ublox-neo-m9n-nmea.log", 0, "NMEA 4.10 system ids"},
    {"ublox-zed-f9p-nmea.log", 0, "NMEA 4.11 dual band"},
};

TEST(ReceiverRecordings, FixesAgreeWithGpsd) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.name) + ": " + c.what);
        std::map<long long, Position> gpsd;
        std::set<long long> gpsdNoFix;
        GpsdReports(ReadFile(RecordingPath(std::string(c.name) + ".chk")), gpsd, gpsdNoFix);

        std::map<long long, Position> ours;
        for (const NmeaEpoch& e : ParseNmeaEpochs(ReadFile(RecordingPath(c.name)))) {
            if (!NmeaFixIsValid(e)) continue;
            const NmeaTime& t = *e.time;
            ours[TimeKey(t.hour, t.minute, t.second + t.millisecond / 1000.0)] = {*e.latitude, *e.longitude};
        }

        std::size_t equal = 0, lost = 0;
        for (const auto& [key, g] : gpsd) {
            const auto it = ours.find(key);
            if (it == ours.end()) {
                ++lost;
                continue;
            }
            EXPECT_NEAR(it->second.lat, g.lat, 1e-7) << key;
            EXPECT_NEAR(it->second.lon, g.lon, 1e-7) << key;
            ++equal;
        }
        EXPECT_EQ(lost, 0u);
        std::size_t unreported = 0;
        for (const auto& [key, p] : ours) {
            if (gpsd.count(key)) continue;
            // Never a position where gpsd reported no fix.
            EXPECT_FALSE(gpsdNoFix.count(key)) << "position where gpsd has no fix at " << key;
            ++unreported;
        }
        EXPECT_EQ(unreported, c.unreportedByGpsd);
    }
}

TEST(ReceiverRecordings, SatellitesAreUniqueMergedAndCountedOnce) {
    struct Sky {
        const char* name;
        std::size_t inView, withSnr, used;
        std::int32_t usedCount;
        const char* what;
    } cases[] = {
        // PRNs that collide across GPS, Galileo and BeiDou get ids of their own.
        {"ublox-neo-m9n-nmea.log", 43, 29, 25, 25, "NMEA 4.10 system ids"},
        // Two signal sets per satellite: merged, the stronger signal kept.
        {"ublox-zed-f9p-nmea.log", 41, 23, 20, 20, "dual band"},
        // GPGGA and GLGGA: the used count is that of both systems.
        {"sirfstarv-nmea.log", 22, 18, 16, 16, "one GGA per system"},
        // GPGSA and GNGSA list the same satellites: counted once. Its GGA
        // counts 15, more than the GSA sentences list, and is kept.
        {"gpsdf.log", 18, 14, 14, 15, "the same satellites in two GSA"},
        // BeiDou in BDGSV and BDGSA, by 1-63 and by 201-263 (214): the used
        // ones are those gpsd marks, 402-404 and 414.
        {"beidou-bd.log", 32, 17, 5, 5, "BeiDou 1-63 under the BD talker"},
        {"skytraq-dgps.log", 16, 12, 9, 9, "BeiDou 214 under the BD talker"},
    };
    for (const Sky& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<NmeaEpoch> epochs = ParseNmeaEpochs(ReadFile(RecordingPath(c.name)));
        const auto last = std::find_if(epochs.rbegin(), epochs.rend(), [](const NmeaEpoch& e) { return e.inView; });
        ASSERT_NE(last, epochs.rend());
        const std::vector<NmeaSatellite>& sats = *last->inView;
        std::set<std::int32_t> ids;
        std::size_t withSnr = 0;
        for (const NmeaSatellite& s : sats) {
            ids.insert(s.prn);
            if (s.snr > 0.0) ++withSnr;
            const bool known = (s.prn >= 1 && s.prn <= 96) || (s.prn >= 120 && s.prn <= 158) ||
                               (s.prn >= 193 && s.prn <= 202) || (s.prn >= 301 && s.prn <= 336) ||
                               (s.prn >= 401 && s.prn <= 463);
            EXPECT_TRUE(known) << s.prn;
        }
        EXPECT_EQ(ids.size(), sats.size());
        EXPECT_EQ(sats.size(), c.inView);
        EXPECT_EQ(withSnr, c.withSnr);
        ASSERT_TRUE(last->usedPrns);
        const std::set<std::int32_t> used(last->usedPrns->begin(), last->usedPrns->end());
        EXPECT_EQ(used.size(), last->usedPrns->size());
        EXPECT_EQ(used.size(), c.used);
        EXPECT_EQ(last->satellitesUsed, c.usedCount);
        // Every satellite used is one in view, under the same number.
        for (std::int32_t id : used) EXPECT_TRUE(ids.count(id)) << id;
    }
}

}  // namespace
