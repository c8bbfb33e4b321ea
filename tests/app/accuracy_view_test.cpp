// The accuracy view of the detail window: its button and keys, that it does
// nothing while hidden, the restart, where the circles land, and (on a real
// X display) screenshots of a few fixes, of 864,000, with a reference
// position and while moving.
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFontInfo>
#include <QImage>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <random>

#include "detail/accuracy_view.h"
#include "detail/detail_dlg.h"
#include "own_detail.h"
#include "platform/qt/dialog_units.h"
#include "platform/rect.h"

namespace {

using apptest::FlushDeletes;
using apptest::OwnDetail;

constexpr double kLat = 35.6812362;
constexpr double kLon = 139.7671248;

// Fixes scattered normally around a point (sigma in metres), one a second.
void Scatter(CAccuracyModel& model, std::size_t count, double sigma, unsigned seed = 1) {
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0.0, sigma);
    const double metresPerDegree = 111320.0;
    const double cosLat = std::cos(kLat * std::numbers::pi / 180.0);
    for (std::size_t i = 0; i < count; ++i) {
        const double north = noise(random), east = noise(random);
        model.AddFix(static_cast<double>(i), kLat + north / metresPerDegree, kLon + east / (metresPerDegree * cosLat),
                     40.0 + noise(random), true);
    }
}

TEST(AccuracyViewButton, FourthViewButtonAndItsKeys) {
    OwnDetail detail;
    const DialogBaseUnits units = detail->BaseUnits();
    QPushButton* button = detail->m_accuracyRadio;
    ASSERT_NE(nullptr, button);
    EXPECT_EQ(QString::fromUtf8("測位精度"), button->text());
    EXPECT_EQ(button, detail->findChild<QWidget*>(QStringLiteral("control1015")));
    EXPECT_EQ(DluRectToPixels(units, 191, 5, 56, 20), button->geometry());
    EXPECT_EQ(detail->m_skyRadio->font(), button->font());
    EXPECT_EQ(detail->m_detailRadio->group(), button->group());
    EXPECT_FALSE(detail->m_accuracyView->isVisible());

    detail->ChooseView(3);
    EXPECT_TRUE(button->isChecked());
    EXPECT_TRUE(detail->m_accuracyView->isVisible());
    EXPECT_FALSE(detail->m_textEdit->isVisible());
    EXPECT_FALSE(detail->m_skyView->isVisible());
    EXPECT_EQ(detail->m_textEdit->geometry(), detail->m_accuracyView->geometry());
    // It stretches with the window like the text box.
    detail->resize(detail->width() + 80, detail->height() + 60);
    QCoreApplication::processEvents();
    EXPECT_EQ(detail->m_textEdit->geometry(), detail->m_accuracyView->geometry());
    detail->StepView(1);
    EXPECT_EQ(0, detail->CurrentView());
    EXPECT_TRUE(detail->m_textEdit->isVisible());
    EXPECT_FALSE(detail->m_accuracyView->isVisible());
}

TEST(AccuracyView, DoesNothingWhileHiddenAndRepaintsOnlyOnChangesWhenShown) {
    CAccuracyModel model;
    OwnDetail detail;
    detail->SetAccuracyModel(&model);
    CAccuracyView* view = detail->m_accuracyView;
    QCoreApplication::processEvents();
    const int hiddenPaints = view->PaintCount();
    Scatter(model, 50, 1.0);
    detail->AccuracyUpdated();
    QCoreApplication::processEvents();
    EXPECT_EQ(hiddenPaints, view->PaintCount());

    detail->ChooseView(3);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->PaintCount() > hiddenPaints; }, 5000));
    QCoreApplication::processEvents();
    const int shown = view->PaintCount();
    // Told of a report that changed nothing: no paint.
    detail->AccuracyUpdated();
    QCoreApplication::processEvents();
    EXPECT_EQ(shown, view->PaintCount());
    model.AddFix(100.0, kLat, kLon, 40.0, true);
    detail->AccuracyUpdated();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->PaintCount() > shown; }, 5000));
    // Many reports before the next frame make one paint.
    const int before = view->PaintCount();
    for (int i = 0; i < 20; ++i) {
        model.AddFix(200.0 + i, kLat, kLon, 40.0, true);
        detail->AccuracyUpdated();
    }
    QCoreApplication::processEvents();
    EXPECT_LE(view->PaintCount(), before + 1);
    detail->SetAccuracyModel(nullptr);
}

TEST(AccuracyView, ButtonAndAltRStartANewSample) {
    CAccuracyModel model;
    OwnDetail detail;
    detail->SetAccuracyModel(&model);
    detail->ChooseView(3);
    QPushButton* restart = detail->m_accuracyView->RestartButton();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(detail.get()));
    EXPECT_TRUE(restart->isVisible());
    Scatter(model, 30, 1.0);
    restart->click();
    EXPECT_EQ(0u, model.Count());

    Scatter(model, 30, 1.0);
    detail->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(detail.get()));
    QTest::keyClick(detail.get(), Qt::Key_R, Qt::AltModifier);
    EXPECT_EQ(0u, model.Count());
    // Hidden, the key does not reach it.
    Scatter(model, 30, 1.0);
    detail->ChooseView(0);
    QTest::keyClick(detail.get(), Qt::Key_R, Qt::AltModifier);
    EXPECT_EQ(30u, model.Count());
    detail->SetAccuracyModel(nullptr);
}

// The painting into an image: the CEP95 circle lies where the scale puts it
// (between half and two thirds of the plot's radius), and the fixes are
// drawn around the centre, also with 864,000 of them.
TEST(AccuracyView, CirclesAndFixesLieWhereTheScalePutsThem) {
    for (std::size_t count : {std::size_t{40}, std::size_t{864000}}) {
        SCOPED_TRACE(count);
        CAccuracyModel model;
        Scatter(model, count, 2.0);
        QFont font(QStringLiteral("IPAGothic"));
        font.setPixelSize(13);
        QPalette palette;
        palette.setColor(QPalette::Base, Qt::white);
        palette.setColor(QPalette::Text, Qt::black);
        const AccuracyPainter painter(font, palette);
        QImage image(700, 480, QImage::Format_RGB32);
        image.fill(Qt::white);
        {
            QPainter p(&image);
            painter.Paint(p, QRectF(0, 0, 700, 480), model);
        }
        if (const char* dir = std::getenv("ZANTROPE_SCREENSHOT_DIR"); dir && *dir) {
            QDir().mkpath(QString::fromUtf8(dir));
            image.save(QStringLiteral("%1/accuracy-image-%2.png").arg(QString::fromUtf8(dir)).arg(count));
        }
        const AccuracyLayout l = ComputeAccuracyLayout(QRectF(0, 0, 700, 480), font, 24);
        const AccuracyFigures& f = model.Figures();
        const double pixelsPerMetre = l.radius / AccuracyPlotRadius(f.cep95);
        const double fill = f.cep95 / AccuracyPlotRadius(f.cep95);
        EXPECT_GE(fill, 0.5);
        EXPECT_LE(fill, 2.0 / 3.0 + 1e-9);
        // Straight below the centre (no labels there): the vermilion of the
        // CEP95 circle at its radius.
        const QPoint centre = l.centre.toPoint();
        const int at = static_cast<int>(std::lround(l.centre.y() + f.cep95 * pixelsPerMetre));
        bool found = false;
        for (int y = at - 2; y <= at + 2 && !found; ++y) {
            const QColor c = image.pixelColor(centre.x() + 1, y);
            found = c.red() > 150 && c.green() < 140 && c.blue() < 90;
        }
        EXPECT_TRUE(found) << "no CEP95 circle at " << at;
        // Blue fixes in the plot: a few bins of three pixels each for the
        // forty, a cloud for the many.
        int blue = 0;
        const QRect plot = l.plot.toRect();
        for (int y = plot.top(); y <= plot.bottom(); ++y)
            for (int x = plot.left(); x <= plot.right(); ++x) {
                const QColor c = image.pixelColor(x, y);
                if (c.blue() > c.red() + 60 && c.blue() > c.green() + 20) ++blue;
            }
        EXPECT_GT(blue, count == 40 ? 150 : 20000);
    }
}

// On a real X display (run through tools/run-under-openbox.sh): each state
// as the window system shows it, saved when ZANTROPE_SCREENSHOT_DIR names a
// folder.
void Shoot(CDetailDlg* detail, const QString& name) {
    CAccuracyView* view = detail->m_accuracyView;
    const int before = view->PaintCount();
    view->update();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->PaintCount() > before; }, 5000));
    QTest::qWait(300);  // the window manager's frame and the compositor
    QScreen* screen = detail->screen();
    ASSERT_NE(nullptr, screen);
    const QPoint origin = detail->mapToGlobal(QPoint(0, 0));
    const QImage shot = screen->grabWindow(0, origin.x(), origin.y(), detail->width(), detail->height()).toImage();
    ASSERT_FALSE(shot.isNull());
    if (const char* dir = std::getenv("ZANTROPE_SCREENSHOT_DIR"); dir && *dir) {
        QDir().mkpath(QString::fromUtf8(dir));
        shot.save(
            QStringLiteral("%1/accuracy-%2-%3x.png").arg(QString::fromUtf8(dir), name).arg(shot.devicePixelRatio()));
    }
}

TEST(AccuracyScreenshot, FewManyReferenceAndMoving) {
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) GTEST_SKIP() << "needs an X display";
    CAccuracyModel model;
    OwnDetail detail;
    detail->move(40, 40);
    detail->SetAccuracyModel(&model);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(detail.get()));
    detail->ChooseView(3);
    Shoot(detail.get(), QStringLiteral("empty"));

    Scatter(model, 6, 1.5);
    model.Claims().errorRadius.Add(3.2);
    model.Claims().hdop.Add(0.9);
    Shoot(detail.get(), QStringLiteral("few"));

    model.Restart();
    Scatter(model, 864000, 1.5);
    Shoot(detail.get(), QStringLiteral("864000"));

    // A reference 2 m north-east of the scatter's centre.
    model.SetReference(GeoPosition{kLat - 1.4 / 111320.0, kLon - 1.4 / 90400.0, std::nullopt});
    Shoot(detail.get(), QStringLiteral("reference"));
    model.SetReference(std::nullopt);

    model.AddFix(900000.0, kLat + 0.001, kLon, 40.0, false);
    Shoot(detail.get(), QStringLiteral("moving"));
    detail->SetAccuracyModel(nullptr);
}

}  // namespace
