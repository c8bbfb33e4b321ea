// The floor of the work per fix: the least a gpsd client can do and still
// write the same files as the program. It watches gpsd through libgps and,
// for every position report with a fix, replaces the position file and
// appends a $GPGGA and a $GPRMC sentence to an NMEA log, with the same file
// operations the program uses. No window, no queue, no threads.
//
//   zantrope_gpsd_floor HOST PORT FOLDER [IDLE_SECONDS] [--all-files]
//                       [--receiver-sentences]
//
// With --all-files it also writes what the program writes beside those two
// with the NMEA log on: the live page's script file (replaced per fix, next
// to the position file, with the track so far) and the GPX track (a point
// appended per fix), through the same functions.
//
// With --receiver-sentences the NMEA log holds what the program's holds for
// a gpsd device: the receiver's own sentences, which gpsd passes on one
// message each (the watch asks for them), written with the fix they led to.
// Without it two sentences are made up from each fix, and gpsd sends one
// message per fix.
//
// Ends when gpsd closes the connection, or when no report came for
// IDLE_SECONDS (default 3) after the first. Prints one line:
//   fixes N cpu_s S wall_s W
// with the CPU time of the process from the first fix to the last.
#include <gps.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "../cpu_time.h"
#include "nmea/checksum.h"
#include "report/file_output.h"
#include "report/gpx_track.h"
#include "report/live_page.h"

namespace {

std::string WithChecksum(const std::string& body) {
    std::string line = body;
    AppendNmeaChecksumSuffix(line, NmeaChecksum(std::string_view(body).substr(1)), NmeaHexCase::Lower);
    return line + "\r\n";
}

// Degrees as NMEA's ddmm.mmmmm with the hemisphere.
void Angle(double value, int degreeDigits, char positive, char negative, char* out, std::size_t size, char* side) {
    const double a = std::fabs(value);
    const int degrees = static_cast<int>(a);
    std::snprintf(out, size, "%0*d%08.5f", degreeDigits, degrees, (a - degrees) * 60.0);
    *side = value < 0 ? negative : positive;
}

std::string Sentences(const gps_fix_t& fix) {
    const std::time_t seconds = fix.time.tv_sec;
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char time[48], date[48], lat[400], lon[400];
    char ns = 'N', ew = 'E';
    std::snprintf(time, sizeof time, "%02d%02d%02d.%02ld", utc.tm_hour, utc.tm_min, utc.tm_sec,
                  fix.time.tv_nsec / 10000000);
    std::snprintf(date, sizeof date, "%02d%02d%02d", utc.tm_mday, utc.tm_mon + 1, utc.tm_year % 100);
    Angle(fix.latitude, 2, 'N', 'S', lat, sizeof lat, &ns);
    Angle(fix.longitude, 3, 'E', 'W', lon, sizeof lon, &ew);
    const double alt = std::isfinite(fix.altMSL) ? fix.altMSL : 0.0;
    const double knots = std::isfinite(fix.speed) ? fix.speed * 3600.0 / 1852.0 : 0.0;
    const double track = std::isfinite(fix.track) ? fix.track : 0.0;
    char gga[1024], rmc[1024];
    std::snprintf(gga, sizeof gga, "$GPGGA,%s,%s,%c,%s,%c,1,00,0.0,%.1f,M,0.0,M,,", time, lat, ns, lon, ew, alt);
    std::snprintf(rmc, sizeof rmc, "$GPRMC,%s,A,%s,%c,%s,%c,%.1f,%.1f,%s,,,A", time, lat, ns, lon, ew, knots, track,
                  date);
    return WithChecksum(gga) + WithChecksum(rmc);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s HOST PORT FOLDER [IDLE_SECONDS] [--all-files] [--receiver-sentences]\n",
                     argv[0]);
        return 2;
    }
    const std::string folder = argv[3];
    const int idleSeconds = argc > 4 ? std::atoi(argv[4]) : 3;
    bool allFiles = false, receiverSentences = false;
    for (int i = 5; i < argc; ++i) {
        allFiles = allFiles || std::strcmp(argv[i], "--all-files") == 0;
        receiverSentences = receiverSentences || std::strcmp(argv[i], "--receiver-sentences") == 0;
    }
    const std::string posPath = folder + "/~pos.txt";
    const std::string nmeaPath = folder + "/nmea_floor.log";
    LiveTrack track;
    GpxTrackWriter gpx;

    auto data = std::make_unique<gps_data_t>();
    std::memset(data.get(), 0, sizeof *data);
    if (gps_open(argv[1], argv[2], data.get()) != 0) {
        std::fprintf(stderr, "cannot reach gpsd at %s:%s\n", argv[1], argv[2]);
        return 1;
    }
    gps_stream(data.get(), WATCH_ENABLE | WATCH_JSON | (receiverSentences ? WATCH_NMEA : 0), nullptr);
    std::string sentences;  // the receiver's, since the last fix

    long fixes = 0;
    double cpuAtFirst = 0, cpuAtLast = 0;
    std::chrono::steady_clock::time_point wallAtFirst, wallAtLast;
    char message[16384];
    for (;;) {
        if (!gps_waiting(data.get(), 1000000)) {
            if (fixes > 0 && std::chrono::steady_clock::now() - wallAtLast > std::chrono::seconds(idleSeconds)) break;
            continue;
        }
        data->set = 0;
        message[0] = '\0';
        if (gps_read(data.get(), message, sizeof message - 1) < 0) break;
        message[sizeof message - 1] = '\0';
        if (message[0] == '$' || message[0] == '!') {
            // libgps hands the line without its end.
            std::size_t length = std::strlen(message);
            while (length > 0 && (message[length - 1] == '\r' || message[length - 1] == '\n')) --length;
            sentences.append(message, length).append("\r\n");
            continue;
        }
        if (!std::strstr(message, "\"class\":\"TPV\"") || data->fix.mode < MODE_2D) continue;
        if (fixes == 0) {
            cpuAtFirst = CpuSeconds();
            wallAtFirst = std::chrono::steady_clock::now();
        }
        WritePositionFile(posPath, data->fix.latitude, data->fix.longitude);
        if (receiverSentences) {
            AppendToFile(nmeaPath, sentences);
            sentences.clear();
        } else {
            AppendToFile(nmeaPath, Sentences(data->fix));
        }
        if (allFiles) {
            char time[96];
            std::tm utc{};
            const std::time_t seconds = data->fix.time.tv_sec;
            gmtime_r(&seconds, &utc);
            std::snprintf(time, sizeof time, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", utc.tm_year + 1900, utc.tm_mon + 1,
                          utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, data->fix.time.tv_nsec / 1000000);
            track.Add(data->fix.latitude, data->fix.longitude);
            LivePosition live;
            live.lat = data->fix.latitude;
            live.lon = data->fix.longitude;
            live.hasFix = true;
            live.time = time;
            live.written = IsoUtcNow();
            ReplaceFileAtomically(LivePageScriptPath(posPath), LivePageScriptText(live, track), FileSync::Volatile);
            GpxPoint point;
            point.lat = data->fix.latitude;
            point.lon = data->fix.longitude;
            point.time = time;
            point.timeSeconds = static_cast<double>(seconds);
            gpx.Append(GpxPathForNmeaLog(nmeaPath), point);
        }
        ++fixes;
        cpuAtLast = CpuSeconds();
        wallAtLast = std::chrono::steady_clock::now();
    }
    gps_stream(data.get(), WATCH_DISABLE, nullptr);
    gps_close(data.get());
    std::printf("fixes %ld cpu_s %.4f wall_s %.3f\n", fixes, cpuAtLast - cpuAtFirst,
                std::chrono::duration<double>(wallAtLast - wallAtFirst).count());
    return 0;
}
