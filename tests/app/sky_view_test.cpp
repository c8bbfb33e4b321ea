// The NMEA parser names a parameter "emit": it comes before Qt defines that word.
#include "sensor/sources/common/nmea_parser.h"
// The sky view of the detail window: its button, the switching between the
// three views, the picture it paints (places, colours, filled and hollow
// marks, signal bars) at several scales, that it paints nothing while
// hidden, and screenshots of a real receiver's sky on an X display.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <cstdlib>

#include "app_test_util.h"
#include "detail/detail_dlg.h"
#include "own_detail.h"
#include "detail/sky_view.h"
#include "platform/qt/dialog_units.h"
#include "sensor/memory_report.h"

using apptest::ProcessEvents;

namespace {

using apptest::FlushDeletes;
using apptest::OwnDetail;

// The reports of a recording's satellite views as gpsd decoded them: per
// fix time the last SKY object with satellites, with the fix of the TPV
// before it.
std::vector<ComPtr<MemoryReport>> SkyReportsOf(const QString& chkPath) {
    std::vector<ComPtr<MemoryReport>> reports;
    QFile file(chkPath);
    if (!file.open(QIODevice::ReadOnly)) return reports;
    QJsonObject tpv;
    QString reportTime;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        if (!line.startsWith('{')) continue;
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        if (o.value("class").toString() == "TPV") tpv = o;
        if (o.value("class").toString() != "SKY" || !o.contains("satellites")) continue;
        // A later view of the same second replaces the earlier one.
        if (!reports.empty() && tpv.value("time").toString() == reportTime) reports.pop_back();
        reportTime = tpv.value("time").toString();
        auto r = MemoryReport::Create();
        std::vector<std::int32_t> prns, used;
        std::vector<double> el, az, ss;
        for (const QJsonValue& v : o.value("satellites").toArray()) {
            const QJsonObject s = v.toObject();
            prns.push_back(s.value("PRN").toInt());
            el.push_back(s.value("el").toDouble());
            az.push_back(s.value("az").toDouble());
            ss.push_back(s.value("ss").toDouble());
            if (s.value("used").toBool()) used.push_back(s.value("PRN").toInt());
        }
        r->SetInt32Vector(SENSOR_DATA_TYPE_SATELLITES_IN_VIEW_PRNS, prns);
        r->SetDoubleVector(SENSOR_DATA_TYPE_SATELLITES_IN_VIEW_ELEVATION, el);
        r->SetDoubleVector(SENSOR_DATA_TYPE_SATELLITES_IN_VIEW_AZIMUTH, az);
        r->SetDoubleVector(SENSOR_DATA_TYPE_SATELLITES_IN_VIEW_STN_RATIO, ss);
        r->SetInt32Vector(SENSOR_DATA_TYPE_SATELLITES_USED_PRNS, used);
        r->SetInt(SENSOR_DATA_TYPE_SATELLITES_USED_COUNT, static_cast<std::int32_t>(used.size()));
        if (o.contains("hdop"))
            r->SetDouble(SENSOR_DATA_TYPE_HORIZONAL_DILUTION_OF_PRECISION, o.value("hdop").toDouble());
        const int mode = tpv.value("mode").toInt();
        if (mode >= 2) {
            r->SetDouble(SENSOR_DATA_TYPE_LATITUDE_DEGREES, tpv.value("lat").toDouble());
            r->SetDouble(SENSOR_DATA_TYPE_LONGITUDE_DEGREES, tpv.value("lon").toDouble());
            if (mode == 3) r->SetDouble(SENSOR_DATA_TYPE_ALTITUDE_SEALEVEL_METERS, tpv.value("altMSL").toDouble());
            if (tpv.contains("eph")) r->SetDouble(SENSOR_DATA_TYPE_ERROR_RADIUS_METERS, tpv.value("eph").toDouble());
        }
        r->SetInt(SENSOR_DATA_TYPE_FIX_QUALITY, mode < 2 ? 0 : tpv.value("status").toInt() == 2 ? 2 : 1);
        reports.push_back(r);
    }
    return reports;
}

const QString kRecording = QStringLiteral(ZANTROPE_TEST_DATA "/receivers/ublox-neo-m9n-nmea.log.chk");

// A model of the recording: one report a second, the last one shown.
CSkyModel RecordingModel() {
    CSkyModel model;
    double t = 1000.0;
    for (const auto& r : SkyReportsOf(kRecording)) model.Update(r.Get(), t += 1.0);
    return model;
}

// A small sky: GPS 12 used (north-east), GLONASS 70 only in view
// (south-west), Galileo 305 used at the zenith.
CSkyModel SmallModel() {
    auto r = MemoryReport::Create();
    r->SetInt32Vector(SENSOR_DATA_TYPE_SATELLITES_IN_VIEW_PRNS, {12, 70, 305});
    r->SetDoubleVector(SENSOR_DATA_TYPE_SATELLITES_IN_VIEW_ELEVATION, {30, 20, 90});
    r->SetDoubleVector(SENSOR_DATA_TYPE_SATELLITES_IN_VIEW_AZIMUTH, {45, 225, 0});
    r->SetDoubleVector(SENSOR_DATA_TYPE_SATELLITES_IN_VIEW_STN_RATIO, {45, 30, 55});
    r->SetInt32Vector(SENSOR_DATA_TYPE_SATELLITES_USED_PRNS, {12, 305});
    CSkyModel m;
    m.Update(r.Get(), 5.0);
    return m;
}

QColor ColourOf(Constellation c) {
    const SkyColour k = ConstellationColour(c);
    return QColor(k.r, k.g, k.b);
}

bool Near(const QColor& a, const QColor& b, int tolerance = 24) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

std::string Describe(const QColor& c) { return c.name().toStdString(); }

// The pixel of a logical point in an image of any device pixel ratio.
QColor PixelAt(const QImage& image, QPointF logical) {
    const double dpr = image.devicePixelRatio();
    return image.pixelColor(static_cast<int>(std::floor(logical.x() * dpr)),
                            static_cast<int>(std::floor(logical.y() * dpr)));
}

// Checks the marks of the placed satellites in a picture of the view: a
// used one is filled with its constellation's colour, one only in view is
// hollow (the background inside, its colour on the ring). Marks that
// overlap another are left out.
void ExpectMarks(const QImage& image, const SkyLayout& l, const SkySnapshot& s, const QColor& background,
                 int* checked = nullptr) {
    int n = 0;
    for (const SkySatellite& sat : s.satellites) {
        if (!sat.placed) continue;
        const QPointF at = SkyPlotPoint(l, sat.azimuth, sat.elevation);
        bool alone = true;
        for (const SkySatellite& other : s.satellites) {
            if (&other == &sat || !other.placed) continue;
            const QPointF o = SkyPlotPoint(l, other.azimuth, other.elevation);
            if (std::hypot(o.x() - at.x(), o.y() - at.y()) < 2.1 * l.markRadius) alone = false;
        }
        // The compass letters lie over the horizon at the four points.
        const double fromCardinal = std::fmod(sat.azimuth + 45.0, 90.0) - 45.0;
        if (sat.elevation < 12.0 && std::abs(fromCardinal) < 12.0) alone = false;
        if (!alone) continue;
        ++n;
        SCOPED_TRACE(sat.id);
        // Below the number, inside the mark.
        const QColor inside = PixelAt(image, at + QPointF(0, l.markRadius * 0.55));
        const QColor colour = ColourOf(sat.system);
        if (sat.used) {
            EXPECT_TRUE(Near(inside, colour)) << Describe(inside) << " for " << Describe(colour);
        } else {
            EXPECT_TRUE(Near(inside, background)) << Describe(inside);
            // The ring: one of the pixels across the edge has the colour.
            bool ring = false;
            for (double d = -2.0; d <= 1.0; d += 0.5)
                ring = ring || Near(PixelAt(image, at + QPointF(l.markRadius + d, 0)), colour, 40);
            EXPECT_TRUE(ring);
        }
    }
    if (checked) *checked = n;
}

QImage Render(const CSkyModel& model, QSize size, double dpr, const QFont& font) {
    QImage image(
        QSize(static_cast<int>(std::ceil(size.width() * dpr)), static_cast<int>(std::ceil(size.height() * dpr))),
        QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    QPainter p(&image);
    SkyPainter painter(font, QGuiApplication::palette());
    painter.Paint(p, QRectF(QPointF(0, 0), QSizeF(size)), model);
    p.end();
    return image;
}

}  // namespace

TEST(SkyViewButton, ThirdViewButtonRightOfTheListingLooksAndBehavesLikeTheOthers) {
    OwnDetail detail;
    const DialogBaseUnits units = detail->BaseUnits();
    QPushButton* sky = detail->m_skyRadio;
    ASSERT_NE(nullptr, sky);
    EXPECT_EQ(QString::fromUtf8("衛星配置"), sky->text());
    EXPECT_EQ(sky, detail->findChild<QWidget*>(QStringLiteral("control1014")));
    EXPECT_EQ(DluRectToPixels(units, 138, 5, 56, 20), sky->geometry());
    // The two others and the text box keep their template places.
    EXPECT_EQ(DluRectToPixels(units, 8, 5, 56, 20), detail->m_detailRadio->geometry());
    EXPECT_EQ(DluRectToPixels(units, 61, 5, 80, 20), detail->m_listRadio->geometry());
    EXPECT_EQ(DluRectToPixels(units, 7, 24, 303, 272), detail->m_textEdit->geometry());

    EXPECT_EQ(detail->m_listRadio->font(), sky->font());
    EXPECT_EQ(QFontInfo(detail->m_listRadio->font()).family(), QFontInfo(sky->font()).family());
    EXPECT_TRUE(sky->isCheckable());
    EXPECT_FALSE(sky->autoDefault());
    EXPECT_FALSE(sky->isDefault());
    EXPECT_TRUE(sky->focusPolicy() & Qt::TabFocus);
    EXPECT_EQ(detail->m_detailRadio->group(), sky->group());
    EXPECT_FALSE(sky->isChecked());
    EXPECT_FALSE(detail->m_skyView->isVisible());
}

TEST(SkyViewButton, SwitchingKeepsBothTextsExactlyAndTheSkyViewFillsTheBox) {
    OwnDetail detail;
    ProcessEvents();
    const std::string text = "日時(UTC)       ：2020/07/11 22:38:45.000\r\n緯度            ： 38.110501\r\n";
    detail->SetDetailText(text);
    detail->SetAvailabilityText("TRUE  : 緯度\r\n");
    const QString shownDetail = detail->m_textEdit->toPlainText();

    detail->m_skyRadio->click();
    ProcessEvents();
    EXPECT_TRUE(detail->m_skyRadio->isChecked());
    EXPECT_FALSE(detail->m_detailRadio->isChecked());
    EXPECT_FALSE(detail->m_listRadio->isChecked());
    EXPECT_TRUE(detail->m_skyView->isVisible());
    EXPECT_FALSE(detail->m_textEdit->isVisible());
    EXPECT_EQ(detail->m_textEdit->geometry(), detail->m_skyView->geometry());

    // Texts arriving meanwhile are kept for their views.
    const std::string newer = text + "HDOP値          ：0.6\r\n";
    detail->SetDetailText(newer);
    EXPECT_EQ(newer, detail->DetailText());

    // Stretches with the window like the text box.
    detail->resize(detail->width() + 120, detail->height() + 80);
    ProcessEvents();
    EXPECT_EQ(detail->m_textEdit->geometry(), detail->m_skyView->geometry());
    EXPECT_GT(detail->m_skyView->width(), DluToPixelsX(detail->BaseUnits(), 303));

    detail->m_listRadio->click();
    ProcessEvents();
    EXPECT_FALSE(detail->m_skyView->isVisible());
    EXPECT_TRUE(detail->m_textEdit->isVisible());
    EXPECT_EQ(QString::fromUtf8("TRUE  : 緯度\n"), detail->m_textEdit->toPlainText());
    detail->m_skyRadio->click();
    detail->m_detailRadio->click();
    ProcessEvents();
    EXPECT_EQ(QString::fromStdString(newer).remove(QLatin1Char('\r')), detail->m_textEdit->toPlainText());
    EXPECT_NE(shownDetail, detail->m_textEdit->toPlainText());
}

TEST(SkyViewButton, EnterNeitherClosesTheWindowNorSwitchesTheView) {
    OwnDetail detail;
    QPointer<CDetailDlg> watch(detail.get());
    detail->m_skyRadio->click();
    for (QWidget* target : {static_cast<QWidget*>(detail.get()), static_cast<QWidget*>(detail->m_skyRadio),
                            static_cast<QWidget*>(detail->m_skyView)}) {
        QTest::keyClick(target, Qt::Key_Return);
        QTest::keyClick(target, Qt::Key_Enter);
    }
    ProcessEvents();
    FlushDeletes();
    ASSERT_FALSE(watch.isNull());
    EXPECT_TRUE(detail->isVisible());
    EXPECT_TRUE(detail->m_skyRadio->isChecked());
    EXPECT_TRUE(detail->m_skyView->isVisible());
}

TEST(SkyView, PaintsNothingWhileHiddenAndRepaintsOnEveryModelWhenShown) {
    OwnDetail detail;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(detail.get()));
    CSkyView* view = detail->m_skyView;
    const CSkyModel model = SmallModel();
    for (int i = 0; i < 5; ++i) detail->SetSkyModel(model);
    ProcessEvents();
    EXPECT_EQ(0, view->PaintCount());
    EXPECT_EQ(3u, view->Model().Snapshot().satellites.size());

    detail->m_skyRadio->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->PaintCount() > 0; }, 5000));
    const int shown = view->PaintCount();
    detail->SetSkyModel(model);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->PaintCount() > shown; }, 5000));

    detail->m_detailRadio->click();
    ProcessEvents();
    const int hidden = view->PaintCount();
    for (int i = 0; i < 5; ++i) detail->SetSkyModel(model);
    ProcessEvents();
    EXPECT_EQ(hidden, view->PaintCount());
}

// The picture itself, at the scales of common screens: marks at their
// places in their colours, filled or hollow, bars as high as the signal.
TEST(SkyView, PlacesColoursAndMarksAtEveryScale) {
    const QFont font = QGuiApplication::font();
    const CSkyModel model = SmallModel();
    const QColor background = QGuiApplication::palette().color(QPalette::Base);
    for (double dpr : {1.0, 1.5, 2.0}) {
        SCOPED_TRACE(dpr);
        const QSize size(480, 440);
        const QImage image = Render(model, size, dpr, font);
        const SkyLayout l = ComputeSkyLayout(QRectF(QPointF(0, 0), QSizeF(size)), font);
        ASSERT_GT(l.radius, 50.0);
        // The square plot sits left of the information column, above the
        // bars and the charts.
        EXPECT_LE(l.plot.right(), l.info.left());
        EXPECT_LE(l.plot.bottom(), l.bars.top() + 1);
        EXPECT_LE(l.bars.bottom(), l.charts[0].top());
        EXPECT_LE(l.charts[2].right(), size.width());

        int checked = 0;
        ExpectMarks(image, l, model.Snapshot(), background, &checked);
        EXPECT_EQ(3, checked);
        // The zenith mark lies on the centre, the GPS one up and to the right.
        const QPointF gps = SkyPlotPoint(l, 45, 30);
        EXPECT_GT(gps.x(), l.centre.x());
        EXPECT_LT(gps.y(), l.centre.y());

        // The bars: GPS 12 (45 dB-Hz, used) is filled, GLONASS 70 (30,
        // only in view) pale, Galileo 305 (55, clipped to full) filled.
        const SkyPainter painter(font, QGuiApplication::palette());
        const SkyBarsGeometry g = painter.BarsGeometry(l, 3);
        const double snr[] = {45, 30, 55};
        for (int i = 0; i < 3; ++i) {
            const SkySatellite& sat = model.Snapshot().satellites[static_cast<std::size_t>(i)];
            const QColor colour = ColourOf(sat.system);
            const double x = g.plotLeft + g.slot * (i + 0.5);
            const double top = g.bottom - g.height * std::min(snr[i], 50.0) / 50.0;
            // Inside, halfway up, between two scale lines.
            const QColor inside = PixelAt(image, QPointF(x, g.bottom - g.height * 0.25));
            if (sat.used) {
                EXPECT_TRUE(Near(inside, colour, 6)) << Describe(inside);
            } else {
                EXPECT_FALSE(Near(inside, colour, 24)) << Describe(inside);
                EXPECT_FALSE(Near(inside, background, 6)) << Describe(inside);
            }
            // Above its top lies the background.
            EXPECT_TRUE(Near(PixelAt(image, QPointF(x, top - 3)), background, 40)) << i;
        }
    }
}

// Lines of the scale are one device pixel wide at every scale, so nothing
// is smeared over two pixel rows.
TEST(SkyView, ScaleLinesAreOneDevicePixelWide) {
    const QFont font = QGuiApplication::font();
    const CSkyModel model = SmallModel();
    const QColor background = QGuiApplication::palette().color(QPalette::Base);
    for (double dpr : {1.0, 1.5, 2.0}) {
        SCOPED_TRACE(dpr);
        const QSize size(480, 440);
        const QImage image = Render(model, size, dpr, font);
        const SkyLayout l = ComputeSkyLayout(QRectF(QPointF(0, 0), QSizeF(size)), font);
        // A column right of the three bars crosses the six scale lines.
        const int column = static_cast<int>(std::floor((l.bars.right() - 4) * dpr));
        int runs = 0;
        int longest = 0;
        int run = 0;
        for (int y = static_cast<int>(l.bars.top() * dpr); y < static_cast<int>(l.bars.bottom() * dpr); ++y) {
            if (image.pixelColor(column, y) != background) {
                ++run;
            } else if (run > 0) {
                ++runs;
                longest = std::max(longest, run);
                run = 0;
            }
        }
        EXPECT_EQ(6, runs);
        EXPECT_EQ(1, longest);
    }
}

// One painter keeps its pictures (background, marks, labels, compass
// letters) from paint to paint; whatever changed in between (the sky, the
// scale, the size, flat or upright bar labels), its picture must be the one
// a fresh painter paints.
TEST(SkyView, KeptPicturesFollowScaleSizeAndSky) {
#if defined(__SANITIZE_THREAD__)
    // Pure painting on one thread, dozens of full images: minutes under the
    // thread sanitizer and nothing for it to find. The other builds run it.
    GTEST_SKIP() << "painting only; too slow under ThreadSanitizer";
#endif
    const QFont font = QGuiApplication::font();
    const CSkyModel small = SmallModel();
    const CSkyModel recording = RecordingModel();
    struct Step {
        const CSkyModel* model;
        QSize size;
        double dpr;
    };
    const Step steps[] = {
        {&small, {480, 440}, 1.0},     {&recording, {480, 440}, 1.0}, {&recording, {480, 440}, 2.0},
        {&small, {480, 440}, 2.0},     {&recording, {400, 520}, 1.5}, {&small, {640, 480}, 1.5},
        {&recording, {480, 440}, 1.0},
    };
    SkyPainter kept(font, QGuiApplication::palette());
    int i = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(i++);
        QImage image(QSize(static_cast<int>(std::ceil(step.size.width() * step.dpr)),
                           static_cast<int>(std::ceil(step.size.height() * step.dpr))),
                     QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(step.dpr);
        QPainter p(&image);
        kept.Paint(p, QRectF(QPointF(0, 0), QSizeF(step.size)), *step.model);
        p.end();
        EXPECT_TRUE(image == Render(*step.model, step.size, step.dpr, font));
    }
}

TEST(SkyView, TinyAndEmptyAreasPaintWithoutHarm) {
    const QFont font = QGuiApplication::font();
    const CSkyModel model = RecordingModel();
    for (QSize size : {QSize(1, 1), QSize(30, 20), QSize(2000, 90)}) {
        const QImage image = Render(model, size, 1.0, font);
        EXPECT_EQ(size, image.size());
    }
    QImage image(10, 10, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    SkyPainter(font, QGuiApplication::palette()).Paint(p, QRectF(0, 0, 0, 0), CSkyModel());
}

TEST(SkyView, RecordingOfFortyThreeSatellitesFitsItsArea) {
    const CSkyModel model = RecordingModel();
    ASSERT_TRUE(model.HasData());
    const SkySnapshot& s = model.Snapshot();
    ASSERT_GE(s.satellites.size(), 40u);
    // Five systems of the recording, each sorted by number.
    std::set<Constellation> systems;
    for (std::size_t i = 0; i < s.satellites.size(); ++i) {
        systems.insert(s.satellites[i].system);
        if (i > 0 && s.satellites[i].system == s.satellites[i - 1].system) {
            EXPECT_LT(s.satellites[i - 1].id, s.satellites[i].id);
        }
    }
    EXPECT_EQ((std::set<Constellation>{Constellation::Gps, Constellation::Glonass, Constellation::Galileo,
                                       Constellation::BeiDou, Constellation::Sbas}),
              systems);
    EXPECT_GT(model.History().Size(), 20u);

    // Every legend line fits the information column of the window's
    // template size, in a face that has the glyphs.
    OwnDetail detail;
    detail->m_skyRadio->click();
    ProcessEvents();
    const SkyLayout l = detail->m_skyView->Layout();
    const QFontMetricsF fm(detail->m_skyView->font());
    for (std::size_t i = 0; i < kConstellationCount; ++i) {
        const QString name = QString::fromUtf8(ConstellationName(static_cast<Constellation>(i)).data());
        for (const char32_t ch : name.toUcs4()) EXPECT_TRUE(fm.inFontUcs4(ch)) << name.toStdString();
        EXPECT_LT(fm.horizontalAdvance(name) + fm.height(), l.info.width()) << name.toStdString();
    }
    // The longest fix type, in the larger bold face of the heading.
    const QString longest = QString::fromUtf8(FixKindText(FixKind::RtkFloat).data());
    QFont bold = detail->m_skyView->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.3);
    EXPECT_LE(QFontMetricsF(bold).horizontalAdvance(longest), l.info.width());
}

namespace {

// A crowded sky: 60 satellites of five systems, spread over the sky
// (deterministic), two in three used.
CSkyModel CrowdedModel(int count) {
    std::vector<int> prns;
    for (int i = 1; i <= 16; ++i) prns.push_back(i);        // GPS
    for (int i = 65; i <= 78; ++i) prns.push_back(i);       // GLONASS
    for (int i = 301; i <= 314; ++i) prns.push_back(i);     // Galileo
    for (int i = 401; i <= 416; ++i) prns.push_back(i);     // BeiDou
    for (int i = 120; i <= 140; i += 5) prns.push_back(i);  // SBAS
    prns.resize(static_cast<std::size_t>(count));
    std::vector<double> elevation, azimuth, snr;
    std::vector<int> used;
    for (std::size_t i = 0; i < prns.size(); ++i) {
        elevation.push_back(static_cast<double>((i * 37) % 85 + 3));
        azimuth.push_back(static_cast<double>((i * 73) % 360));
        snr.push_back(static_cast<double>(18 + (i * 11) % 32));
        if (i % 3 != 2) used.push_back(prns[i]);
    }
    auto r = MemoryReport::Create();
    r->SetInt32Vector(SENSOR_DATA_TYPE_SATELLITES_IN_VIEW_PRNS, prns);
    r->SetDoubleVector(SENSOR_DATA_TYPE_SATELLITES_IN_VIEW_ELEVATION, elevation);
    r->SetDoubleVector(SENSOR_DATA_TYPE_SATELLITES_IN_VIEW_AZIMUTH, azimuth);
    r->SetDoubleVector(SENSOR_DATA_TYPE_SATELLITES_IN_VIEW_STN_RATIO, snr);
    r->SetInt32Vector(SENSOR_DATA_TYPE_SATELLITES_USED_PRNS, used);
    CSkyModel m;
    m.Update(r.Get(), 5.0);
    return m;
}

}  // namespace

TEST(SkyView, FortyToSixtySatellitesKeepTheirNumbersApart) {
    OwnDetail detail;
    detail->m_skyRadio->click();
    ProcessEvents();
    CSkyView* view = detail->m_skyView;
    const QFont font = view->font();
    const QSize size = view->size();
    for (const int count : {43, 60}) {
        const CSkyModel model = CrowdedModel(count);
        const SkySnapshot& s = model.Snapshot();
        ASSERT_EQ(static_cast<std::size_t>(count), s.satellites.size());
        for (const double dpr : {1.0, 2.0}) {
            SCOPED_TRACE(testing::Message() << count << " satellites at scale " << dpr);
            const QImage image = Render(model, size, dpr, font);
            const SkyLayout l = ComputeSkyLayout(QRectF(QPointF(0, 0), QSizeF(size)), font);
            const SkyBarsGeometry g = SkyPainter(font, QGuiApplication::palette()).BarsGeometry(l, s.satellites.size());

            // The bar numbers: the strip below the axis holds one run of
            // ink per label drawn, with background between them - none
            // runs into the next.
            const std::vector<bool> labelled = BarLabelsShown(g, s.satellites.size());
            const int shown = static_cast<int>(std::count(labelled.begin(), labelled.end(), true));
            EXPECT_GE(shown, count / 3);
            const QColor base = QGuiApplication::palette().color(QPalette::Base);
            int runs = 0;
            bool inRun = false;
            const int top = static_cast<int>(std::ceil((g.bottom + 2) * dpr));
            const int bottom = static_cast<int>(std::floor(l.bars.bottom() * dpr)) - 1;
            for (int x = static_cast<int>(g.plotLeft * dpr); x < static_cast<int>(l.bars.right() * dpr); ++x) {
                bool ink = false;
                for (int y = top; y <= bottom && !ink; ++y) ink = !Near(image.pixelColor(x, y), base, 60);
                if (ink && !inRun) ++runs;
                inRun = ink;
            }
            EXPECT_EQ(shown, runs);

            // The plot: numbers only on marks with room for them, none two
            // on top of each other; a mark alone keeps its number.
            const std::vector<bool> numbered = PlotNumbersShown(l, s);
            for (std::size_t i = 0; i < s.satellites.size(); ++i) {
                const QPointF a = SkyPlotPoint(l, s.satellites[i].azimuth, s.satellites[i].elevation);
                bool alone = true;
                for (std::size_t j = 0; j < s.satellites.size(); ++j) {
                    if (j == i) continue;
                    const QPointF b = SkyPlotPoint(l, s.satellites[j].azimuth, s.satellites[j].elevation);
                    const double d = std::hypot(a.x() - b.x(), a.y() - b.y());
                    if (d < 1.7 * l.markRadius) alone = false;
                    if (numbered[i] && numbered[j]) {
                        EXPECT_GE(d, 1.7 * l.markRadius) << s.satellites[i].id;
                    }
                }
                if (alone) {
                    EXPECT_TRUE(numbered[i]) << s.satellites[i].id;
                }
            }
        }
    }

    // Every satellite is named on hover: over its mark (the one on top) and
    // over its bar.
    const CSkyModel model = CrowdedModel(60);
    detail->SetSkyModel(model);
    ProcessEvents();
    const SkyLayout l = view->Layout();
    const SkySnapshot& s = view->Model().Snapshot();
    const std::vector<bool> numbered = PlotNumbersShown(l, s);
    const SkyBarsGeometry g = SkyPainter(view->font(), view->palette()).BarsGeometry(l, s.satellites.size());
    for (std::size_t i = 0; i < s.satellites.size(); ++i) {
        const SkySatellite& sat = s.satellites[i];
        const QString name = QString::fromUtf8(ConstellationName(sat.system).data()) + QLatin1Char(' ') +
                             QString::number(sat.id) + QStringLiteral("  ");
        const QPointF bar(g.plotLeft + g.slot * (static_cast<double>(i) + 0.5), g.bottom - 1);
        EXPECT_TRUE(view->SatelliteAt(bar).startsWith(name)) << view->SatelliteAt(bar).toStdString();
        if (numbered[i]) {
            const QString text = view->SatelliteAt(SkyPlotPoint(l, sat.azimuth, sat.elevation));
            EXPECT_TRUE(text.startsWith(name)) << text.toStdString();
            EXPECT_TRUE(text.contains(sat.used ? QStringLiteral("測位に使用") : QStringLiteral("受信のみ")));
        }
    }
    EXPECT_EQ(QString(), view->SatelliteAt(QPointF(l.info.center())));
}

// On a real X display (run through tools/run-under-openbox.sh): the view of
// the recording as the window system shows it, at the scale the display
// is run with. Saves the screen when ZANTROPE_SCREENSHOT_DIR names a folder.
TEST(SkyScreenshot, RecordingOnTheDisplay) {
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) GTEST_SKIP() << "needs an X display";
    OwnDetail detail;
    detail->move(40, 40);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(detail.get()));
    const CSkyModel model = RecordingModel();
    detail->SetSkyModel(model);
    detail->m_skyRadio->click();
    CSkyView* view = detail->m_skyView;
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->PaintCount() > 0; }, 5000));
    QTest::qWait(300);  // the window manager's frame and the compositor

    QScreen* screen = detail->screen();
    ASSERT_NE(nullptr, screen);
    const QPoint origin = view->mapToGlobal(QPoint(0, 0));
    const QImage shot = screen->grabWindow(0, origin.x(), origin.y(), view->width(), view->height()).toImage();
    ASSERT_FALSE(shot.isNull());
    const double dpr = shot.devicePixelRatio();
    EXPECT_NEAR(screen->devicePixelRatio(), dpr, 1e-9);
    EXPECT_EQ(static_cast<int>(std::round(view->width() * dpr)), shot.width());

    int checked = 0;
    ExpectMarks(shot, view->Layout(), model.Snapshot(), view->palette().color(QPalette::Base), &checked);
    EXPECT_GE(checked, 8);

    if (const char* dir = std::getenv("ZANTROPE_SCREENSHOT_DIR"); dir && *dir) {
        QDir().mkpath(QString::fromUtf8(dir));
        const QString suffix = QStringLiteral("%1x").arg(dpr);
        screen->grabWindow(0).save(QStringLiteral("%1/sky-screen-%2.png").arg(QString::fromUtf8(dir), suffix));
        shot.save(QStringLiteral("%1/sky-view-%2.png").arg(QString::fromUtf8(dir), suffix));
    }
}

namespace {

// The SkyTraq receiver sends its satellites every third second: the view
// after an epoch without them still shows the last whole set.
TEST(SkyScreenshot, SkyTraqBetweenItsSatelliteReports) {
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) GTEST_SKIP() << "needs an X display";
    QFile file(QStringLiteral(ZANTROPE_TEST_DATA "/receivers/skytraq-dgps.log"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    CSkyModel model;
    double t = 0.0;
    int withoutOwn = 0;
    for (const NmeaEpoch& e :
         ParseNmeaEpochs(std::string_view(text.constData(), static_cast<std::size_t>(text.size())))) {
        if (!NmeaFixIsValid(e)) continue;
        model.Update(BuildNmeaReport(e, NmeaEpochTimestamp(e)).Get(), t += 1.0);
        withoutOwn = e.inView ? 0 : withoutOwn + 1;
        if (t > 30 && withoutOwn == 2) break;  // two seconds after the last set
    }
    ASSERT_EQ(withoutOwn, 2);
    ASSERT_EQ(model.Snapshot().satellites.size(), 16u);

    OwnDetail detail;
    detail->move(40, 40);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(detail.get()));
    detail->SetSkyModel(model);
    detail->m_skyRadio->click();
    CSkyView* view = detail->m_skyView;
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->PaintCount() > 0; }, 5000));
    QTest::qWait(300);
    QScreen* screen = detail->screen();
    ASSERT_NE(nullptr, screen);
    const QPoint origin = view->mapToGlobal(QPoint(0, 0));
    const QImage shot = screen->grabWindow(0, origin.x(), origin.y(), view->width(), view->height()).toImage();
    ASSERT_FALSE(shot.isNull());
    int checked = 0;
    ExpectMarks(shot, view->Layout(), model.Snapshot(), view->palette().color(QPalette::Base), &checked);
    EXPECT_GE(checked, 8);
    if (const char* dir = std::getenv("ZANTROPE_SCREENSHOT_DIR"); dir && *dir) {
        QDir().mkpath(QString::fromUtf8(dir));
        shot.save(QStringLiteral("%1/sky-skytraq-%2x.png").arg(QString::fromUtf8(dir)).arg(shot.devicePixelRatio()));
    }
}

}  // namespace
