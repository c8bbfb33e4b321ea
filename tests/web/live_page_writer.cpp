// Writes the position file and the live page's script file the way the
// program does, for the browser test of realtime.html:
//   live_page_writer FOLDER TIME LAT,LON [LAT,LON ...]
// TIME is the fix's UTC time (YYYY-MM-DDThh:mm:ss.sssZ); the last position is
// the current one, all of them the track; speed 12.5 knots, course 87.5.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "report/file_output.h"
#include "report/live_page.h"

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: live_page_writer FOLDER TIME LAT,LON [LAT,LON ...]\n");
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
    const std::string pos = folder + "/~pos.txt";
    const bool ok = WritePositionFile(pos, p.lat, p.lon) &&
                    ReplaceFileAtomically(LivePageScriptPath(pos), LivePageScriptText(p, track));
    return ok ? 0 : 1;
}
