// The sky view of the detail window: a sky plot of the satellites in view,
// a signal bar per satellite and small charts of the fix quality over the
// last ten minutes with the current fix type in words.
//
// With many satellites (40-60 from four systems) nothing runs together: the
// bar numbers stand upright and are thinned to every one that has room,
// overlapping marks keep only the top one's number, and the tooltip names the
// satellite under the pointer (system, number, elevation, azimuth, signal).
//
// The painting is kept apart from the widget (PaintSkyView), so that it can
// draw into any paint device: the widget, an image in the benchmark, a test.
#pragma once

#include <QFont>
#include <QImage>
#include <QPalette>
#include <QPointF>
#include <QRectF>
#include <QStaticText>
#include <QWidget>
#include <array>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "report/sky_model.h"

class QPainter;

// Where the parts of the view lie in an area of the given size.
struct SkyLayout {
    QRectF plot;        // the square around the sky plot, marks included
    QPointF centre;     // the zenith
    double radius = 0;  // of the horizon ring
    double markRadius = 0;
    QRectF info;                   // fix type, counts and legend
    QRectF bars;                   // the signal bars with their axis and labels
    std::array<QRectF, 3> charts;  // satellites used, HDOP, horizontal error
};

SkyLayout ComputeSkyLayout(const QRectF& area, const QFont& font);

// Which satellites of the plot get their number on their mark: where marks
// overlap, only the one on top (used ones lie above the others) keeps its
// number, so no two numbers are drawn over each other. The others are still
// drawn, plain; their numbers are under the signal bars and in the tooltip.
std::vector<bool> PlotNumbersShown(const SkyLayout& layout, const SkySnapshot& snapshot);

// The pixel of a place in the sky.
QPointF SkyPlotPoint(const SkyLayout& layout, double azimuth, double elevation);

// Where the signal bars stand: slot i spans plotLeft + i * slot with a bar
// of barWidth in its middle, rising from bottom up to height at full scale.
struct SkyBarsGeometry {
    double plotLeft = 0, slot = 0, barWidth = 0, bottom = 0, height = 0;
    double labelHeight = 0;
    bool uprightLabels = false;
    // Room a label needs along the axis; when slots are narrower, only
    // labels at least this far apart are drawn (BarLabelsShown).
    double labelExtent = 0;
};

// Which bars get their number: from the left, each label that keeps
// labelExtent from the last one drawn, so the numbers never run together.
std::vector<bool> BarLabelsShown(const SkyBarsGeometry& geometry, std::size_t count);

// Satellite numbers laid out once per font and drawn from then on without
// new text layout.
class SkyNumberCache {
public:
    const QStaticText& Get(int id, const QFont& font) const;

private:
    mutable QFont m_font;
    mutable std::unordered_map<int, QStaticText> m_items;
};

// Colours and fonts of one paint, worked out once per font and palette.
class SkyPainter {
public:
    SkyPainter(const QFont& font, const QPalette& palette);

    void Paint(QPainter& p, const QRectF& area, const CSkyModel& model) const;
    const QFont& Font() const { return m_font; }
    SkyBarsGeometry BarsGeometry(const SkyLayout& layout, std::size_t count) const;

private:
    // Each part is painted in two layers: the background (what does not
    // depend on the data) and the data on top of it.
    void PaintPlot(QPainter& p, const SkyLayout& l, const SkySnapshot& s, bool background) const;
    void PaintInfo(QPainter& p, const SkyLayout& l, const CSkyModel& m, bool background) const;
    void PaintBars(QPainter& p, const SkyLayout& l, const SkySnapshot& s, bool background) const;
    void PaintChart(QPainter& p, const QRectF& r, int series, const FixHistory& h, bool background) const;
    // The mark of a satellite, drawn once per radius and scale.
    const QImage& MarkSprite(Constellation c, bool used, double radius, double dpr) const;
    // The mark of a satellite with its number on it, drawn once per
    // satellite, radius and scale.
    const QImage& NumberedMark(const SkySatellite& sat, const QFont& label, double radius, double dpr) const;
    // The number under a signal bar, drawn once per satellite and scale;
    // *textTopLeft is where the text's box lies in the image.
    const QFont& BarFont(bool used) const { return used ? m_smallBold : m_small; }
    // The compass letters for this layout and scale.
    void PrepareCompass(const SkyLayout& l, double dpr) const;
    const QImage& BarLabel(const SkySatellite& sat, bool upright, double dpr, QPointF* textTopLeft) const;

    QFont m_font;
    QFont m_small;
    QFont m_bold;
    QFont m_smallBold;
    QPalette m_palette;
    SkyNumberCache m_plotNumbers;
    SkyNumberCache m_numbers;
    SkyNumberCache m_boldNumbers;
    mutable std::array<QImage, kConstellationCount * 2> m_sprites;
    mutable double m_spriteRadius = -1;
    mutable double m_spriteDpr = 0;
    mutable std::unordered_map<std::int64_t, QImage> m_numberedMarks;
    mutable QFont m_numberedMarksFont;
    mutable std::unordered_map<std::int64_t, QImage> m_barLabels;
    mutable double m_barLabelDpr = 0;
    // The compass letters on their patches, drawn with the background.
    struct CompassMark {
        QPointF at;
        QImage image;
    };
    mutable std::array<CompassMark, 4> m_compass;
    mutable QImage m_background;
    mutable QRectF m_backgroundArea;
    mutable double m_backgroundDpr = 0;
    mutable bool m_backgroundUpright = false;
};

class CSkyView : public QWidget {
    Q_OBJECT
public:
    explicit CSkyView(QWidget* parent = nullptr);

    // Takes a copy of the model; repaints only while the view is shown.
    void SetModel(const CSkyModel& model);
    const CSkyModel& Model() const { return m_model; }
    SkyLayout Layout() const;

    // How often the view has painted itself (for tests).
    int PaintCount() const { return m_paintCount; }

    // The satellite under a point of the view (its mark in the plot or its
    // bar), as the tooltip names it; empty where there is none.
    QString SatelliteAt(const QPointF& point) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;

private:
    CSkyModel m_model;
    SkyPainter m_painter;
    int m_paintCount = 0;
};
