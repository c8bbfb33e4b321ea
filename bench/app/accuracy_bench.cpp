// The accuracy view at the scale of a day: a standing receiver's fixes at
// 1 Hz and at 10 Hz for 24 hours (86,400 and 864,000 fixes) fed through the
// accuracy output as report handling feeds it, without a window; then the
// figures worked out once (as at a frame), the memory the sample holds per
// fix, and the whole view painted into an image at scale 1 and 2 with the
// whole sample (the widget paints the same way). Prints its figures; runs
// offscreen.
//
//   zantrope_accuracy_bench [--quick]    --quick: 1 Hz only, for a smoke run
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <time.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <random>

#include "detail/accuracy_view.h"
#include "report/accuracy_model.h"
#include "sensor/memory_report.h"

namespace {

using Clock = std::chrono::steady_clock;

// This thread's CPU time in milliseconds: what is compared, however busy the
// machine is with other work (the wall time is printed beside it).
double CpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

double Milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Run {
    double feedMsPerFix = 0, feedWallMsPerFix = 0;
    double figuresMs = 0, figuresWallMs = 0;
    double bytesPerFix = 0;
    double paintMs[2] = {0, 0};
    double paintWallMs[2] = {0, 0};
};

Run Day(int hertz) {
    AccuracyOutput output;
    output.Start();
    const std::size_t count = static_cast<std::size_t>(hertz) * 86400;
    ComPtr<MemoryReport> report = MemoryReport::Create();
    report->SetDouble(SENSOR_DATA_TYPE_ERROR_RADIUS_METERS, 2.5);
    std::mt19937 random(3);
    std::normal_distribution<double> noise(0.0, 1.5);
    const double lat0 = 35.6812362, lon0 = 139.7671248;
    const double cosLat = std::cos(lat0 * std::numbers::pi / 180.0);
    // The fixes are made before the clock runs: only the feeding is timed.
    struct Fix {
        double lat, lon, alt;
    };
    std::vector<Fix> fixes(count);
    for (Fix& f : fixes) {
        f.lat = lat0 + noise(random) / 111320.0;
        f.lon = lon0 + noise(random) / (111320.0 * cosLat);
        f.alt = 40.0 + noise(random);
    }
    ReportFix fix;
    fix.report = report.Get();
    fix.newFix = true;
    fix.receiverSpeedKnots = 0.05;
    fix.values.hdop = 0.9;
    const double day0 = 46000.0;  // an OLE date in 2025
    const auto start = Clock::now();
    const double startCpu = CpuMs();
    for (std::size_t i = 0; i < count; ++i) {
        const double seconds = static_cast<double>(i) / hertz;
        const double whole = std::floor(seconds);
        fix.utc = OleDate::FromValue(day0 + whole / 86400.0);
        fix.milliseconds = static_cast<std::uint32_t>(std::lround((seconds - whole) * 1000.0));
        fix.lat = fixes[i].lat;
        fix.lon = fixes[i].lon;
        fix.values.latitude = fix.lat;
        fix.values.longitude = fix.lon;
        fix.values.elevation = fixes[i].alt;
        output.Fix(fix);
    }
    Run run;
    run.feedMsPerFix = (CpuMs() - startCpu) / static_cast<double>(count);
    run.feedWallMsPerFix = Milliseconds(Clock::now() - start) / static_cast<double>(count);
    const CAccuracyModel& model = output.Model();
    if (model.Count() != count) std::fprintf(stderr, "only %zu of %zu fixes counted\n", model.Count(), count);

    const auto figures = Clock::now();
    const double figuresCpu = CpuMs();
    const AccuracyFigures& f = model.Figures();
    run.figuresMs = CpuMs() - figuresCpu;
    run.figuresWallMs = Milliseconds(Clock::now() - figures);
    std::printf("  CEP50 %.3f m, CEP95 %.3f m, 2DRMS %.3f m\n", f.cep50, f.cep95, f.drms2);
    run.bytesPerFix = model.BytesPerFix();

    QFont font(QStringLiteral("IPAGothic"));
    font.setPointSize(10);
    const AccuracyPainter painter(font, QPalette());
    for (int scale = 1; scale <= 2; ++scale) {
        QImage image(640 * scale, 480 * scale, QImage::Format_RGB32);
        image.setDevicePixelRatio(scale);
        // Each paint after a new fix, as the view does: the figures and the
        // density drawn anew; the best of a few.
        double best = 1e300, bestWall = 1e300;
        for (int round = 0; round < 5; ++round) {
            output.Model().AddFix(1e6 + round, lat0, lon0, 40.0, true);
            const auto paint = Clock::now();
            const double paintCpu = CpuMs();
            QPainter p(&image);
            painter.Paint(p, QRectF(0, 0, 640, 480), model);
            p.end();
            best = std::min(best, CpuMs() - paintCpu);
            bestWall = std::min(bestWall, Milliseconds(Clock::now() - paint));
        }
        run.paintMs[scale - 1] = best;
        run.paintWallMs[scale - 1] = bestWall;
    }
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    for (int hertz : {1, 10}) {
        if (quick && hertz != 1) continue;
        std::printf("%d Hz for 24 h (%d fixes):\n", hertz, hertz * 86400);
        const Run r = Day(hertz);
        std::printf("  feeding       %.4f ms CPU per fix (limit 1 ms; wall %.4f ms)\n", r.feedMsPerFix,
                    r.feedWallMsPerFix);
        std::printf("  figures       %.1f ms CPU once (wall %.1f ms)\n", r.figuresMs, r.figuresWallMs);
        std::printf("  memory        %.1f bytes per fix (limit 32)\n", r.bytesPerFix);
        std::printf(
            "  paint         %.1f ms CPU at scale 1, %.1f ms at scale 2 (a frame: 16.7 ms; wall %.1f, %.1f ms)\n",
            r.paintMs[0], r.paintMs[1], r.paintWallMs[0], r.paintWallMs[1]);
    }
    return 0;
}
