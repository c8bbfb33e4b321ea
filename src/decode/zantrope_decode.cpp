// zantrope-decode: reads NMEA 0183 from a file or standard input through the
// same parser and epoch logic as the program's sensors, and prints one
// gpsd-style JSON object per report: a TPV for every epoch and a SKY for
// every epoch that listed satellites. At the end it says on standard error
// how many sentences it decoded and, by reason, how many lines it did not.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/format.h"
#include "platform/module_path.h"
#include "platform/version_strings.h"
#include "sensor/sources/common/nmea_parser.h"

namespace {

// A knot is 1852 m an hour, so 10 knots come out as 5.144 m/s.
constexpr double kMetresPerSecondPerKnot = 1852.0 / 3600.0;

const char kUsage[] =
    "Usage: zantrope-decode [FILE]\n"
    "Reads NMEA 0183 sentences from FILE (or standard input when FILE is\n"
    "missing or \"-\") and prints one JSON object per line, as gpsd does\n"
    "(see gpsd_json(5)):\n"
    "  TPV  one per epoch (the sentences of one fix time): time (ISO 8601 UTC\n"
    "       as recorded), mode (1 no fix, 2 2D, 3 3D), and with a fix lat, lon,\n"
    "       status (2 DGPS, 3 RTK fixed, 4 RTK float, 5 dead reckoning),\n"
    "       alt and altMSL (metres above sea level), altHAE (above the\n"
    "       ellipsoid), geoidSep, speed (m/s), track (degrees true), magvar\n"
    "       (degrees, west negative), dgpsAge (s), dgpsSta\n"
    "  SKY  for epochs that list satellites: hdop, pdop, vdop and satellites\n"
    "       with PRN (gpsd numbering, unique across systems), gnssid, svid,\n"
    "       el, az, ss, used; el, az and ss only where the receiver sent them\n"
    "Only values the receiver sent are printed; nothing is estimated.\n"
    "At the end, standard error says how many sentences were decoded and how\n"
    "many lines were not, by reason: comment (a line starting with \"#\"),\n"
    "checksum (missing or wrong), unknown type (a sentence this decoder does\n"
    "not read, kept by the program as text), too few fields, no time (a fix\n"
    "sentence before the receiver knows the time), bad address, not ASCII,\n"
    "too long, no sentence (other bytes).\n"
    "Exit status: 0, or 2 when the input cannot be read.\n"
    "Options: -h, --help     show this text\n"
    "         -v, --version  show the version\n";

// Lines starting with "#" (after blanks) are comments of a recording, not
// what the receiver sent: they are counted and left out, up to the line's
// end (CR or LF), "$" and all.
class CommentFilter {
public:
    // Appends to out what is not comment.
    void Push(std::string_view bytes, std::string& out) {
        // The state lives in the members, not in this loop, so a comment cut in two by the end of
        // one buffer is still left out when the next Push brings its rest.
        for (char c : bytes) {
            const bool lineEnd = c == '\r' || c == '\n';
            if (m_inComment) {
                if (!lineEnd) continue;
                // The line end that closes a comment is not skipped: it falls through, marks a new
                // line start and goes to out. So "  #x" and a line feed before "$" leave two
                // blanks, the line feed and "$", and the next sentence still begins on its own
                // line.
                m_inComment = false;
            } else if (m_atLineStart && c == '#') {
                // Reached only while nothing but blanks has been seen on the line; a "#" after
                // other text is passed on like any byte.
                m_inComment = true;
                ++m_comments;
                continue;
            }
            if (lineEnd)
                m_atLineStart = true;
            else if (c != ' ' && c != '\t')
                m_atLineStart = false;
            out += c;
        }
    }
    std::size_t Comments() const { return m_comments; }

private:
    // True from the start, so a "#" as the very first byte of the input opens a comment.
    bool m_atLineStart = true;
    bool m_inComment = false;
    std::size_t m_comments = 0;
};

// The reasons in the order printed, with their words.
struct SkipName {
    NmeaSkip why;
    const char* name;
};
// Needs one entry for each reason: the size comes from kNmeaSkipCount, so a missing entry would
// compile but leave a null name for Summary to print.
constexpr std::array<SkipName, kNmeaSkipCount> kSkipNames = {{
    {NmeaSkip::Checksum, "checksum"},
    {NmeaSkip::UnknownType, "unknown type"},
    {NmeaSkip::FewFields, "too few fields"},
    {NmeaSkip::NoTime, "no time"},
    {NmeaSkip::Address, "bad address"},
    {NmeaSkip::Characters, "not ASCII"},
    {NmeaSkip::Overlong, "too long"},
    {NmeaSkip::Junk, "no sentence"},
    {NmeaSkip::OtherTalker, "other talker"},
}};

// "N sentences decoded, M lines not decoded (a comment, b checksum, ...)":
// only the reasons that occurred.
std::string Summary(const NmeaEpochParser& parser, std::size_t comments) {
    // Reasons from kFirstKeptSkip on belong to sentences the parser also counts as accepted. The
    // loop runs to the end of the enum, so such reasons have to stay together after the others.
    std::size_t kept = 0;
    for (std::size_t i = static_cast<std::size_t>(kFirstKeptSkip); i < kNmeaSkipCount; ++i)
        kept += parser.Skipped(static_cast<NmeaSkip>(i));
    // With 10 accepted of which 3 were kept only as text, 2 rejected and 1 comment, the result is
    // 7 decoded and 6 not decoded. The counts are unsigned, so kept must not exceed the accepted
    // count.
    const std::size_t decoded = parser.AcceptedSentences() - kept;
    const std::size_t notDecoded = comments + kept + parser.RejectedLines();
    std::string out = Format("zantrope-decode: %zu sentences decoded, %zu lines not decoded", decoded, notDecoded);
    std::string reasons;
    auto add = [&reasons](std::size_t n, const char* name) {
        // Returning on zero before the separator is added keeps stray commas out, as in "1
        // comment, 2 checksum".
        if (n == 0) return;
        if (!reasons.empty()) reasons += ", ";
        AppendFormat(reasons, "%zu %s", n, name);
    };
    add(comments, "comment");
    for (const SkipName& s : kSkipNames) add(parser.Skipped(s.why), s.name);
    if (!reasons.empty()) out += " (" + reasons + ")";
    return out + "\n";
}

// Writes a comma before the key, so the object must already hold a member. A NaN or an infinity is
// dropped with its key, since JSON has no way to write either. The format must take exactly one
// double.
void Number(std::string& out, const char* key, double v, const char* format) {
    if (!std::isfinite(v)) return;
    AppendFormat(out, ",\"%s\":", key);
    AppendFormat(out, format, v);
}

// An empty optional leaves the key out. A plain double picks the other overload, so the call here
// does not come back to itself.
void Number(std::string& out, const char* key, const std::optional<double>& v, const char* format) {
    if (v) Number(out, key, *v, format);
}

// gpsd's TPV status for a GGA quality: 1 (a plain fix) is left out, as gpsd
// does; 0 when there is nothing to print.
int GpsdStatus(const std::optional<std::int32_t>& quality) {
    if (!quality) return 0;
    switch (*quality) {
    case 2: return 2;  // DGPS
    case 4: return 3;  // RTK fixed
    case 5: return 4;  // RTK float
    case 6: return 5;  // dead reckoning
    // Zero also covers qualities without a case here, so PrintEpoch can use the result itself as
    // its test for printing the key.
    default: return 0;
    }
}

// gpsd's system id and number within the system for a unique PRN.
struct SystemNumber {
    int gnssid, svid;
};
// The ranges do not overlap, so their order does not matter. PRN 70 gives system 6, number 6, and
// 301 gives system 2, number 1; the first two ranges keep the PRN as the number. A PRN in a gap,
// such as 64 or 97, gives nothing, and AppendSatellite then leaves out both keys.
std::optional<SystemNumber> SystemOf(std::int32_t prn) {
    if (prn >= 1 && prn <= 63) return SystemNumber{0, prn};           // GPS
    if (prn >= 120 && prn <= 158) return SystemNumber{1, prn};        // SBAS
    if (prn >= 65 && prn <= 96) return SystemNumber{6, prn - 64};     // GLONASS
    if (prn >= 193 && prn <= 202) return SystemNumber{5, prn - 192};  // QZSS
    if (prn >= 301 && prn <= 336) return SystemNumber{2, prn - 300};  // Galileo
    if (prn >= 401 && prn <= 463) return SystemNumber{3, prn - 400};  // BeiDou
    return std::nullopt;
}

void AppendTime(std::string& out, const std::optional<NmeaDate>& date, const NmeaEpoch& e) {
    // Needs the day and the time of day together; with either missing, no time key is written at
    // all. The zero padding gives the fixed-width ISO form, as in 07:08:09.050Z.
    if (date && e.time)
        AppendFormat(out, ",\"time\":\"%04d-%02d-%02dT%02d:%02d:%02d.%03dZ\"", date->year, date->month, date->day,
                     e.time->hour, e.time->minute, e.time->second, e.time->millisecond);
}

void AppendSatellite(std::string& out, const NmeaSatellite& s, bool used) {
    // PRN is written without a condition and comes first, so the commas that Number puts in front
    // of later keys are always right.
    AppendFormat(out, "{\"PRN\":%d", static_cast<int>(s.prn));
    if (const auto system = SystemOf(s.prn))
        AppendFormat(out, ",\"gnssid\":%d,\"svid\":%d", system->gnssid, system->svid);
    Number(out, "el", s.elevation, "%.1f");
    Number(out, "az", s.azimuth, "%.1f");
    Number(out, "ss", s.snr, "%.1f");
    AppendFormat(out, ",\"used\":%s}", used ? "true" : "false");
}

// Writes the TPV line even without a fix, then the SKY line if the epoch has a satellite list.
// Each object is built whole in a string before it is written.
void PrintEpoch(const NmeaEpoch& e) {
    const bool fix = NmeaFixIsValid(e);
    std::string tpv = "{\"class\":\"TPV\"";
    // The epoch's own date wins; the last known one fills in for an epoch whose sentences carried
    // none.
    const std::optional<NmeaDate> date = e.date ? e.date : e.lastKnownDate;
    AppendTime(tpv, date, e);
    int mode = 1;
    // An altitude or a fix type of 3 makes it 3D, but a fix type of 2 overrules both. An altitude
    // with no fix type gives 3, an altitude with type 2 gives 2, and type 3 without an altitude
    // still gives 3.
    if (fix) mode = (e.altitudeSeaLevel || (e.fixType && *e.fixType == 3)) && !(e.fixType && *e.fixType == 2) ? 3 : 2;
    AppendFormat(tpv, ",\"mode\":%d", mode);
    if (fix) {
        // Latitude and longitude are read without a check of their own, so NmeaFixIsValid must not
        // accept an epoch that lacks either.
        Number(tpv, "lat", *e.latitude, "%.9f");
        Number(tpv, "lon", *e.longitude, "%.9f");
        if (const int status = GpsdStatus(e.fixQuality)) AppendFormat(tpv, ",\"status\":%d", status);
        // An altitude that came with a 2D fix is held back. The height above the ellipsoid is the
        // sum of the two values: 35.2 m above the sea with a separation of 39.5 m gives 74.7 m.
        if (e.altitudeSeaLevel && mode == 3) {
            Number(tpv, "alt", *e.altitudeSeaLevel, "%.3f");
            Number(tpv, "altMSL", *e.altitudeSeaLevel, "%.3f");
            if (e.geoidalSeparation) Number(tpv, "altHAE", *e.altitudeSeaLevel + *e.geoidalSeparation, "%.3f");
        }
        Number(tpv, "geoidSep", e.geoidalSeparation, "%.3f");
        if (e.speedKnots) Number(tpv, "speed", *e.speedKnots * kMetresPerSecondPerKnot, "%.3f");
        Number(tpv, "track", e.trueHeading, "%.4f");
        Number(tpv, "magvar", e.magneticVariation, "%.1f");
        Number(tpv, "dgpsAge", e.dgpsAge, "%.1f");
        if (e.stationId) AppendFormat(tpv, ",\"dgpsSta\":%d", static_cast<int>(*e.stationId));
    }
    tpv += "}\n";
    std::fputs(tpv.c_str(), stdout);

    // Tests whether a list was sent, not whether it has entries: an empty list still prints a SKY
    // with an empty array.
    if (!e.inView) return;
    std::string sky = "{\"class\":\"SKY\"";
    AppendTime(sky, date, e);
    Number(sky, "hdop", e.hdop, "%.2f");
    Number(sky, "pdop", e.pdop, "%.2f");
    Number(sky, "vdop", e.vdop, "%.2f");
    sky += ",\"satellites\":[";
    bool first = true;
    for (const NmeaSatellite& s : *e.inView) {
        // Without a list of used PRNs every satellite is printed as not used.
        const bool used = e.usedPrns && std::find(e.usedPrns->begin(), e.usedPrns->end(), s.prn) != e.usedPrns->end();
        if (!first) sky += ",";
        AppendSatellite(sky, s, used);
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
        if (arg == "-v" || arg == "--version") {
            std::printf("%s\n", VersionLine(GetModuleFileName()).c_str());
            return 0;
        }
        // A lone "-" is one character long and so passes as a path, meaning standard input. Longer
        // words starting with "-" and a second path end here.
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
    // The parser and the filter are made once, outside the loop, because sentences and comments
    // can run across the end of a buffer.
    NmeaEpochParser parser;
    CommentFilter comments;
    std::vector<NmeaEpoch> epochs;
    char buffer[64 * 1024];
    std::string receiverBytes;
    for (;;) {
        const std::size_t n = std::fread(buffer, 1, sizeof buffer, in);
        // Zero means the end or an error; ferror tells them apart after the loop. A short last
        // block has a count above zero and is still parsed.
        if (n == 0) break;
        receiverBytes.clear();
        comments.Push(std::string_view(buffer, n), receiverBytes);
        parser.Push(receiverBytes, epochs);
        for (const NmeaEpoch& e : epochs) PrintEpoch(e);
        // Emptied after printing, so that neither the next round nor the last loop after Finish
        // prints these epochs again.
        epochs.clear();
    }
    // Has to be asked before fclose, after which the stream may not be used.
    const bool failed = std::ferror(in) != 0;
    if (in != stdin) std::fclose(in);
    // Takes what the parser still holds when the input ends. A read error comes through here too,
    // so what was read before it is printed and counted before the exit status becomes 2.
    parser.Finish(epochs);
    for (const NmeaEpoch& e : epochs) PrintEpoch(e);
    // Goes to standard error, so standard output holds JSON lines only.
    std::fputs(Summary(parser, comments.Comments()).c_str(), stderr);
    if (failed) {
        std::fprintf(stderr, "zantrope-decode: read error\n");
        return 2;
    }
    return 0;
}
