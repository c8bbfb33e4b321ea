// The minimal Qt window next to the program: a plain gpsd client with a
// window, written the obvious way. A QPlainTextEdit gains one line per fix;
// gpsd is watched for its JSON and the receiver's own sentences, and every
// fix gets the same file work as the window-less floor (FloorWork with all
// files and the receiver's sentences). tools/bench_side_by_side.py counts
// its CPU time and context switches from outside.
//
//   zantrope_gpsd_window HOST PORT FOLDER
//
// Runs until gpsd closes the connection or the process is signalled.
#include <gps.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QSocketNotifier>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

#include "floor_work.h"

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s HOST PORT FOLDER\n", argv[0]);
        return 2;
    }
    int toolkitArgc = 1;
    char* toolkitArgv[] = {argv[0], nullptr};
    QApplication app(toolkitArgc, toolkitArgv);
    FloorWork work(argv[3], true, true);

    const std::unique_ptr<gps_data_t> data = work.Watch(argv[1], argv[2]);
    if (!data) return 1;

    QPlainTextEdit log;
    log.setReadOnly(true);
    log.setMaximumBlockCount(2000);
    log.setWindowTitle(QStringLiteral("gpsd window anchor"));
    log.resize(480, 320);
    log.show();

    QSocketNotifier notifier(static_cast<qintptr>(data->gps_fd), QSocketNotifier::Read);
    char message[16384];
    QObject::connect(&notifier, &QSocketNotifier::activated, &log, [&] {
        // libgps reads ahead: take every message it holds, not one a wake.
        do {
            data->set = 0;
            message[0] = '\0';
            if (gps_read(data.get(), message, sizeof message - 1) < 0) {
                notifier.setEnabled(false);
                app.quit();
                return;
            }
            message[sizeof message - 1] = '\0';
            if (message[0] == '$' || message[0] == '!') {
                work.AddSentence(message);
                continue;
            }
            if (!std::strstr(message, "\"class\":\"TPV\"") || data->fix.mode < MODE_2D) continue;
            work.Fix(data->fix);
            const std::time_t seconds = data->fix.time.tv_sec;
            std::tm local{};
            localtime_r(&seconds, &local);
            char line[160];
            std::snprintf(line, sizeof line, "%04d/%02d/%02d %02d:%02d:%02d %.6f %.6f", local.tm_year + 1900,
                          local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                          data->fix.latitude, data->fix.longitude);
            log.appendPlainText(QString::fromLatin1(line));
        } while (gps_waiting(data.get(), 0));
    });
    const int status = app.exec();
    gps_close(data.get());
    return status;
}
