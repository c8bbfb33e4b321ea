// The cost of the sky view per report with 40 satellites in view: taking
// the report into the model, copying the model into the view, and painting
// the whole view into an image at scale 1 and 2 (the widget paints the same
// way into its backing store). Runs offscreen.
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "detail/sky_view.h"
#include "report/sky_model.h"
#include "sensor/memory_report.h"

namespace {

// 40 satellites of six systems spread over the sky, 24 of them used, with
// HDOP and an error radius.
ComPtr<MemoryReport> FortySatellites(int step) {
    const std::int32_t base[] = {1, 65, 301, 401, 193, 120};
    std::vector<std::int32_t> prns, used;
    std::vector<double> el, az, snr;
    for (int i = 0; i < 40; ++i) {
        const std::int32_t id = base[i % 6] + i / 6 * 3;
        prns.push_back(id);
        el.push_back(5.0 + (i * 37 + step) % 85);
        az.push_back((i * 53 + step) % 360);
        snr.push_back(i % 7 == 0 ? 0.0 : 15.0 + (i * 11) % 40);
        if (i % 5 < 3) used.push_back(id);
    }
    auto r = MemoryReport::Create();
    r->SetInt32Vector(SENSOR_DATA_TYPE_SATELLITES_IN_VIEW_PRNS, prns);
    r->SetDoubleVector(SENSOR_DATA_TYPE_SATELLITES_IN_VIEW_ELEVATION, el);
    r->SetDoubleVector(SENSOR_DATA_TYPE_SATELLITES_IN_VIEW_AZIMUTH, az);
    r->SetDoubleVector(SENSOR_DATA_TYPE_SATELLITES_IN_VIEW_STN_RATIO, snr);
    r->SetInt32Vector(SENSOR_DATA_TYPE_SATELLITES_USED_PRNS, used);
    r->SetInt(SENSOR_DATA_TYPE_SATELLITES_USED_COUNT, static_cast<std::int32_t>(used.size()));
    r->SetDouble(SENSOR_DATA_TYPE_HORIZONAL_DILUTION_OF_PRECISION, 0.6 + step % 10 * 0.05);
    r->SetDouble(SENSOR_DATA_TYPE_ERROR_RADIUS_METERS, 2.0 + step % 13 * 0.3);
    r->SetInt(SENSOR_DATA_TYPE_FIX_QUALITY, 1);
    r->SetDouble(SENSOR_DATA_TYPE_LATITUDE_DEGREES, 35.0);
    r->SetDouble(SENSOR_DATA_TYPE_LONGITUDE_DEGREES, 139.0);
    r->SetDouble(SENSOR_DATA_TYPE_ALTITUDE_SEALEVEL_METERS, 40.0);
    return r;
}

// A model with a full ten minutes of history.
CSkyModel FullModel() {
    CSkyModel m;
    for (int s = 0; s <= 600; ++s) m.Update(FortySatellites(s).Get(), s);
    return m;
}

void BM_SkyModelUpdate(benchmark::State& state) {
    CSkyModel m = FullModel();
    const auto report = FortySatellites(7);
    double t = 601;
    for (auto _ : state) {
        m.Update(report.Get(), t += 1.0);
        benchmark::DoNotOptimize(m.Snapshot().satellites.data());
    }
}
BENCHMARK(BM_SkyModelUpdate)->Unit(benchmark::kMicrosecond);

// Everything a report costs while the sky view is shown: the model update,
// the copy into the view, and the paint of a 480 x 440 view.
void BM_SkyUpdateAndPaint(benchmark::State& state) {
    const double dpr = static_cast<double>(state.range(0));
    CSkyModel m = FullModel();
    CSkyModel view;
    const auto report = FortySatellites(7);
    QImage image(static_cast<int>(480 * dpr), static_cast<int>(440 * dpr), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    QFont font(QStringLiteral("IPAPGothic"));
    font.setPointSize(10);
    const SkyPainter painter(font, QGuiApplication::palette());
    double t = 601;
    for (auto _ : state) {
        m.Update(report.Get(), t += 1.0);
        view = m;
        QPainter p(&image);
        painter.Paint(p, QRectF(0, 0, 480, 440), view);
    }
}
BENCHMARK(BM_SkyUpdateAndPaint)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
