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
// IDLE_SECONDS (default 3) after the first; with IDLE_SECONDS 0 it waits
// for data without any timeout (no wake-up of its own, for counting
// wake-ups from outside) and ends at gpsd's end or SIGTERM. Prints one line:
//   fixes N cpu_s S wall_s W
// with the CPU time of the process from the first fix to the last.
#include <gps.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "../cpu_time.h"
#include "floor_work.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;

void OnTerm(int) { g_stop = 1; }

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
    FloorWork work(folder, allFiles, receiverSentences);
    // SIGTERM ends the wait (no SA_RESTART) and the run, with the figures.
    struct sigaction action {};
    action.sa_handler = OnTerm;
    sigaction(SIGTERM, &action, nullptr);

    const std::unique_ptr<gps_data_t> data = work.Watch(argv[1], argv[2]);
    if (!data) return 1;

    long fixes = 0;
    double cpuAtFirst = 0, cpuAtLast = 0;
    std::chrono::steady_clock::time_point wallAtFirst, wallAtLast;
    char message[16384];
    // Without an idle end, the wait has no timeout worth the name (about
    // half an hour), so the client wakes only for gpsd's messages.
    const int waitMicroseconds = idleSeconds > 0 ? 1000000 : 2000000000;
    while (!g_stop) {
        if (!gps_waiting(data.get(), waitMicroseconds)) {
            if (idleSeconds > 0 && fixes > 0 &&
                std::chrono::steady_clock::now() - wallAtLast > std::chrono::seconds(idleSeconds))
                break;
            continue;
        }
        data->set = 0;
        message[0] = '\0';
        if (gps_read(data.get(), message, sizeof message - 1) < 0) break;
        message[sizeof message - 1] = '\0';
        if (message[0] == '$' || message[0] == '!') {
            work.AddSentence(message);
            continue;
        }
        if (!std::strstr(message, "\"class\":\"TPV\"") || data->fix.mode < MODE_2D) continue;
        if (fixes == 0) {
            cpuAtFirst = CpuSeconds();
            wallAtFirst = std::chrono::steady_clock::now();
        }
        work.Fix(data->fix);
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
