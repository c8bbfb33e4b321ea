/*
 * Paints the satellite display: a polar plot of the sky, a column of fix figures with a legend,
 * signal bars and three history charts. ComputeSkyLayout derives the rectangles from the area and
 * the font, and SkyPainter::Paint runs each part twice, once into a cached background image for
 * what is independent of the data and then live on top of its copy. CSkyView keeps a copy of the
 * model, hands it to the painter and finds the satellite under the mouse with the same geometry
 * functions. The painter's methods are const but fill caches of images and laid-out numbers, and
 * each cache is emptied when a value it was built for changes.
 */
#include "detail/sky_view.h"

#include <QEvent>
#include <QHelpEvent>
#include <QToolTip>
#include <QFontMetricsF>
#include <QPaintDevice>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QStaticText>
#include <QString>
#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

// The gap around the whole view and between its blocks, in logical pixels.
constexpr double kMargin = 4.0;
// Samples further apart than this are not joined in a chart: the reports
// stopped for a while.
constexpr std::int64_t kChartGapSeconds = 10;

// A string_view need not end in a zero byte, so the length is passed along.
QString Text(std::string_view utf8) { return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())); }

QColor ColourOf(Constellation c) {
    const SkyColour k = ConstellationColour(c);
    return QColor(k.r, k.g, k.b);
}

// Dark text on light fills, white text on dark ones.
QColor TextOn(const QColor& fill) {
    // Weights the channels by how bright they look. Pure green comes to 0.587 and gets white text,
    // yellow to 0.886 and gets dark text.
    const double luminance = 0.299 * fill.redF() + 0.587 * fill.greenF() + 0.114 * fill.blueF();
    return luminance > 0.6 ? QColor(0x20, 0x20, 0x20) : QColor(Qt::white);
}

// A coordinate on the middle of a device pixel, so that a one-pixel line is
// sharp at any scale.
double Snap(double v, double dpr) { return (std::floor(v * dpr) + 0.5) / dpr; }

// A rectangle on whole device pixels.
QRectF SnapRect(const QRectF& r, double dpr) {
    // Rounds the four edges rather than position and size, so rectangles that share an edge still
    // share it afterwards. At a scale of 1.5 the edge 10.4 becomes 16 / 1.5, about 10.67.
    const double l = std::round(r.left() * dpr) / dpr;
    const double t = std::round(r.top() * dpr) / dpr;
    const double rr = std::round(r.right() * dpr) / dpr;
    const double b = std::round(r.bottom() * dpr) / dpr;
    return QRectF(QPointF(l, t), QPointF(rr, b));
}

double DprOf(const QPainter& p) { return p.device() ? p.device()->devicePixelRatioF() : 1.0; }

// The smallest of 1, 1.5, 2, 3, 4, 5, 6 or 8 times a power of ten that is at
// least v (and at least floorValue).
double NiceCeiling(double v, double floorValue) {
    // The floor also keeps zero and negative values away from the logarithm, provided floorValue
    // is positive.
    v = std::max(v, floorValue);
    // For v = 23 the power is 10, and the steps 10, 15 and 20 are too small, so the result is 30.
    const double power = std::pow(10.0, std::floor(std::log10(v)));
    for (double step : {1.0, 1.5, 2.0, 3.0, 4.0, 5.0, 6.0, 8.0, 10.0})
        if (step * power >= v - 1e-9) return step * power;
    // Reached only if rounding in the logarithm made the power too small for all the steps.
    return 10.0 * power;
}

QString Number(double v, int decimals) { return QString::number(v, 'f', decimals); }

}  // namespace

// Returns the laid-out number for an id, making it on first use. The cache serves one font at a
// time, so callers that alternate between fonts need a cache for each, or every call would lay the
// text out again.
const QStaticText& SkyNumberCache::Get(int id, const QFont& font) const {
    // Checked before the lookup, so that a number laid out for the former font is not returned.
    // References handed out earlier end here.
    if (font != m_font) {
        m_font = font;
        m_items.clear();
    }
    auto it = m_items.find(id);
    if (it == m_items.end()) {
        QStaticText text(QString::number(id));
        // Spares Qt the test whether the text is rich text.
        text.setTextFormat(Qt::PlainText);
        text.setPerformanceHint(QStaticText::AggressiveCaching);
        // Does the layout now rather than at the first drawing.
        text.prepare(QTransform(), font);
        it = m_items.emplace(id, std::move(text)).first;
    }
    return it->second;
}

namespace {}  // namespace

// Depends on nothing but the area and the font, so that painting and the tooltip search arrive at
// the same places. The minimum heights add up to 12.2 text lines plus two margins; in a lower area
// the blocks run past the bottom edge instead of shrinking further.
SkyLayout ComputeSkyLayout(const QRectF& area, const QFont& font) {
    const QFontMetricsF fm(font);
    const double line = fm.height();
    const QRectF inner = area.adjusted(kMargin, kMargin, -kMargin, -kMargin);
    // At least 1, so that the sizes derived from these stay positive in a tiny window.
    const double w = std::max(inner.width(), 1.0);
    const double h = std::max(inner.height(), 1.0);

    SkyLayout l;
    // With h = 600 and a line of 16, the charts get 90 and the bars 144, both within their limits,
    // which leaves 600 - 90 - 144 - 8 = 358 for the top block.
    const double chartsHeight = std::clamp(h * 0.15, 3.2 * line, 7.0 * line);
    const double barsHeight = std::clamp(h * 0.24, 5.0 * line, 12.0 * line);
    const double topHeight = std::max(h - chartsHeight - barsHeight - 2 * kMargin, 4.0 * line);

    // The plot is square and takes what the information column leaves.
    const double infoWidth = std::min(std::max(w * 0.34, 9.0 * fm.horizontalAdvance(QStringLiteral("0"))), w * 0.5);
    // With w = 500, a column of 170 and a top height of 358, the width decides: 500 - 170 - 4 =
    // 326. Where the height decides instead, the column takes the width left over.
    const double side = std::max(std::min(topHeight, w - infoWidth - kMargin), 2.0 * line);
    l.plot = QRectF(inner.left(), inner.top(), side, side);
    l.centre = l.plot.center();
    // Leaves about one text line around the circle for the compass letters, which stand outside
    // the horizon.
    l.radius = std::max(side / 2.0 - line * 1.05, 1.0);
    // Grows with the plot but is tied to the text height at both ends, so that a number still fits
    // inside the mark.
    l.markRadius = std::clamp(l.radius * 0.07, line * 0.62, line * 1.1);
    l.info = QRectF(l.plot.right() + kMargin, inner.top(), std::max(inner.right() - l.plot.right() - kMargin, 0.0),
                    topHeight);

    const double barsTop = inner.top() + topHeight + kMargin;
    l.bars = QRectF(inner.left(), barsTop, w, barsHeight);
    const double chartsTop = barsTop + barsHeight + kMargin;
    // Three charts with two gaps between them: a width of 500 gives (500 - 8) / 3 = 164 each,
    // starting at 0, 168 and 336.
    const double chartWidth = (w - 2 * kMargin) / 3.0;
    for (int i = 0; i < 3; ++i)
        l.charts[static_cast<std::size_t>(i)] =
            QRectF(inner.left() + i * (chartWidth + kMargin), chartsTop, chartWidth, chartsHeight);
    return l;
}

// Decides which marks carry their number, one entry per satellite in the snapshot's order. A
// number is dropped when a mark drawn later lies too close. Compares all pairs, which suits the
// short lists of satellites in view.
std::vector<bool> PlotNumbersShown(const SkyLayout& layout, const SkySnapshot& s) {
    const std::size_t n = s.satellites.size();
    std::vector<bool> shown(n, false);
    // Drawn unused first, then used: a later one of the same kind, or any
    // used one over an unused one, lies on top.
    auto drawnAfter = [&s](std::size_t a, std::size_t b) {
        // True when b is drawn after a. This has to match the two passes in PaintPlot, or the
        // number of the upper mark would be hidden instead of the lower one's.
        const bool ua = s.satellites[a].used;
        const bool ub = s.satellites[b].used;
        return ua != ub ? ub : b > a;
    };
    // Closer than this, the numbers would touch.
    const double apart = 1.7 * layout.markRadius;
    for (std::size_t i = 0; i < n; ++i) {
        const SkySatellite& sat = s.satellites[i];
        // A satellite without a position has no mark, so its entry stays false.
        if (!sat.placed) continue;
        const QPointF at = SkyPlotPoint(layout, sat.azimuth, sat.elevation);
        bool covered = false;
        for (std::size_t j = 0; j < n && !covered; ++j) {
            const SkySatellite& other = s.satellites[j];
            // Whether the other mark shows its own number does not matter: its disc covers this
            // one either way.
            if (j == i || !other.placed || !drawnAfter(i, j)) continue;
            const QPointF o = SkyPlotPoint(layout, other.azimuth, other.elevation);
            covered = std::hypot(o.x() - at.x(), o.y() - at.y()) < apart;
        }
        shown[i] = !covered;
    }
    return shown;
}

// Chooses from left to right which bars get a number, skipping those that would run into the last
// one shown. With slots of 10 and an extent of 16 the centres are 5, 15, 25 and 35: 5 is shown, 15
// is too close, 25 is shown, 35 is too close.
std::vector<bool> BarLabelsShown(const SkyBarsGeometry& g, std::size_t count) {
    std::vector<bool> shown(count, false);
    // Far enough to the left that the first label passes the test.
    double last = -1e300;
    for (std::size_t i = 0; i < count; ++i) {
        const double centre = g.slot * (static_cast<double>(i) + 0.5);
        // The small addition keeps labels that fit exactly from being lost to rounding.
        if (centre - last + 1e-9 >= g.labelExtent) {
            shown[i] = true;
            last = centre;
        }
    }
    return shown;
}

// The one conversion from sky angles to the widget. Marks, hidden numbers, compass letters and the
// tooltip search all go through it and therefore agree.
QPointF SkyPlotPoint(const SkyLayout& layout, double azimuth, double elevation) {
    const SkyPoint p = SkyPosition(azimuth, elevation);
    return {layout.centre.x() + p.x * layout.radius, layout.centre.y() + p.y * layout.radius};
}

// Derives the smaller and bolder fonts from the widget's font. A font carries either a pixel size
// or a point size, and pixelSize() is not positive in the second case, so each size is scaled in
// the unit the font was set in. A font of 16 pixels gives 13 for the small one and 20 for the
// heading.
SkyPainter::SkyPainter(const QFont& font, const QPalette& palette) : m_font(font), m_palette(palette) {
    m_small = font;
    if (font.pixelSize() > 0)
        m_small.setPixelSize(std::max(font.pixelSize() * 85 / 100, 8));
    else
        m_small.setPointSizeF(std::max(font.pointSizeF() * 0.85, 6.0));
    // Copied after the size is set, so that both small fonts have the same size.
    m_smallBold = m_small;
    m_smallBold.setBold(true);
    m_bold = font;
    m_bold.setBold(true);
    if (font.pixelSize() > 0)
        m_bold.setPixelSize(font.pixelSize() * 13 / 10);
    else
        m_bold.setPointSizeF(font.pointSizeF() * 1.3);
}

void SkyPainter::Paint(QPainter& p, const QRectF& area, const CSkyModel& model) const {
    // A window shrunk to nothing leaves nothing to paint.
    if (!(area.width() >= 1.0 && area.height() >= 1.0)) return;
    // Worked out once and handed to every part, so that the background and the live drawing line
    // up.
    const SkyLayout l = ComputeSkyLayout(area, m_font);
    const double dpr = DprOf(p);
    // The number of satellites affects the background only through this flag: upright labels take
    // more height and move the scale lines up. A count that leaves the flag unchanged keeps the
    // cached image.
    const bool upright = BarsGeometry(l, model.Snapshot().satellites.size()).uprightLabels;
    // What does not change with the data (the sky's rings, the legend, the
    // scales and frames) is drawn once per size and scale and then copied.
    if (m_background.isNull() || m_backgroundArea != area || m_backgroundDpr != dpr || m_backgroundUpright != upright) {
        // In the device's own format where it is an image, so that the copy
        // needs no conversion.
        QImage::Format format = QImage::Format_ARGB32_Premultiplied;
        // The device type is tested before the cast, since the painter may also be working on a
        // widget.
        if (p.device() && p.device()->devType() == QInternal::Image &&
            static_cast<QImage*>(p.device())->format() == QImage::Format_RGB32)
            format = QImage::Format_RGB32;
        // The image is sized in device pixels and rounded up, so that a fractional width is still
        // covered.
        m_background = QImage(static_cast<int>(std::ceil(area.width() * dpr)),
                              static_cast<int>(std::ceil(area.height() * dpr)), format);
        m_background.setDevicePixelRatio(dpr);
        m_backgroundArea = area;
        m_backgroundDpr = dpr;
        m_backgroundUpright = upright;
        QPainter q(&m_background);
        // Lets the parts draw with the same layout coordinates as on the real device, wherever the
        // area begins.
        q.translate(-area.topLeft());
        q.fillRect(area, m_palette.color(QPalette::Base));
        PaintPlot(q, l, model.Snapshot(), true);
        PaintInfo(q, l, model, true);
        PaintBars(q, l, model.Snapshot(), true);
        for (int i = 0; i < 3; ++i) PaintChart(q, l.charts[static_cast<std::size_t>(i)], i, model.History(), true);
        // The compass letters depend on the same layout and scale as the background, so they are
        // renewed together with it. They stay separate images because they go on top of the
        // satellites.
        PrepareCompass(l, dpr);
    }
    // Opaque everywhere: a plain copy, no blending.
    p.save();
    // Source mode replaces the pixels below instead of blending with them. The save and restore
    // around it keep the mode from reaching the live parts.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(area.topLeft(), m_background);
    p.restore();
    PaintPlot(p, l, model.Snapshot(), false);
    PaintInfo(p, l, model, false);
    PaintBars(p, l, model.Snapshot(), false);
    for (int i = 0; i < 3; ++i) PaintChart(p, l.charts[static_cast<std::size_t>(i)], i, model.History(), false);
}

// Draws the fixed sky when background is set, otherwise the satellites, the compass letters and
// the notice for an empty list. Each way out restores the painter's state, so the calls stay
// balanced.
void SkyPainter::PaintPlot(QPainter& p, const SkyLayout& l, const SkySnapshot& s, bool background) const {
    const QColor text = m_palette.color(QPalette::Text);
    const QColor grid = m_palette.color(QPalette::Mid);
    const QColor faint = m_palette.color(QPalette::AlternateBase);
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    if (background) {
        const double dpr = DprOf(p);
        // The axes are straight lines and would blur between two pixels; the rings are smoothed
        // anyway and use the exact centre.
        const double cx = Snap(l.centre.x(), dpr);
        const double cy = Snap(l.centre.y(), dpr);
        // The sky down to the horizon, the 30° and 60° rings and the axes.
        p.setPen(Qt::NoPen);
        p.setBrush(faint);
        p.drawEllipse(l.centre, l.radius, l.radius);
        QPen ring(grid, 1.0);
        // A cosmetic pen keeps its width whatever transformation the painter has.
        ring.setCosmetic(true);
        p.setPen(ring);
        p.setBrush(Qt::NoBrush);
        // Elevation falls evenly from the centre to the edge, so 0°, 30° and 60° lie at 1, 2/3 and
        // 1/3 of the radius.
        for (double fraction : {1.0, 2.0 / 3.0, 1.0 / 3.0})
            p.drawEllipse(l.centre, l.radius * fraction, l.radius * fraction);
        p.drawLine(QPointF(cx, l.centre.y() - l.radius), QPointF(cx, l.centre.y() + l.radius));
        p.drawLine(QPointF(l.centre.x() - l.radius, cy), QPointF(l.centre.x() + l.radius, cy));

        // Elevation of the rings along the north axis, compass marks outside.
        p.setFont(m_small);
        p.setPen(grid.darker(130));
        const QFontMetricsF sm(m_small);
        for (int elevation : {30, 60}) {
            // The 30° ring lies at 60 / 90 of the radius. The text stands just inside the ring, to
            // the right of the axis.
            const double r = l.radius * (90 - elevation) / 90.0;
            p.drawText(QPointF(cx + 3, l.centre.y() - r + sm.ascent() + 1), QString::number(elevation) + QChar(0x00B0));
        }
        p.restore();
        return;
    }
    // The satellites: unused first, so that the used ones lie on top.
    QFont label = m_small;
    // Font pixel sizes are whole numbers: a mark radius of 10.2 gives 9.69, cut to 9. Below 7 the
    // size no longer shrinks with the mark.
    label.setPixelSize(std::max(static_cast<int>(l.markRadius * 0.95), 7));
    p.setFont(label);
    const double rs = l.markRadius;
    // Indexed like the satellite list, so both passes below can share it.
    const std::vector<bool> numbered = PlotNumbersShown(l, s);
    for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t i = 0; i < s.satellites.size(); ++i) {
            const SkySatellite& sat = s.satellites[i];
            // The first pass takes the unused satellites and the second the used ones.
            if (!sat.placed || sat.used != (pass == 1)) continue;
            const QPointF at = SkyPlotPoint(l, sat.azimuth, sat.elevation);
            const QImage& mark =
                numbered[i] ? NumberedMark(sat, label, rs, DprOf(p)) : MarkSprite(sat.system, sat.used, rs, DprOf(p));
            // The image is measured in device pixels, so its width is divided by its scale: 33
            // pixels at 1.5 are 22 units, half of which is 11. Drawing from there puts the centre
            // of the mark on the satellite's position.
            const double half = mark.width() / mark.devicePixelRatio() / 2;
            p.drawImage(at - QPointF(half, half), mark);
        }
    }
    // The compass letters lie on top of the satellites near the horizon.
    for (const CompassMark& m : m_compass)
        if (!m.image.isNull()) p.drawImage(m.at, m.image);

    // The notice sits below the centre, clear of the crossing of the axes.
    if (s.satellites.empty()) {
        p.setFont(m_font);
        p.setPen(text);
        p.drawText(QRectF(l.centre.x() - l.radius, l.centre.y() + l.radius / 6, 2 * l.radius,
                          QFontMetricsF(m_font).height() * 1.5),
                   Qt::AlignCenter, QStringLiteral("衛星情報なし"));
    }
    p.restore();
}

// Draws the legend when background is set, otherwise the heading and three rows of figures. The
// two halves are drawn at different times and meet only through the height the legend leaves free,
// so another row needs more room there too.
void SkyPainter::PaintInfo(QPainter& p, const SkyLayout& l, const CSkyModel& m, bool background) const {
    const SkySnapshot& s = m.Snapshot();
    const QColor text = m_palette.color(QPalette::Text);
    const QFontMetricsF fm(m_font);
    const double line = fm.height();
    p.save();
    // Rows are given the full column width even where they start further right; the clip cuts off
    // what would run out of the column.
    p.setClipRect(l.info);
    p.setPen(text);

    double y = l.info.top();
    p.setFont(m_bold);
    const QFontMetricsF bm(m_bold);
    if (background) {
        // The legend's place below the heading and the three rows.
        y += bm.height() + 2 + line * 3.4;
    } else {
        p.drawText(QRectF(l.info.left(), y, l.info.width(), bm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                   Text(FixKindText(m.HasData() ? s.fix : FixKind::Unknown)));
        y += bm.height() + 2;

        p.setFont(m_font);
        // Draws one row and moves y down by a line, so the order of the calls is the order on
        // screen.
        auto row = [&](const QString& t) {
            p.drawText(QRectF(l.info.left(), y, l.info.width(), line), Qt::AlignLeft | Qt::AlignVCenter, t);
            y += line;
        };
        // A negative count, HDOP or error radius stands for an unknown value and is shown as a
        // dash.
        const QString used = s.usedCount >= 0 ? QString::number(s.usedCount) : QStringLiteral("-");
        row(QStringLiteral("使用 %1 / 可視 %2").arg(used).arg(s.satellites.size()));
        row(QStringLiteral("HDOP %1").arg(s.hdop >= 0 ? Number(s.hdop, 1) : QStringLiteral("-")));
        row(QStringLiteral("水平誤差 %1")
                .arg(s.errorRadius >= 0 ? Number(s.errorRadius, 1) + QStringLiteral(" m") : QStringLiteral("-")));
        p.restore();
        return;
    }
    p.setFont(m_font);

    // The legend: one swatch per constellation, then what filled and hollow
    // mean.
    p.setRenderHint(QPainter::Antialiasing, true);
    const double r = std::min(line * 0.36, 7.0);
    // Walks the enumeration by number, so its values have to run from 0 without gaps up to the
    // count.
    for (std::size_t i = 0; i < kConstellationCount; ++i) {
        const auto c = static_cast<Constellation>(i);
        const QColor colour = ColourOf(c);
        p.setPen(QPen(colour.darker(140), 1.0));
        p.setBrush(colour);
        p.drawEllipse(QPointF(l.info.left() + r + 1, y + line / 2), r, r);
        p.setPen(text);
        p.drawText(QRectF(l.info.left() + 2 * r + 6, y, l.info.width(), line), Qt::AlignLeft | Qt::AlignVCenter,
                   Text(ConstellationName(c)));
        y += line;
    }
    y += line * 0.2;
    const QColor sample = ColourOf(Constellation::Gps);
    p.setPen(QPen(sample.darker(140), 1.0));
    p.setBrush(sample);
    p.drawEllipse(QPointF(l.info.left() + r + 1, y + line / 2), r, r);
    p.setPen(text);
    p.drawText(QRectF(l.info.left() + 2 * r + 6, y, l.info.width(), line), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("測位に使用"));
    y += line;
    p.setPen(QPen(sample, 2.0));
    p.setBrush(m_palette.color(QPalette::Base));
    // The wider pen reaches 1 beyond this radius, the thinner one 0.5 beyond r, so the hollow and
    // the filled sample end at the same outer edge.
    p.drawEllipse(QPointF(l.info.left() + r + 1, y + line / 2), r - 0.5, r - 0.5);
    p.setPen(text);
    p.drawText(QRectF(l.info.left() + 2 * r + 6, y, l.info.width(), line), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("受信のみ"));
    p.restore();
}

// Draws the title and the scale when background is set, otherwise one bar per satellite with its
// number below. Places come from BarsGeometry in both cases, which keeps the bars on the scale of
// the cached image.
void SkyPainter::PaintBars(QPainter& p, const SkyLayout& l, const SkySnapshot& s, bool background) const {
    const QColor text = m_palette.color(QPalette::Text);
    const QColor grid = m_palette.color(QPalette::Mid);
    const QFontMetricsF sm(m_small);
    const double dpr = DprOf(p);
    p.save();
    p.setClipRect(l.bars);

    p.setFont(m_small);
    p.setPen(text);
    const QRectF title(l.bars.left(), l.bars.top(), l.bars.width(), sm.height());
    if (background) p.drawText(title, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("信号強度 (dB-Hz)"));

    const std::size_t n = s.satellites.size();
    const SkyBarsGeometry g = BarsGeometry(l, n);
    const double plotLeft = g.plotLeft;
    const double plotWidth = std::max(l.bars.right() - plotLeft, 1.0);
    const double slot = g.slot;
    const bool upright = g.uprightLabels;
    const double labelHeight = g.labelHeight;
    const double bottom = g.bottom;
    const double height = g.height;
    const double top = bottom - height;
    const double axisWidth = plotLeft - l.bars.left();

    // Scale lines every 10 dB-Hz.
    if (background) {
        QPen gridPen(grid, 1.0);
        gridPen.setCosmetic(true);
        for (int db = 0; db <= 50; db += 10) {
            // Measured upwards from the axis in the share of kSignalFullScale, then moved to a
            // pixel's middle to keep the line sharp.
            const double y = Snap(bottom - height * db / kSignalFullScale, dpr);
            p.setPen(gridPen);
            p.drawLine(QPointF(plotLeft, y), QPointF(l.bars.right(), y));
            // Labels 10, 30 and 50; the lines at 0, 20 and 40 go without, which leaves room
            // between the texts.
            if (db % 20 == 10 || db == 50) {
                p.setPen(grid.darker(150));
                p.drawText(QRectF(l.bars.left(), y - sm.height() / 2, axisWidth - 3, sm.height()),
                           Qt::AlignRight | Qt::AlignVCenter, db == 50 ? QStringLiteral("50+") : QString::number(db));
            }
        }
        p.restore();
        return;
    }

    if (n == 0) {
        p.setPen(text);
        p.drawText(QRectF(plotLeft, top, plotWidth, height), Qt::AlignCenter, QStringLiteral("衛星情報なし"));
        p.restore();
        return;
    }

    const double barWidth = g.barWidth;
    const std::vector<bool> labelled = BarLabelsShown(g, n);
    for (std::size_t i = 0; i < n; ++i) {
        const SkySatellite& sat = s.satellites[i];
        const QColor colour = ColourOf(sat.system);
        // Centres the bar in its slot: a slot of 20 holds a bar of 14.4 with 2.8 free on each
        // side.
        const double x = plotLeft + slot * static_cast<double>(i) + (slot - barWidth) / 2;
        const double barHeight = height * SignalFraction(sat.snr);
        // Without a signal there is no bar, but the number below may still be drawn.
        if (barHeight > 0) {
            const QRectF bar = SnapRect(QRectF(x, bottom - barHeight, barWidth, barHeight), dpr);
            if (sat.used) {
                p.fillRect(bar, colour);
            } else {
                // Only in view: a pale bar with the constellation's edge.
                QColor pale = colour;
                pale.setAlpha(70);
                p.fillRect(bar, pale);
                QPen edge(colour, 1.0);
                edge.setCosmetic(true);
                p.setPen(edge);
                p.setBrush(Qt::NoBrush);
                // Moved in by half a device pixel, so that the edge falls on the outermost pixels
                // of the fill and not beside it.
                p.drawRect(bar.adjusted(0.5 / dpr, 0.5 / dpr, -0.5 / dpr, -0.5 / dpr));
            }
        }
        // The number under the bar, in the constellation's colour; bold
        // when the satellite is used.
        if (!labelled[i]) continue;
        QPointF inImage;
        const QImage& label = BarLabel(sat, upright, dpr, &inImage);
        // The text's own size, not the image's: the image has padding and is rounded up, which
        // would shift the label off the centre of its slot.
        const QSizeF size = (sat.used ? m_boldNumbers : m_numbers).Get(sat.id, BarFont(sat.used)).size();
        const double centreX = plotLeft + slot * (static_cast<double>(i) + 0.5);
        // Upright, the text reads from the bottom up and ends two pixels
        // below the axis.
        const QPointF textTopLeft =
            upright ? QPointF(centreX - size.height() / 2, bottom + 4)
                    : QPointF(centreX - size.width() / 2, bottom + (labelHeight - size.height()) / 2);
        // Takes the padding off again, so that the text and not the image's corner lands on the
        // chosen point.
        p.drawImage(textTopLeft - inImage, label);
    }
    p.restore();
}

void SkyPainter::PrepareCompass(const SkyLayout& l, double dpr) const {
    // Each letter on a patch of the background so that it stays legible,
    // drawn into an image that lies on whole device pixels: copied as it
    // is, it looks the same as drawn in place.
    const QFontMetricsF fm(m_font);
    const double gap = fm.height() * 0.55;
    static const char16_t kLetters[] = {u'N', u'E', u'S', u'W'};
    for (std::size_t i = 0; i < m_compass.size(); ++i) {
        // The letters stand in the order of the compass, 90° apart, starting from north.
        const double az = 90.0 * static_cast<double>(i);
        const QString t{QChar(kLetters[i])};
        const QPointF at = SkyPlotPoint(l, az, 0.0);
        const double dx = std::sin(az * std::numbers::pi / 180.0) * gap;
        // Screen y grows downwards, hence the minus: north moves up by the gap, and east moves
        // right by it.
        const double dy = -std::cos(az * std::numbers::pi / 180.0) * gap;
        const double w = fm.horizontalAdvance(t) + 4;
        const QRectF box(at.x() + dx - w / 2, at.y() + dy - fm.height() / 2, w, fm.height());
        // Rounded down to a whole device pixel and moved out by one more, which leaves room for
        // smoothed edges. A left edge of 10.3 at a scale of 2 gives 20 / 2 - 0.5 = 9.5.
        const QPointF origin(std::floor(box.left() * dpr) / dpr - 1 / dpr, std::floor(box.top() * dpr) / dpr - 1 / dpr);
        QImage image(static_cast<int>(std::ceil((box.right() - origin.x()) * dpr)) + 2,
                     static_cast<int>(std::ceil((box.bottom() - origin.y()) * dpr)) + 2,
                     QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(dpr);
        image.fill(Qt::transparent);
        QPainter q(&image);
        q.setRenderHint(QPainter::Antialiasing, true);
        q.translate(-origin);
        q.setPen(Qt::NoPen);
        q.setBrush(m_palette.color(QPalette::Base));
        q.drawRoundedRect(box, 3, 3);
        q.setFont(m_font);
        q.setPen(m_palette.color(QPalette::Text));
        q.drawText(box, Qt::AlignCenter, t);
        // The painter has to let go of the image before it is moved into the array.
        q.end();
        m_compass[i] = {origin, std::move(image)};
    }
}

// Returns a mark with the satellite's number drawn in, made once for each satellite and state. The
// reference points into the cache, so it should be used before the next call that may empty it.
const QImage& SkyPainter::NumberedMark(const SkySatellite& sat, const QFont& label, double radius, double dpr) const {
    // Fetched first even when the numbered mark is already cached, because this call drops
    // numbered marks made for another radius or scale.
    const QImage& sprite = MarkSprite(sat.system, sat.used, radius, dpr);
    // MarkSprite has emptied the cache if the radius or the scale changed.
    if (m_numberedMarks.empty() || m_numberedMarksFont != label) {
        m_numberedMarks.clear();
        m_numberedMarksFont = label;
    }
    // Packs id, system and use into one number. Id 5 of system 1, in use, gives 320 + 2 + 1 = 323.
    // The factor 64 keeps ids apart as long as system numbers stay below 32.
    const std::int64_t key =
        static_cast<std::int64_t>(sat.id) * 64 + static_cast<int>(sat.system) * 2 + (sat.used ? 1 : 0);
    auto it = m_numberedMarks.find(key);
    if (it == m_numberedMarks.end()) {
        // Draws on a copy, so that the plain sprite stays without a number for the satellites that
        // share it.
        QImage image = sprite.copy();
        image.setDevicePixelRatio(dpr);
        QPainter q(&image);
        const QColor colour = ColourOf(sat.system);
        q.setFont(label);
        // On a filled mark the text must contrast with the constellation's colour; on a hollow one
        // it stands on the base colour and can use a darker shade of the constellation's.
        q.setPen(sat.used ? TextOn(colour) : colour.darker(120));
        // Uses a cache of its own, since the plot's font differs from the bars' and sharing one
        // would empty it at every change.
        const QStaticText& number = m_plotNumbers.Get(sat.id, label);
        const double half = image.width() / dpr / 2;
        q.drawStaticText(QPointF(half, half) - QPointF(number.size().width() / 2, number.size().height() / 2), number);
        q.end();
        it = m_numberedMarks.emplace(key, std::move(image)).first;
    }
    return it->second;
}

// Returns the image of a bar's number and reports through textTopLeft where in it the text begins.
// Upright and flat images are cached side by side; a change of scale drops them all.
const QImage& SkyPainter::BarLabel(const SkySatellite& sat, bool upright, double dpr, QPointF* textTopLeft) const {
    constexpr double kPad = 2.0;
    *textTopLeft = QPointF(kPad, kPad);
    if (dpr != m_barLabelDpr) {
        m_barLabels.clear();
        m_barLabelDpr = dpr;
    }
    // Like the key of the numbered marks, with one more bit for the direction. Id 5 of system 1,
    // used and flat, gives 640 + 4 + 2 = 646. System numbers have to stay below 32 here as well.
    const std::int64_t key = static_cast<std::int64_t>(sat.id) * 128 + static_cast<int>(sat.system) * 4 +
                             (sat.used ? 2 : 0) + (upright ? 1 : 0);
    auto it = m_barLabels.find(key);
    if (it == m_barLabels.end()) {
        const QFont& f = BarFont(sat.used);
        const QStaticText& number = (sat.used ? m_boldNumbers : m_numbers).Get(sat.id, f);
        const QSizeF size = number.size();
        // Turned by 90°, the text's width becomes the height of the box.
        const QSizeF box = upright ? QSizeF(size.height(), size.width()) : size;
        QImage image(static_cast<int>(std::ceil((box.width() + 2 * kPad) * dpr)),
                     static_cast<int>(std::ceil((box.height() + 2 * kPad) * dpr)), QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(dpr);
        image.fill(Qt::transparent);
        QPainter q(&image);
        q.setFont(f);
        q.setPen(ColourOf(sat.system).darker(115));
        if (upright) {
            // Read from the bottom up.
            q.translate(kPad, kPad + size.width());
            // After the turn the text runs upwards from the bottom of the box and ends at the
            // upper padding, so its top-left corner is at the same offset as for flat text.
            q.rotate(-90);
            q.drawStaticText(QPointF(0, 0), number);
        } else {
            q.drawStaticText(QPointF(kPad, kPad), number);
        }
        q.end();
        it = m_barLabels.emplace(key, std::move(image)).first;
    }
    return it->second;
}

// Returns the disc for a system and state without a number. Sprites are kept for one radius and
// scale at a time.
const QImage& SkyPainter::MarkSprite(Constellation c, bool used, double radius, double dpr) const {
    if (radius != m_spriteRadius || dpr != m_spriteDpr) {
        for (QImage& sprite : m_sprites) sprite = QImage();
        // The numbered marks are copies of these sprites, so they have to go with them.
        m_numberedMarks.clear();
        m_spriteRadius = radius;
        m_spriteDpr = dpr;
    }
    // Two entries per system, the hollow one first and the filled one after it.
    QImage& sprite = m_sprites[static_cast<std::size_t>(c) * 2 + (used ? 1 : 0)];
    if (sprite.isNull()) {
        // Two filled discs rather than a stroked outline: the edge (darker
        // for a used satellite), then the inside.
        const int side = static_cast<int>(std::ceil((2 * radius + 2) * dpr));
        sprite = QImage(side, side, QImage::Format_ARGB32_Premultiplied);
        sprite.setDevicePixelRatio(dpr);
        sprite.fill(Qt::transparent);
        QPainter q(&sprite);
        q.setRenderHint(QPainter::Antialiasing, true);
        q.setPen(Qt::NoPen);
        const QColor colour = ColourOf(c);
        // Taken from the rounded image size, so that the disc lies in the middle and the callers
        // can centre the image by its width.
        const QPointF centre(side / dpr / 2, side / dpr / 2);
        q.setBrush(used ? colour.darker(140) : colour);
        q.drawEllipse(centre, radius, radius);
        const double edge = used ? 1.0 : 2.0;
        // The inside of a hollow mark is painted in the base colour rather than left clear, so it
        // hides the rings and marks below it.
        q.setBrush(used ? colour : m_palette.color(QPalette::Base));
        q.drawEllipse(centre, radius - edge, radius - edge);
    }
    return sprite;
}

// Places the bars and their labels for a number of satellites. Paint, PaintBars and the tooltip
// search call it, so a change here moves the drawing and the mouse areas together.
SkyBarsGeometry SkyPainter::BarsGeometry(const SkyLayout& l, std::size_t count) const {
    const QFontMetricsF sm(m_small);
    SkyBarsGeometry g;
    g.plotLeft = l.bars.left() + sm.horizontalAdvance(QStringLiteral("50+")) + 4;
    const double plotWidth = std::max(l.bars.right() - g.plotLeft, 1.0);
    // Without satellites the whole width counts as one slot, which avoids a division by zero.
    g.slot = count > 0 ? plotWidth / static_cast<double>(count) : plotWidth;
    g.barWidth = std::max(g.slot * 0.72, 1.0);
    // Labels lie flat when the widest fits its slot, else they stand upright.
    const double labelWidth = sm.horizontalAdvance(QStringLiteral("000"));
    // With a label 24 wide and 460 of plot width, 17 satellites have slots of 27.1 and flat
    // labels; with 18 the slots shrink to 25.6, less than the 26 needed, and the labels turn
    // upright.
    g.uprightLabels = labelWidth + 2 > g.slot;
    g.labelHeight = g.uprightLabels ? labelWidth + 4 : sm.height();
    // Upright, a label is as wide as a line of the bold face is high.
    g.labelExtent = g.uprightLabels ? QFontMetricsF(m_smallBold).height() * 0.9 + 1 : labelWidth + 2;
    // Keeps the title's line and a little space free above the highest bar.
    const double top = l.bars.top() + sm.height() * 1.3;
    g.bottom = l.bars.bottom() - g.labelHeight;
    // Stays positive in a very low block, since the scale lines and bar heights are multiples of
    // it.
    g.height = std::max(g.bottom - top, 1.0);
    return g;
}

// Draws one of three charts, chosen by series: 0 satellites used, 1 HDOP, 2 error radius. The
// background pass draws the title, the frame and the time label; the live pass adds the latest
// value, the top of the scale and the curve.
void SkyPainter::PaintChart(QPainter& p, const QRectF& r, int series, const FixHistory& h, bool background) const {
    static const char* const kTitles[] = {"使用衛星数", "HDOP", "水平誤差 (m)"};
    const QColor text = m_palette.color(QPalette::Text);
    const QColor grid = m_palette.color(QPalette::Mid);
    const QColor line = m_palette.color(QPalette::Highlight);
    const QFontMetricsF sm(m_small);
    const double dpr = DprOf(p);
    p.save();
    p.setClipRect(r);

    // Picks the charted value from a sample. Its cases must keep the order of the titles above. A
    // negative value means unknown throughout this method.
    auto value = [series](const SkyHistorySample& s) -> double {
        switch (series) {
        case 0: return s.used;
        case 1: return s.hdop;
        default: return s.errorRadius;
        }
    };
    const int decimals = series == 0 ? 0 : 1;

    // Title with the latest value.
    p.setFont(m_small);
    p.setPen(text);
    const QRectF title(r.left(), r.top(), r.width(), sm.height());
    // On whole device pixels, so that the frame drawn half a pixel inside it is sharp.
    const QRectF box = SnapRect(QRectF(r.left(), title.bottom() + 1, r.width(), r.bottom() - title.bottom() - 1), dpr);
    if (background) {
        p.drawText(title, Qt::AlignLeft | Qt::AlignVCenter, QString::fromUtf8(kTitles[series]));
        QPen frame(grid, 1.0);
        frame.setCosmetic(true);
        p.setPen(frame);
        p.setBrush(m_palette.color(QPalette::AlternateBase));
        p.drawRect(box.adjusted(0.5 / dpr, 0.5 / dpr, -0.5 / dpr, -0.5 / dpr));
        p.setPen(grid.darker(150));
        p.drawText(box.adjusted(2, 0, -2, 0), Qt::AlignRight | Qt::AlignBottom, QStringLiteral("10分"));
        p.restore();
        return;
    }
    // Reads the newest sample alone: if that one has no value a dash is shown, even while the
    // curve still has older ones.
    const double latest = h.Empty() ? -1.0 : value(h.Newest());
    p.drawText(title, Qt::AlignRight | Qt::AlignVCenter, latest >= 0 ? Number(latest, decimals) : QStringLiteral("-"));

    const double maxValue = series == 0 ? h.MaxUsed() : series == 1 ? h.MaxHdop() : h.MaxErrorRadius();
    // No known value in the history, so there is no scale to draw. The code below reads the newest
    // sample without asking for an empty history and relies on leaving here in that case.
    if (maxValue < 0) {
        p.setPen(grid.darker(150));
        p.drawText(box, Qt::AlignCenter, QStringLiteral("データなし"));
        p.restore();
        return;
    }
    // The lower limits keep small values from filling the whole height. An HDOP maximum of 2.3
    // gives a scale up to 3, one of 1.2 a scale up to 2.
    const double top = NiceCeiling(maxValue, series == 0 ? 4.0 : series == 1 ? 2.0 : 5.0);
    p.setPen(grid.darker(150));
    p.drawText(box.adjusted(2, 0, -2, 0), Qt::AlignLeft | Qt::AlignTop, Number(top, top < 10 && series != 0 ? 1 : 0));

    const std::int64_t newest = h.Newest().second;
    const double inset = 1.5;
    const QRectF plot = box.adjusted(inset, inset + 1, -inset, -inset);
    // Time runs to the right and is counted back from the newest sample, which sits at the right
    // edge; one that is kHistorySeconds old lies at the left edge.
    auto point = [&](const SkyHistorySample& s) {
        const double age = static_cast<double>(newest - s.second);
        const double x = plot.right() - plot.width() * age / static_cast<double>(FixHistory::kHistorySeconds);
        // Capped at the top of the scale, so that rounding cannot push the curve out of the box.
        const double y = plot.bottom() - plot.height() * std::min(value(s) / top, 1.0);
        return QPointF(x, y);
    };

    p.setRenderHint(QPainter::Antialiasing, true);
    // A one-pixel cosmetic pen takes the painter's fast line path.
    QPen pen(line, 1.0);
    pen.setCosmetic(true);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    QPolygonF run;
    run.reserve(static_cast<qsizetype>(h.Size()));
    const SkyHistorySample* previous = nullptr;
    // Draws the points gathered so far and starts a new run. A polyline needs two points, so a
    // lone sample is drawn as a dot instead of vanishing.
    auto flush = [&] {
        if (run.size() == 1) {
            p.drawPoint(run.front());
        } else if (run.size() > 1) {
            p.drawPolyline(run);
        }
        run.clear();
    };
    for (std::size_t i = 0; i < h.Size(); ++i) {
        const SkyHistorySample& s = h.At(i);
        // An unknown value or a pause ends the run, so the curve shows a gap there. Samples at
        // seconds 100 and 110 are joined, those at 100 and 111 are not.
        if (value(s) < 0 || (previous && s.second - previous->second > kChartGapSeconds)) flush();
        if (value(s) >= 0) {
            // A point level with the two before it only lengthens a flat
            // stretch: move the stretch's end instead of adding a corner.
            const QPointF at = point(s);
            const qsizetype n = run.size();
            // Equal values give exactly equal heights, so a plain comparison is enough. Five equal
            // samples in a row leave two points, the first and the last.
            if (n >= 2 && run[n - 1].y() == at.y() && run[n - 2].y() == at.y())
                run[n - 1] = at;
            else
                run.append(at);
        }
        // Set for unknown samples too, so the pause is measured between neighbours in the history
        // and not between drawn points.
        previous = &s;
    }
    // The last run has no gap after it to end it.
    flush();
    p.restore();
}

// The painter takes the font and palette at this moment; later changes reach it through
// changeEvent.
CSkyView::CSkyView(QWidget* parent) : QWidget(parent), m_painter(font(), palette()) {
    // Everything is painted, so Qt need not clear the background first.
    setAttribute(Qt::WA_OpaquePaintEvent, true);
    // Goes with the attribute above: paintEvent has to cover the whole widget, which the opaque
    // background copy does.
    setAttribute(Qt::WA_NoSystemBackground, true);
}

// Copies the model, so the caller may go on changing its own. While hidden no repaint is asked
// for, as Qt paints the widget when it is shown.
void CSkyView::SetModel(const CSkyModel& model) {
    m_model = model;
    if (isVisible()) update();
}

// Uses the painter's font rather than the widget's, so that the layout is the one last painted
// with.
SkyLayout CSkyView::Layout() const { return ComputeSkyLayout(QRectF(rect()), m_painter.Font()); }

void CSkyView::paintEvent(QPaintEvent* event) {
    ++m_paintCount;
    QPainter p(this);
    // Limits the drawing to the part Qt asked for; the layout still covers the whole widget.
    p.setClipRegion(event->region());
    m_painter.Paint(p, QRectF(rect()), m_model);
}

void CSkyView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The caches do not record the palette or the font they were painted with, apart from the
    // number fonts, so the painter is replaced as a whole and starts with empty ones.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::PaletteChange ||
        event->type() == QEvent::StyleChange)
        m_painter = SkyPainter(font(), palette());
}

// Returns the description of the satellite at a point in widget coordinates, or an empty string.
// The plot is searched first, then the bars.
QString CSkyView::SatelliteAt(const QPointF& point) const {
    const SkySnapshot& s = m_model.Snapshot();
    const SkyLayout l = Layout();
    const SkySatellite* found = nullptr;
    // In the plot: the mark on top (used ones lie above, later above
    // earlier), so the last hit of the drawing order.
    for (int pass = 0; pass < 2; ++pass) {
        for (const SkySatellite& sat : s.satellites) {
            if (!sat.placed || sat.used != (pass == 1)) continue;
            const QPointF at = SkyPlotPoint(l, sat.azimuth, sat.elevation);
            // A later hit replaces an earlier one, which leaves the mark that was painted last.
            if (std::hypot(at.x() - point.x(), at.y() - point.y()) <= l.markRadius) found = &sat;
        }
    }
    // Under the bars: the slot's satellite, bar and label alike.
    if (!found && !s.satellites.empty() && l.bars.contains(point)) {
        const SkyBarsGeometry g = m_painter.BarsGeometry(l, s.satellites.size());
        // With the plot starting at 30 and slots of 20, x = 75 gives 2.25 and so index 2, the
        // third satellite. Left of the plot the result is negative and is turned away below.
        const double slot = std::floor((point.x() - g.plotLeft) / g.slot);
        // The height test leaves out the title line; the lower end is already covered by the test
        // against the block's rectangle.
        if (slot >= 0 && slot < static_cast<double>(s.satellites.size()) && point.y() >= g.bottom - g.height)
            found = &s.satellites[static_cast<std::size_t>(slot)];
    }
    if (!found) return {};
    QString text = Text(ConstellationName(found->system)) + QLatin1Char(' ') + QString::number(found->id);
    // The angles mean something only for a satellite with a position; one without is reached
    // through its bar.
    if (found->placed)
        text += QStringLiteral("  仰角 %1°  方位 %2°").arg(Number(found->elevation, 0), Number(found->azimuth, 0));
    // A strength of zero or less is worded as no signal instead of being shown as a number.
    text += found->snr > 0 ? QStringLiteral("  %1 dB-Hz").arg(Number(found->snr, 0)) : QStringLiteral("  信号なし");
    text += found->used ? QStringLiteral("  測位に使用") : QStringLiteral("  受信のみ");
    return text;
}

// Answers tooltip requests itself, because the text depends on the point and not on the widget.
// Other events go on to QWidget.
bool CSkyView::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        const QString text = SatelliteAt(help->pos());
        // Over an empty spot a tooltip still showing for another satellite is taken away.
        if (text.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), text, this);
        return true;
    }
    return QWidget::event(event);
}
