// The leanest windowed gpsd client next to the program: what any client that
// shows its fixes in a window costs at least. One thread: gpsd is read on
// the window's own event loop (a socket notifier on libgps' connection),
// every fix gets the window-less floor's file work (FloorWork with all files
// and the receiver's sentences), and a plain widget gains one line of text
// per fix: what was there is scrolled up and only the new line is drawn,
// with the same font set-up and X11 connection set-up as the program's log.
// tools/bench_side_by_side.py counts its CPU time and context switches from
// outside.
//
//   zantrope_gpsd_bare_window HOST PORT FOLDER
//
// Runs until gpsd closes the connection or the process is signalled.
#include <gps.h>

#include <QApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QWidget>
#include <deque>
#include <cstdio>
#include <memory>

#include "floor_work.h"
#include "window_feed.h"
#include "platform/qt/display_connection.h"

namespace {

class BareLog : public QWidget {
public:
    BareLog() {
        setAttribute(Qt::WA_OpaquePaintEvent);
        QFont plain = font();
        plain.setStyleStrategy(QFont::PreferNoShaping);
        setFont(plain);
        const QFontMetrics metrics(font());
        m_lineHeight = metrics.lineSpacing();
        m_ascent = metrics.ascent();
    }

    void Add(const QString& line) {
        m_lines.push_back(line);
        if (m_lines.size() > 200) m_lines.pop_front();
        // The lines already shown move up; the strip left open at the bottom
        // is all that is drawn.
        scroll(0, -m_lineHeight);
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        painter.fillRect(event->rect(), palette().brush(QPalette::Base));
        painter.setPen(palette().color(QPalette::Text));
        // The newest line sits at the bottom; the others above it.
        int y = height() - m_lineHeight;
        for (auto it = m_lines.rbegin(); it != m_lines.rend() && y + m_lineHeight > 0; ++it, y -= m_lineHeight) {
            if (y > event->rect().bottom() || y + m_lineHeight <= event->rect().top()) continue;
            painter.drawText(QPointF(4, y + m_ascent), *it);
        }
    }

private:
    std::deque<QString> m_lines;
    int m_lineHeight = 1;
    int m_ascent = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s HOST PORT FOLDER\n", argv[0]);
        return 2;
    }
    PrepareDisplayConnection();
    int toolkitArgc = 1;
    char* toolkitArgv[] = {argv[0], nullptr};
    QApplication app(toolkitArgc, toolkitArgv);
    TuneDisplayConnection();
    FloorWork work(argv[3], true, true);

    const std::unique_ptr<gps_data_t> data = work.Watch(argv[1], argv[2]);
    if (!data) return 1;

    BareLog log;
    log.setWindowTitle(QStringLiteral("gpsd bare window anchor"));
    log.resize(480, 320);
    log.show();

    const WindowFeed feed(app, work, data.get(), &log, [&log](const QString& line) { log.Add(line); });
    const int status = app.exec();
    gps_close(data.get());
    return status;
}
