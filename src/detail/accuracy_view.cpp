/*
 * Draws how far position fixes scatter around their mean: a density cloud with distance rings and
 * accuracy circles, and a list of figures beside or under it. The widget owns no figures; its
 * paint event hands the model to the painter, which turns the model's rows into lines, computes
 * the layout from their number, and draws the plot and then the text. The model's version number
 * ties the parts together: the widget compares it to skip needless repaints, and the painter to
 * reuse its cached cloud image. A change of font or palette replaces the painter, and the cache
 * with it.
 */
#include "detail/accuracy_view.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPaintDevice>
#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QShortcut>
#include <QShowEvent>
#include <QString>
#include <algorithm>
#include <cmath>

namespace {

constexpr double kMargin = 4.0;

// The length is passed along because a string_view need not end in a zero byte.
QString Text(std::string_view utf8) { return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())); }

// A painter without a device counts as one device pixel per logical pixel.
double DprOf(const QPainter& p) { return p.device() ? p.device()->devicePixelRatioF() : 1.0; }

// Device pixels of one bin of the density drawing.
double BinPixels(double dpr) { return std::max(3.0, std::round(3.0 * dpr)); }

// The Okabe-Ito palette, as the sky view uses it.
const QColor kPoints(0x00, 0x72, 0xB2);  // blue
const QColor kCep50(0xE6, 0x9F, 0x00);   // orange
const QColor kCep95(0xD5, 0x5E, 0x00);   // vermilion
const QColor kDrms(0xCC, 0x79, 0xA7);    // reddish purple
const QColor kLatest(0x00, 0x9E, 0x73);  // bluish green
const QColor kMoving(0xD5, 0x5E, 0x00);

// A value's lines: the mean position's two coordinates go one under the other.
QStringList ValueLines(const std::string& value) {
    // "35.1, 139.7" becomes two lines and the separator is dropped. An empty value still gives one
    // empty line, which Lines needs to keep a heading's row.
    const QString v = Text(value);
    if (v.contains(QStringLiteral(", "))) return v.split(QStringLiteral(", "));
    return {v};
}

// The rows as drawn: each value line a line of its own (the label on the first).
struct Line {
    QString label, value;
    // Set by Lines for a row whose value is empty; Paint draws its label in bold.
    bool heading = false;
};
std::vector<Line> Lines(const CAccuracyModel& model) {
    std::vector<Line> lines;
    for (const auto& [label, value] : AccuracyRows(model)) {
        const QStringList values = ValueLines(value);
        for (qsizetype i = 0; i < values.size(); ++i)
            lines.push_back({i == 0 ? Text(label) : QString(), values[i], value.empty()});
    }
    return lines;
}

// Four significant digits at most: 2.0 gives "2 m" and 0.5 gives "50 cm".
QString MetresText(double metres) {
    if (metres >= 1.0) return QString::number(metres, 'g', 4) + QStringLiteral(" m");
    return QString::number(metres * 100.0, 'g', 4) + QStringLiteral(" cm");
}

}  // namespace

// Tries both arrangements and keeps the one with the larger square plot. Paint and
// CAccuracyView::Layout both call it, and must pass the same number of rows to get the same
// rectangles.
AccuracyLayout ComputeAccuracyLayout(const QRectF& area, const QFont& font, std::size_t rows) {
    const QFontMetricsF fm(font);
    const double line = fm.height();
    const QRectF inner = area.adjusted(kMargin, kMargin, -kMargin, -kMargin);
    // At least 1, so an area smaller than its margins does not give a negative size.
    const double w = std::max(inner.width(), 1.0);
    const double h = std::max(inner.height(), 1.0);
    // The figures need a label and a value side by side: "受信機の推定 (平均)"
    // and "139.7671248".
    const double columnWidth = fm.horizontalAdvance(QStringLiteral("受信機の推定 (平均)")) +
                               fm.horizontalAdvance(QStringLiteral("-139.7671248")) + 2 * kMargin;
    const double rowsHeight = static_cast<double>(rows) * line;

    AccuracyLayout l;
    // Beside the plot, or under it in two columns: whichever leaves the
    // larger plot.
    const double besideSide = std::min(h, w - columnWidth - kMargin);
    // Two columns need half the rows, rounded up: 23 rows take 12 lines of height.
    const double underSide = std::min(w, h - std::ceil(static_cast<double>(rows) / 2.0) * line - kMargin);
    if (besideSide >= underSide) {
        // The plot never gets smaller than two text lines, even where that makes it run out of a
        // tiny area; the width left for the figures is then held at 0.
        const double side = std::max(besideSide, 2.0 * line);
        l.plot = QRectF(inner.left(), inner.top(), side, side);
        // The height is at least that of all rows, so it can reach below the area; the rows are
        // not squeezed to fit.
        l.info = QRectF(l.plot.right() + kMargin, inner.top(), std::max(inner.right() - l.plot.right() - kMargin, 0.0),
                        std::max(h, rowsHeight));
        l.infoColumns = 1;
    } else {
        const double side = std::max(underSide, 2.0 * line);
        l.plot = QRectF(inner.left() + (w - side) / 2.0, inner.top(), side, side);
        l.info = QRectF(inner.left(), l.plot.bottom() + kMargin, w, std::max(inner.bottom() - l.plot.bottom(), 0.0));
        l.infoColumns = 2;
    }
    l.centre = l.plot.center();
    l.radius = std::max(l.plot.width() / 2.0 - line * 0.6, 1.0);
    return l;
}

AccuracyPainter::AccuracyPainter(const QFont& font, const QPalette& palette) : m_font(font), m_palette(palette) {
    m_bold = font;
    m_bold.setBold(true);
    m_small = font;
    // A QFont set in points reports a pixel size of -1, so the unit in use has to be found before
    // scaling. 20 pixels become 17 and 10 points become 8.5, with a floor for each so the small
    // text stays readable.
    if (font.pixelSize() > 0)
        m_small.setPixelSize(std::max(font.pixelSize() * 85 / 100, 8));
    else
        m_small.setPointSizeF(std::max(font.pointSizeF() * 0.85, 6.0));
}

// Draws the cloud from an image kept between calls, so a repaint with nothing changed does not
// walk through the fixes again. The image may be a little wider than the plot; Paint sets the clip
// that cuts it off.
void AccuracyPainter::PaintDensity(QPainter& p, const AccuracyLayout& l, const CAccuracyModel& model,
                                   double metresRadius) const {
    const double dpr = DprOf(p);
    const AccuracyFigures& f = model.Figures();
    // Everything the image depends on is compared here, and a new input has to be added both here
    // and where the keys are stored below. The model's address is one of them, since two models
    // can have the same version.
    if (m_density.isNull() || m_densityVersion != model.Version() || m_densityPlot != l.plot || m_densityDpr != dpr ||
        m_densityMetres != metresRadius || m_densityModel != &model) {
        // One bin is about three pixels of the screen, so a single fix shows.
        const double binPixels = BinPixels(dpr);
        // A plot 300 wide at a ratio of 2 has bins of 6 device pixels and so 100 bins a side.
        // Rounding up covers a last, partly visible bin.
        const int side = std::max(1, static_cast<int>(std::ceil(l.plot.width() * dpr / binPixels)));
        m_weights.assign(static_cast<std::size_t>(side) * static_cast<std::size_t>(side), 0.0F);
        // Bins per metre, and the centre's bin (fractional).
        const double perMetre = l.radius * dpr / binPixels / metresRadius;
        // Measured from the plot's corner in bins, the unit of the image.
        const double cx = (l.centre.x() - l.plot.left()) * dpr / binPixels;
        const double cy = (l.centre.y() - l.plot.top()) * dpr / binPixels;
        const std::span<const AccuracyOffset> offsets = model.Offsets();
        const std::size_t n = offsets.size();
        // The oldest fix weighs a quarter of the latest: older ones fade.
        const double fade = n > 1 ? 0.75 / static_cast<double>(n - 1) : 0.0;
        const auto ce = static_cast<float>(f.centreEast), cn = static_cast<float>(f.centreNorth);
        const auto scale = static_cast<float>(perMetre);
        const auto x0 = static_cast<float>(cx), y0 = static_cast<float>(cy);
        const float limit = static_cast<float>(side);
        for (std::size_t i = 0; i < n; ++i) {
            // The mean is taken off first, so it falls on the plot's centre. At 10 bins a metre
            // with the centre at 50, a fix 2 m east of the mean lands in column 70.
            const float x = x0 + (offsets[i].east - ce) * scale;
            // North is subtracted because image rows count downwards.
            const float y = y0 - (offsets[i].north - cn) * scale;
            // Written as a negated test so that a NaN, which fails every comparison, is dropped
            // too. It must come before the casts below, which are defined only for values in
            // range.
            if (!(x >= 0.0F && x < limit && y >= 0.0F && y < limit)) continue;
            // Relies on the offsets running from oldest to latest. Four fixes weigh 0.25, 0.5,
            // 0.75 and 1; a single one weighs 0.25.
            m_weights[static_cast<std::size_t>(y) * static_cast<std::size_t>(side) + static_cast<std::size_t>(x)] +=
                static_cast<float>(0.25 + fade * static_cast<double>(i));
        }
        // Darkness grows with the logarithm of a bin's weight against the
        // heaviest bin's, so the core of a dense cloud is told from its
        // edge; a lone fix still shows.
        float heaviest = 0.0F;
        for (float w : m_weights) heaviest = std::max(heaviest, w);
        // log1p rather than log, so that small weights still give a value above zero.
        const double logHeaviest = std::log1p(static_cast<double>(heaviest));
        m_density = QImage(side, side, QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < side; ++y) {
            auto* row = reinterpret_cast<QRgb*>(m_density.scanLine(y));
            const float* w = m_weights.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(side);
            for (int x = 0; x < side; ++x) {
                // Bins without a fix stay fully transparent and show the background.
                if (w[x] <= 0.0F) {
                    row[x] = 0;
                    continue;
                }
                // From 35 % for the lightest bin (an old lone fix) to full
                // for the heaviest.
                const double share = logHeaviest > 0.0 ? std::log1p(static_cast<double>(w[x])) / logHeaviest : 1.0;
                // With the heaviest bin at 100, a bin of weight 1 has a share of about 0.15 and an
                // opacity of about 0.45; in linear proportion its share would be 0.01. A lone fix
                // is its own heaviest bin and is drawn at full strength.
                const double a = 0.35 + 0.65 * share;
                const int alpha = std::clamp(static_cast<int>(std::lround(255.0 * a)), 0, 255);
                // The image format holds premultiplied colours, so the plain colour has to be
                // converted before it is stored.
                row[x] = qPremultiply(qRgba(kPoints.red(), kPoints.green(), kPoints.blue(), alpha));
            }
        }
        m_densityVersion = model.Version();
        m_densityPlot = l.plot;
        m_densityDpr = dpr;
        m_densityMetres = metresRadius;
        m_densityModel = &model;
    }
    p.save();
    // Keeps each bin a sharp square when the image is enlarged.
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    // Taken from the number of bins, not from the plot's width, so each bin keeps its whole number
    // of device pixels: a plot 100 wide at ratio 1 has 34 bins and is drawn 102 wide.
    const double side = m_density.width() * BinPixels(dpr) / dpr;
    p.drawImage(QRectF(l.plot.left(), l.plot.top(), side, side), m_density);
    p.restore();
}

// Fills the whole area itself, so the caller need not clear it. top moves the figures down when
// they stand beside the plot, and has no effect when they are under it.
void AccuracyPainter::Paint(QPainter& p, const QRectF& area, const CAccuracyModel& model, double top) const {
    // The negated form also turns away a NaN size.
    if (!(area.width() >= 1.0 && area.height() >= 1.0)) return;
    const std::vector<Line> lines = Lines(model);
    // The two extra rows are room to spare, and CAccuracyView::Layout adds the same two.
    const AccuracyLayout l = ComputeAccuracyLayout(area, m_font, lines.size() + 2);
    const AccuracyFigures& f = model.Figures();
    const QFontMetricsF fm(m_font);
    const double line = fm.height();

    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.fillRect(area, m_palette.color(QPalette::Base));
    const QColor text = m_palette.color(QPalette::Text);
    QColor grid = m_palette.color(QPalette::Mid);

    // Without fixes 0.0 goes in, and the result must still be above zero because it divides the
    // scale below. The ring step must be too, or the loops over the rings would not end.
    const double metresRadius = AccuracyPlotRadius(f.count ? f.cep95 : 0.0);
    const double ring = AccuracyRingStep(metresRadius);
    const double pixelsPerMetre = l.radius / metresRadius;

    // The plot: the fixes, over them rings of round metres and the axes,
    // north up.
    p.save();
    // The scale follows CEP95, so fixes and the 2DRMS circle can reach past the plot; the clip
    // keeps them off the figures.
    p.setClipRect(l.plot);
    if (f.count > 0) PaintDensity(p, l, model, metresRadius);
    p.setPen(QPen(grid, 1.0));
    p.setBrush(Qt::NoBrush);
    // The small allowance saves the outermost ring from rounding: 0.1 added up three times is
    // slightly more than 0.3 and would fail a plain comparison.
    for (double r = ring; r <= metresRadius * (1.0 + 1e-9); r += ring)
        p.drawEllipse(l.centre, r * pixelsPerMetre, r * pixelsPerMetre);
    p.drawLine(QPointF(l.centre.x() - l.radius, l.centre.y()), QPointF(l.centre.x() + l.radius, l.centre.y()));
    p.drawLine(QPointF(l.centre.x(), l.centre.y() - l.radius), QPointF(l.centre.x(), l.centre.y() + l.radius));
    p.setFont(m_small);
    const QFontMetricsF sm(m_small);
    // Labels on a patch of the background, readable over a dense cloud.
    QColor patch = m_palette.color(QPalette::Base);
    patch.setAlpha(210);
    // Takes the left end of the text's baseline, so the patch starts one ascent higher. Leaves the
    // pen in the text colour; whoever draws lines next must set their own.
    const auto label = [&](const QPointF& baseLeft, const QString& s) {
        const QRectF box(baseLeft.x() - 1, baseLeft.y() - sm.ascent(), sm.horizontalAdvance(s) + 2, sm.height());
        p.fillRect(box, patch);
        p.setPen(text);
        p.drawText(baseLeft, s);
    };
    // Each ring's distance inside it, above the east axis.
    for (double r = ring; r <= metresRadius * (1.0 + 1e-9); r += ring) {
        const QString s = MetresText(r);
        label(QPointF(l.centre.x() + r * pixelsPerMetre - sm.horizontalAdvance(s) - 3, l.centre.y() - sm.descent() - 2),
              s);
    }
    label(QPointF(l.centre.x() + 3, l.plot.top() + sm.ascent() + 1), QStringLiteral("N"));

    if (f.count > 0) {
        // The circles: CEP50, CEP95 and 2DRMS.
        const auto circle = [&](double metres, const QColor& colour, Qt::PenStyle style) {
            QPen pen(colour, 2.0);
            pen.setStyle(style);
            p.setPen(pen);
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(l.centre, metres * pixelsPerMetre, metres * pixelsPerMetre);
        };
        circle(f.cep50, kCep50, Qt::SolidLine);
        circle(f.cep95, kCep95, Qt::SolidLine);
        circle(f.drms2, kDrms, Qt::DashLine);
        // The latest fix: a ring with a cross.
        if (const std::optional<AccuracyOffset> latest = model.Latest()) {
            // Uses the same shift by the mean and the same flip of north as the cloud, so the mark
            // sits on the fix's own bin.
            const QPointF at(l.centre.x() + (latest->east - f.centreEast) * pixelsPerMetre,
                             l.centre.y() - (latest->north - f.centreNorth) * pixelsPerMetre);
            const double r = std::max(line * 0.35, 4.0);
            p.setPen(QPen(kLatest, 2.0));
            p.drawEllipse(at, r, r);
            // The arms reach 1.6 radii from the centre and so stick out of the ring.
            p.drawLine(at - QPointF(r * 1.6, 0), at + QPointF(r * 1.6, 0));
            p.drawLine(at - QPointF(0, r * 1.6), at + QPointF(0, r * 1.6));
        }
    } else {
        // On a patch of the background, over the rings and their labels.
        p.setFont(m_font);
        const QString waiting = QStringLiteral("静止中の測位を待っています");
        const QRectF box = QFontMetricsF(m_font).boundingRect(l.plot, Qt::AlignCenter, waiting).adjusted(-4, -2, 4, 2);
        p.fillRect(box, m_palette.color(QPalette::Base));
        p.setPen(text);
        p.drawText(l.plot, Qt::AlignCenter, waiting);
    }
    // The legend in the plot's lower left corner.
    p.setFont(m_small);
    const std::pair<QString, QColor> legend[] = {{QStringLiteral("CEP50"), kCep50},
                                                 {QStringLiteral("CEP95"), kCep95},
                                                 {QStringLiteral("2DRMS"), kDrms},
                                                 {QStringLiteral("最新"), kLatest}};
    // The 4 is the number of legend entries and appears again in the patch's height; a new entry
    // needs both changed. The patch's width is measured from "2DRMS", so a longer name needs that
    // changed too.
    double y = l.plot.bottom() - 4 * sm.height() - 2;
    p.fillRect(
        QRectF(l.plot.left(), y - 1, 22 + sm.horizontalAdvance(QStringLiteral("2DRMS")) + 2, 4 * sm.height() + 2),
        patch);
    for (const auto& [name, colour] : legend) {
        p.setPen(QPen(colour, 2.0));
        p.drawLine(QPointF(l.plot.left() + 2, y + sm.height() / 2), QPointF(l.plot.left() + 16, y + sm.height() / 2));
        p.setPen(text);
        p.drawText(QPointF(l.plot.left() + 20, y + sm.ascent()), name);
        y += sm.height();
    }
    // Moving: the sample waits.
    if (model.Moving()) {
        // Drawn last within the plot, so the band lies over the cloud, rings and labels.
        p.setFont(m_bold);
        const QFontMetricsF bm(m_bold);
        const QString moving = QStringLiteral("移動中");
        const QRectF band(l.plot.center().x() - bm.horizontalAdvance(moving) / 2 - 8, l.plot.top() + 4,
                          bm.horizontalAdvance(moving) + 16, bm.height() + 6);
        p.setPen(Qt::NoPen);
        p.setBrush(kMoving);
        p.drawRoundedRect(band, 4, 4);
        p.setPen(Qt::white);
        p.drawText(band, Qt::AlignCenter, moving);
    }
    // Ends the clip to the plot; without it the figures below would be cut away.
    p.restore();

    // The figures.
    p.setFont(m_font);
    const double columnWidth = l.info.width() / l.infoColumns;
    // Division rounded up: 23 lines in two columns give 12 and 11. With no lines it is 0, but then
    // the loop that divides by it does not run.
    const std::size_t perColumn =
        (lines.size() + static_cast<std::size_t>(l.infoColumns) - 1) / static_cast<std::size_t>(l.infoColumns);
    const double firstTop = l.info.top() + (l.infoColumns == 1 ? top : 0.0);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::size_t column = i / perColumn;
        const double x = l.info.left() + static_cast<double>(column) * columnWidth;
        const double rowTop = (column == 0 ? firstTop : l.info.top()) + static_cast<double>(i % perColumn) * line;
        // Label and value share one cell, drawn from its left and right ends, so a column that is
        // too narrow makes them overlap.
        const QRectF cell(x + kMargin, rowTop, columnWidth - 2 * kMargin, line);
        p.setFont(lines[i].heading ? m_bold : m_font);
        p.setPen(text);
        p.drawText(cell, Qt::AlignLeft | Qt::AlignVCenter, lines[i].label);
        p.drawText(cell, Qt::AlignRight | Qt::AlignVCenter, lines[i].value);
    }
    p.restore();
}

CAccuracyView::CAccuracyView(QWidget* parent)
    : QWidget(parent), m_painter(font(), palette()), m_restart(new QPushButton(QStringLiteral("やり直し(R)"), this)) {
    // Qt then does not clear the widget before painting, so paintEvent has to cover all of it,
    // with a model or without.
    setAttribute(Qt::WA_OpaquePaintEvent, true);
    // Otherwise the button could be pressed by Enter in a dialog and throw the sample away.
    m_restart->setAutoDefault(false);
    m_restart->setToolTip(QStringLiteral("新しい標本を始めます (Alt+R)"));
    connect(m_restart, &QPushButton::clicked, this, &CAccuracyView::Restart);
    // The key works in the whole window while the view is shown (a hidden
    // widget's shortcut is off), whatever has the focus; not a mnemonic,
    // which some platforms' themes turn off.
    auto* key = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_R), this);
    key->setContext(Qt::WindowShortcut);
    connect(key, &QShortcut::activated, this, &CAccuracyView::Restart);
    PlaceButton();
}

// Keeps a plain pointer, so the model must live as long as it is set here; null is allowed and
// shows an empty background.
void CAccuracyView::SetModel(CAccuracyModel* model) {
    m_model = model;
    // The largest possible number stands for "nothing painted", so a new model whose version
    // equals the old one's is not taken as already on screen.
    m_paintedVersion = ~std::uint64_t{0};
    if (isVisible()) update();
}

void CAccuracyView::ModelChanged() {
    // Hidden, nothing at all: not even the figures are worked out.
    if (!m_model || !isVisible() || m_model->Version() == m_paintedVersion) return;
    update();
}

void CAccuracyView::Restart() {
    if (!m_model) return;
    // The repaint is asked for directly, without the version check in ModelChanged.
    m_model->Restart();
    update();
}

AccuracyLayout CAccuracyView::Layout() const {
    // Has to count rows as Paint does, or the rectangles returned would differ from those drawn.
    // Without a model a fixed count is used.
    const std::size_t rows = m_model ? Lines(*m_model).size() + 2 : 24;
    return ComputeAccuracyLayout(QRectF(rect()), m_painter.Font(), rows);
}

void CAccuracyView::PlaceButton() {
    const QSize hint = m_restart->sizeHint();
    // Keeps the button 4 pixels from the right edge: 300 wide with a hint of 80 puts it at 216. In
    // a view narrower than the button it starts at 0, so its left end stays visible.
    m_restart->setGeometry(std::max(0, width() - hint.width() - 4), 4, hint.width(), hint.height());
}

void CAccuracyView::paintEvent(QPaintEvent* event) {
    (void)event;
    QPainter p(this);
    ++m_paintCount;
    if (!m_model) {
        p.fillRect(rect(), palette().color(QPalette::Base));
        return;
    }
    // Noted at each paint, whatever caused it, so that ModelChanged asks for another only once the
    // version has moved on.
    m_paintedVersion = m_model->Version();
    // The figures beside the plot start below the button.
    m_painter.Paint(p, QRectF(rect()), *m_model, m_restart->geometry().bottom() + 2.0);
}

void CAccuracyView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The button is placed from the right edge, so each new width moves it.
    PlaceButton();
}

void CAccuracyView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Changes that came while the view was hidden were ignored by ModelChanged, so showing it has
    // to ask for a paint.
    update();
}

void CAccuracyView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::PaletteChange) {
        // The painter holds its fonts and palette from construction, so a new one is made; its
        // empty cache makes the next paint build the cloud again.
        m_painter = AccuracyPainter(font(), palette());
        m_restart->setFont(font());
        // After setFont, because the new font changes the size hint the button is placed by.
        PlaceButton();
        update();
    }
}
