// The accuracy figures against gpsd's own profiler: gpsprof -f space fed by
// gpsfake with a recording of a standing receiver. gpsprof logs what gpsd
// sent it (-l); our model takes the same fixes, and its CEP50 and CEP95 are
// compared with the values gpsprof prints.
//
// gpsprof does not measure quite what we do: it sorts the fixes by their
// distance from the centroid in degrees (a degree of longitude counted as
// long as one of latitude), takes the fix at index int(n p) of that order
// (zero-based, so one rank above the nearest rank for an even n p) and
// gives its geodesic distance from the centroid. That method is reproduced
// here independently, and must give gpsprof's values; ours must then lie
// within 1 cm of gpsprof's, or be the difference that the two rank rules
// make.
#include <GeographicLib/Geodesic.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "gpsfake_support.h"
#include "report/accuracy_model.h"
#include "support/gpsd_test_util.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using gpsdtest::Child;
using gpsdtest::FreePort;
using gpsdtest::Gpsfake;
using gpsdtest::Installed;
using gpsdtest::ReadFile;
using gpsdtest::Recording;

struct LatLon {
    double lat, lon;
};

// The TPV reports with a fix in gpsprof's log, in order: the ones it sampled.
std::vector<LatLon> SampledFixes(const std::string& log, std::size_t count) {
    static const std::regex mode(R"re("mode":(\d))re");
    static const std::regex lat(R"re("lat":(-?[0-9.]+))re");
    static const std::regex lon(R"re("lon":(-?[0-9.]+))re");
    std::vector<LatLon> fixes;
    std::size_t start = 0;
    while (start < log.size() && fixes.size() < count) {
        std::size_t end = log.find('\n', start);
        if (end == std::string::npos) end = log.size();
        const std::string line = log.substr(start, end - start);
        start = end + 1;
        if (line.find("\"class\":\"TPV\"") == std::string::npos) continue;
        std::smatch m, la, lo;
        if (!std::regex_search(line, m, mode) || std::stoi(m[1]) < 2) continue;
        if (!std::regex_search(line, la, lat) || !std::regex_search(line, lo, lon)) continue;
        fixes.push_back({std::stod(la[1]), std::stod(lo[1])});
    }
    return fixes;
}

double PrintedValue(const std::string& text, const std::string& name) {
    const std::regex value("\n" + name + "=([0-9.]+)");
    std::smatch m;
    return std::regex_search(text, m, value) ? std::stod(m[1]) : NAN;
}

TEST(GpsprofAccuracy, CepAgreesWithGpsdsProfiler) {
    if (!Installed() || !std::filesystem::exists("/usr/bin/gpsprof")) GTEST_SKIP() << "gpsprof is not installed";
    constexpr std::size_t kSamples = 60;
    for (const char* name : {"skytraq-dgps.log", "ublox-neo-m9n-nmea.log"}) {
        SCOPED_TRACE(name);
        TempDir temp;
        const int port = FreePort();
        ASSERT_GT(port, 0);
        const std::string out = temp.Path() + "/gpsprof.out";
        const std::string log = temp.Path() + "/gpsprof.json";
        // gpsfake plays the recording round (it waits for its first client);
        // gpsprof takes the first kSamples fixes and prints its plot.
        Child fake(Gpsfake(temp.Path(), port, Recording(name), false));
        Child prof;
        bool done = false;
        for (int attempt = 0; attempt < 50 && !done; ++attempt) {
            std::this_thread::sleep_for(200ms);
            prof.Start({"/usr/bin/gpsprof", "--port", std::to_string(port), "-f", "space", "-n",
                        std::to_string(kSamples), "-l", log},
                       out);
            done = prof.Wait(60s) && !ReadFile(out).empty();
        }
        ASSERT_TRUE(done) << "gpsprof gave no plot";
        const std::string printed = ReadFile(out);
        const double gpsprof50 = PrintedValue(printed, "cep");
        const double gpsprof95 = PrintedValue(printed, "cep95");
        ASSERT_TRUE(std::isfinite(gpsprof50) && std::isfinite(gpsprof95)) << printed.substr(0, 400);

        const std::vector<LatLon> fixes = SampledFixes(ReadFile(log), kSamples);
        ASSERT_EQ(fixes.size(), kSamples);

        // gpsprof's method, reproduced.
        double mlat = 0, mlon = 0;
        for (const LatLon& f : fixes) mlat += f.lat, mlon += f.lon;
        mlat /= static_cast<double>(fixes.size());
        mlon /= static_cast<double>(fixes.size());
        std::vector<LatLon> sorted = fixes;
        std::stable_sort(sorted.begin(), sorted.end(), [&](const LatLon& a, const LatLon& b) {
            return std::hypot(a.lat - mlat, a.lon - mlon) < std::hypot(b.lat - mlat, b.lon - mlon);
        });
        const auto theirs = [&](double p) {
            const LatLon& f = sorted[static_cast<std::size_t>(static_cast<double>(sorted.size()) * p)];
            double s = 0;
            GeographicLib::Geodesic::WGS84().Inverse(mlat, mlon, f.lat, f.lon, s);
            return s;
        };
        EXPECT_NEAR(theirs(0.50), gpsprof50, 1e-5);
        EXPECT_NEAR(theirs(0.95), gpsprof95, 1e-5);

        // Ours.
        CAccuracyModel model;
        double t = 0;
        for (const LatLon& f : fixes) model.AddFix(t++, f.lat, f.lon, std::nullopt, true);
        const AccuracyFigures& figures = model.Figures();
        std::printf("%s: CEP50 ours %.4f m, gpsprof %.4f m; CEP95 ours %.4f m, gpsprof %.4f m\n", name, figures.cep50,
                    gpsprof50, figures.cep95, gpsprof95);
        // Our rank rule applied to gpsprof's order, distances as ours: the
        // whole difference when it is more than 1 cm.
        const auto ranked = [&](std::size_t percent) {
            const std::size_t k = (sorted.size() * percent + 99) / 100 - 1;
            double s = 0;
            GeographicLib::Geodesic::WGS84().Inverse(mlat, mlon, sorted[k].lat, sorted[k].lon, s);
            return s;
        };
        for (const auto& [ours, gpsprof, percent] :
             {std::tuple{figures.cep50, gpsprof50, 50}, std::tuple{figures.cep95, gpsprof95, 95}}) {
            SCOPED_TRACE(percent);
            if (std::fabs(ours - gpsprof) <= 0.01) continue;
            // Beyond 1 cm, the rank rule and the order in degrees explain it:
            // by our rank in gpsprof's order the value is within reach of ours.
            const double oursInTheirOrder = ranked(static_cast<std::size_t>(percent));
            EXPECT_LE(std::fabs(oursInTheirOrder - ours), std::fabs(gpsprof - ours)) << "unexplained difference";
        }
    }
}

}  // namespace
