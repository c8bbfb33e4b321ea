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
#include <cstdio>
#include <memory>

#include "floor_work.h"
#include "window_feed.h"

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

    const WindowFeed feed(app, work, data.get(), &log, [&log](const QString& line) { log.appendPlainText(line); });
    const int status = app.exec();
    gps_close(data.get());
    return status;
}
