// The accuracy view of the detail window: the sample's fixes as a density
// drawing around the centre (the mean position, or the reference), older
// fixes fainter and the latest marked, the CEP50, CEP95 and 2DRMS circles on
// rings of round metres, and the figures beside the plot. A button (and
// Alt+R) starts a new sample.
//
// The view reads the model that report handling keeps (it is not copied:
// the sample can hold close to a million fixes) and draws it only while it
// is shown: a report marks it for repainting, the toolkit paints it at most
// once a frame, and the figures are worked out only then.
//
// The painting is kept apart from the widget (AccuracyPainter), so that it
// can draw into any paint device: the widget, an image in the benchmark.
#pragma once

#include <QFont>
#include <QImage>
#include <QPalette>
#include <QPointF>
#include <QRectF>
#include <QWidget>
#include <cstdint>
#include <vector>

#include "report/accuracy_model.h"

class QPainter;
class QPushButton;

// Where the parts of the view lie in an area of the given size.
struct AccuracyLayout {
    QRectF plot;        // the square of the plot
    QPointF centre;     // the centre of the sample
    double radius = 0;  // pixels of the plot's radius in metres (AccuracyPlotRadius)
    QRectF info;        // the figures
    int infoColumns = 1;
};

AccuracyLayout ComputeAccuracyLayout(const QRectF& area, const QFont& font, std::size_t rows);

class AccuracyPainter {
public:
    AccuracyPainter(const QFont& font, const QPalette& palette);

    // top: room kept free at the top of the figures (for the button).
    void Paint(QPainter& p, const QRectF& area, const CAccuracyModel& model, double top = 0.0) const;
    const QFont& Font() const { return m_font; }

private:
    void PaintDensity(QPainter& p, const AccuracyLayout& l, const CAccuracyModel& model, double metresRadius) const;

    QFont m_font;
    QFont m_bold;
    QFont m_small;
    QPalette m_palette;
    // The density image of the last paint and what it was drawn from.
    mutable QImage m_density;
    mutable std::vector<float> m_weights;
    mutable std::uint64_t m_densityVersion = ~std::uint64_t{0};
    mutable QRectF m_densityPlot;
    mutable double m_densityDpr = 0;
    mutable double m_densityMetres = 0;
    mutable const CAccuracyModel* m_densityModel = nullptr;
};

class CAccuracyView : public QWidget {
    Q_OBJECT
public:
    explicit CAccuracyView(QWidget* parent = nullptr);

    // The model it shows; it must outlive the view, or be taken away (null)
    // before it goes.
    void SetModel(CAccuracyModel* model);
    // The model took a report: repainted when shown and changed.
    void ModelChanged();
    // Starts a new sample, as the button does.
    void Restart();

    AccuracyLayout Layout() const;
    QPushButton* RestartButton() const { return m_restart; }
    // How often the view has painted itself (for tests).
    int PaintCount() const { return m_paintCount; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void PlaceButton();

    CAccuracyModel* m_model = nullptr;
    AccuracyPainter m_painter;
    QPushButton* m_restart = nullptr;
    std::uint64_t m_paintedVersion = ~std::uint64_t{0};
    int m_paintCount = 0;
};
