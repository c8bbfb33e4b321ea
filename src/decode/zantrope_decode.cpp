// zantrope-decode: reads NMEA 0183 from a file or standard input through the
// same parser and epoch logic as the program's sensors, and prints one
// gpsd-style JSON object per report: a TPV for every epoch and a SKY for
// every epoch that listed satellites.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/format.h"
#include "sensor/sources/nmea_parser.h"

namespace {

constexpr double kMetresPerSecondPerKnot = 1852.0 / 3600.0;

const char kUsage[] =
    "Usage: zantrope-decode [FILE]\n"
    "Reads NMEA 0183 sentences from FILE (or standard input when FILE is\n"
    "missing or \"-\") and prints one JSON object per line, as gpsd does\n"
    "(see gpsd_json(5)):\n"
    "  TPV  one per epoch (the sentences of one fix time): time (ISO 8601 UTC\n"
    "       as recorded), mode (1 no fix, 2 2D, 3 3D), and with a fix lat, lon,\n"
    "       alt (metres above sea level), speed (m/s), track (degrees true)\n"
    "  SKY  for epochs that list satellites: hdop, pdop, vdop and satellites\n"
    "       with PRN (gpsd numbering, unique across systems), el, az, ss, used\n"
    "Lines that are not valid sentences are skipped; their count is printed\n"
    "to standard error at the end. Exit status: 0, or 2 when the input cannot\n"
    "be read.\n"
    "Options: -h, --help  show this text\n";

void Number(std::string& out, const char* key, double v, const char* format) {
    if (!std::isfinite(v)) return;
    AppendFormat(out, ",\"%s\":", key);
    AppendFormat(out, format, v);
}

void PrintEpoch(const NmeaEpoch& e) {
    const bool fix = NmeaFixIsValid(e);
    std::string tpv = "{\"class\":\"TPV\"";
    const std::optional<NmeaDate> date = e.date ? e.date : e.lastKnownDate;
    if (date && e.time)
        AppendFormat(tpv, ",\"time\":\"%04d-%02d-%02dT%02d:%02d:%02d.%03dZ\"", date->year, date->month, date->day,
                     e.time->hour, e.time->minute, e.time->second, e.time->millisecond);
    int mode = 1;
    if (fix) mode = (e.altitudeSeaLevel || (e.fixType && *e.fixType == 3)) && !(e.fixType && *e.fixType == 2) ? 3 : 2;
    AppendFormat(tpv, ",\"mode\":%d", mode);
    if (fix) {
        Number(tpv, "lat", *e.latitude, "%.9f");
        Number(tpv, "lon", *e.longitude, "%.9f");
        if (e.altitudeSeaLevel && mode == 3) Number(tpv, "alt", *e.altitudeSeaLevel, "%.3f");
        if (e.speedKnots) Number(tpv, "speed", *e.speedKnots * kMetresPerSecondPerKnot, "%.3f");
        if (e.trueHeading) Number(tpv, "track", *e.trueHeading, "%.4f");
    }
    tpv += "}\n";
    std::fputs(tpv.c_str(), stdout);

    if (!e.inView) return;
    std::string sky = "{\"class\":\"SKY\"";
    if (date && e.time)
        AppendFormat(sky, ",\"time\":\"%04d-%02d-%02dT%02d:%02d:%02d.%03dZ\"", date->year, date->month, date->day,
                     e.time->hour, e.time->minute, e.time->second, e.time->millisecond);
    if (e.hdop) Number(sky, "hdop", *e.hdop, "%.2f");
    if (e.pdop) Number(sky, "pdop", *e.pdop, "%.2f");
    if (e.vdop) Number(sky, "vdop", *e.vdop, "%.2f");
    sky += ",\"satellites\":[";
    bool first = true;
    for (const NmeaSatellite& s : *e.inView) {
        const bool used = e.usedPrns && std::find(e.usedPrns->begin(), e.usedPrns->end(), s.prn) != e.usedPrns->end();
        AppendFormat(sky, "%s{\"PRN\":%d,\"el\":%.1f,\"az\":%.1f,\"ss\":%.1f,\"used\":%s}", first ? "" : ",",
                     static_cast<int>(s.prn), s.elevation, s.azimuth, s.snr, used ? "true" : "false");
        first = false;
    }
    sky += "]}\n";
    std::fputs(sky.c_str(), stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const char* path = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (path || (arg.size() > 1 && arg[0] == '-')) {
            std::fputs(kUsage, stderr);
            return 2;
        }
        path = argv[i];
    }
    FILE* in = stdin;
    if (path && std::string_view(path) != "-") {
        in = std::fopen(path, "rb");
        if (!in) {
            std::fprintf(stderr, "zantrope-decode: %s: %s\n", path, std::strerror(errno));
            return 2;
        }
    }
    NmeaEpochParser parser;
    std::vector<NmeaEpoch> epochs;
    char buffer[64 * 1024];
    for (;;) {
        const std::size_t n = std::fread(buffer, 1, sizeof buffer, in);
        if (n == 0) break;
        parser.Push(std::string_view(buffer, n), epochs);
        for (const NmeaEpoch& e : epochs) PrintEpoch(e);
        epochs.clear();
    }
    const bool failed = std::ferror(in) != 0;
    if (in != stdin) std::fclose(in);
    parser.Finish(epochs);
    for (const NmeaEpoch& e : epochs) PrintEpoch(e);
    std::fprintf(stderr, "zantrope-decode: %zu sentences, %zu rejected\n", parser.AcceptedSentences(),
                 parser.RejectedLines());
    if (failed) {
        std::fprintf(stderr, "zantrope-decode: read error\n");
        return 2;
    }
    return 0;
}
