// Writes the position file and the live page's script file the way the
// program does, for the browser test of realtime.html:
//   live_page_writer [--trip=DISTANCE,MOVING,AVERAGE,HIGHEST] FOLDER TIME LAT,LON [LAT,LON ...]
// TIME is the fix's UTC time (YYYY-MM-DDThh:mm:ss.sssZ); the last position is
// the current one, all of them the track; speed 12.5 knots, course 87.5. The
// trip figures (metres, seconds, km/h, km/h) are none without --trip.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "report/file_output.h"
#include "report/live_page.h"

int main(int argc, char** argv) {
    std::optional<LiveTrip> trip;
    if (argc > 1 && std::strncmp(argv[1], "--trip=", 7) == 0) {
        LiveTrip t;
        if (std::sscanf(argv[1] + 7, "%lf,%lf,%lf,%lf", &t.distance, &t.moving, &t.average, &t.highest) != 4) return 2;
        trip = t;
        --argc;
        ++argv;
    }
    if (argc < 4) {
        std::fprintf(stderr, "usage: live_page_writer [--trip=D,M,A,H] FOLDER TIME LAT,LON [LAT,LON ...]\n");
        return 2;
    }
    const std::string folder = argv[1];
    LiveTrack track;
    LivePosition p;
    for (int i = 3; i < argc; ++i) {
        char* end = nullptr;
        p.lat = std::strtod(argv[i], &end);
        if (!end || *end != ',') return 2;
        p.lon = std::strtod(end + 1, nullptr);
        track.Add(p.lat, p.lon);
    }
    p.hasFix = true;
    p.time = argv[2];
    p.written = IsoUtcNow();
    p.speedKnots = 12.5;
    p.courseDegrees = 87.5;
    p.elevation = 41.3;
    p.satellites = 9;
    p.trip = trip;
    const std::string pos = folder + "/~pos.txt";
    const bool ok = WritePositionFile(pos, p.lat, p.lon) &&
                    ReplaceFileAtomically(LivePageScriptPath(pos), LivePageScriptText(p, track));
    return ok ? 0 : 1;
}
