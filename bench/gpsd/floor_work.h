// The per-fix work of the anchors next to the program: what the program
// writes for a fix from a gpsd device with the NMEA log on, with the same
// file functions. Used by the window-less floor client and by the minimal
// Qt window, so that both do exactly the same work per fix.
//
// Per fix: the position file replaced, the NMEA log appended (the
// receiver's own sentences since the previous fix, or two sentences made up
// from the fix), and with allFiles the live page's script file replaced
// (with the track so far) and a GPX point appended.
#pragma once

#include <gps.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>

#include "nmea/checksum.h"
#include "report/file_output.h"
#include "report/gpx_track.h"
#include "report/live_page.h"

class FloorWork {
public:
    FloorWork(const std::string& folder, bool allFiles, bool receiverSentences)
        : m_posPath(folder + "/~pos.txt"),
          m_nmeaPath(folder + "/nmea_floor.log"),
          m_allFiles(allFiles),
          m_receiverSentences(receiverSentences) {}

    // gpsd's watch flags for this work: the receiver's sentences are asked
    // for only when they are logged.
    unsigned WatchFlags() const { return WATCH_ENABLE | WATCH_JSON | (m_receiverSentences ? WATCH_NMEA : 0u); }

    // A connection to gpsd at host:port watching with these flags; null,
    // with a line on stderr, when gpsd cannot be reached.
    std::unique_ptr<gps_data_t> Watch(const char* host, const char* port) const {
        auto data = std::make_unique<gps_data_t>();
        std::memset(data.get(), 0, sizeof *data);
        if (gps_open(host, port, data.get()) != 0) {
            std::fprintf(stderr, "cannot reach gpsd at %s:%s\n", host, port);
            return nullptr;
        }
        gps_stream(data.get(), WatchFlags(), nullptr);
        return data;
    }

    // A receiver sentence as libgps hands it (without its line end).
    void AddSentence(const char* message) {
        std::size_t length = std::strlen(message);
        while (length > 0 && (message[length - 1] == '\r' || message[length - 1] == '\n')) --length;
        m_sentences.append(message, length).append("\r\n");
    }

    // The work for one fix.
    void Fix(const gps_fix_t& fix) {
        WritePositionFile(m_posPath, fix.latitude, fix.longitude);
        if (m_receiverSentences) {
            AppendToFile(m_nmeaPath, m_sentences);
            m_sentences.clear();
        } else {
            AppendToFile(m_nmeaPath, Sentences(fix));
        }
        if (!m_allFiles) return;
        char time[96];
        std::tm utc{};
        const std::time_t seconds = fix.time.tv_sec;
        gmtime_r(&seconds, &utc);
        std::snprintf(time, sizeof time, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", utc.tm_year + 1900, utc.tm_mon + 1,
                      utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, fix.time.tv_nsec / 1000000);
        m_track.Add(fix.latitude, fix.longitude);
        LivePosition live;
        live.lat = fix.latitude;
        live.lon = fix.longitude;
        live.hasFix = true;
        live.time = time;
        live.written = IsoUtcNow();
        ReplaceFileAtomically(LivePageScriptPath(m_posPath), LivePageScriptText(live, m_track), FileSync::Volatile);
        GpxPoint point;
        point.lat = fix.latitude;
        point.lon = fix.longitude;
        point.time = time;
        point.timeSeconds = static_cast<double>(seconds);
        m_gpx.Append(GpxPathForNmeaLog(m_nmeaPath), point);
    }

private:
    static std::string WithChecksum(const std::string& body) {
        std::string line = body;
        AppendNmeaChecksumSuffix(line, NmeaChecksum(std::string_view(body).substr(1)), NmeaHexCase::Lower);
        return line + "\r\n";
    }

    // Degrees as NMEA's ddmm.mmmmm with the hemisphere.
    static void Angle(double value, int degreeDigits, char positive, char negative, char* out, std::size_t size,
                      char* side) {
        const double a = std::fabs(value);
        const int degrees = static_cast<int>(a);
        std::snprintf(out, size, "%0*d%08.5f", degreeDigits, degrees, (a - degrees) * 60.0);
        *side = value < 0 ? negative : positive;
    }

    static std::string Sentences(const gps_fix_t& fix) {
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

    const std::string m_posPath;
    const std::string m_nmeaPath;
    const bool m_allFiles;
    const bool m_receiverSentences;
    std::string m_sentences;  // the receiver's, since the last fix
    LiveTrack m_track;
    GpxTrackWriter m_gpx;
};
