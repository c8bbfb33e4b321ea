// The real receivers' recordings (tests/data/receivers/) and gpsd's
// decoding of them, for tests that play a recording into a source and
// compare what comes out with what was sent and with gpsd's fixes.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/sensor_api.h"
#include "report/report_values.h"

namespace recordings {

inline std::string Path(const std::string& name) { return std::string(ZANTROPE_TEST_DATA) + "/receivers/" + name; }

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The receiver's lines of a recording (not its '#' comments), each with CR LF.
inline std::string ReceiverLines(const std::string& recording) {
    std::istringstream in(recording);
    std::string line, out;
    while (std::getline(in, line)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        out += line + "\r\n";
    }
    return out;
}

struct Position {
    double lat, lon;
};
// Milliseconds of the day.
inline long long TimeKey(int h, int m, double s) { return (h * 3600LL + m * 60LL) * 1000LL + std::llround(s * 1000.0); }

// gpsd's fixes (TPV with mode 2 or 3) of a .chk, by time of day.
inline std::map<long long, Position> GpsdFixes(const std::string& chk) {
    static const std::regex time(R"re("time":"[^"]*T(\d\d):(\d\d):(\d\d(?:\.\d+)?))re");
    static const std::regex mode(R"re("mode":(\d))re");
    static const std::regex lat(R"re("lat":(-?[0-9.]+))re");
    static const std::regex lon(R"re("lon":(-?[0-9.]+))re");
    std::map<long long, Position> fixes;
    std::istringstream in(chk);
    std::string line;
    while (std::getline(in, line)) {
        std::smatch t, m, la, lo;
        if (line.rfind("{\"class\":\"TPV\"", 0) != 0 || !std::regex_search(line, t, time) ||
            !std::regex_search(line, m, mode) || std::stoi(m[1]) < 2 || !std::regex_search(line, la, lat) ||
            !std::regex_search(line, lo, lon))
            continue;
        fixes[TimeKey(std::stoi(t[1]), std::stoi(t[2]), std::stod(t[3]))] = {std::stod(la[1]), std::stod(lo[1])};
    }
    return fixes;
}

// The reports' positions by their time of day.
inline std::map<long long, Position> ReportedFixes(const std::vector<ComPtr<ISensorDataReport>>& reports) {
    std::map<long long, Position> fixes;
    for (const ComPtr<ISensorDataReport>& r : reports) {
        SYSTEMTIME ts{};
        r->GetTimestamp(&ts);
        fixes[TimeKey(ts.wHour, ts.wMinute, ts.wSecond + ts.wMilliseconds / 1000.0)] = {
            ReadReportDouble(r.Get(), SENSOR_DATA_TYPE_LATITUDE_DEGREES),
            ReadReportDouble(r.Get(), SENSOR_DATA_TYPE_LONGITUDE_DEGREES)};
    }
    return fixes;
}

// Our fixes are gpsd's: the same times, the same places.
inline void ExpectGpsdsFixes(const std::map<long long, Position>& ours, const std::map<long long, Position>& gpsd) {
    EXPECT_EQ(ours.size(), gpsd.size());
    for (const auto& [key, g] : gpsd) {
        const auto it = ours.find(key);
        ASSERT_NE(it, ours.end()) << key;
        EXPECT_NEAR(it->second.lat, g.lat, 1e-7) << key;
        EXPECT_NEAR(it->second.lon, g.lon, 1e-7) << key;
    }
}

}  // namespace recordings
