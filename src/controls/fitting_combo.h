// A drop-down list whose entries are read whole: the box takes a smaller
// size of its font, half a point at a time down to a floor, until its
// longest entry fits between its frame and its arrow; an entry still too
// long at the floor is shortened with "…" in the box (its whole text is in
// the entry's tooltip, which the owner sets). The list that drops down is
// as wide as its longest entry needs, up to the screen's width.
//
// The entries are fitted again whenever they change and when the box is
// resized.
#pragma once

#include <QComboBox>
#include <QFont>

class QPaintEvent;
class QResizeEvent;

class CFittingCombo : public QComboBox {
    Q_OBJECT
public:
    explicit CFittingCombo(QWidget* parent = nullptr);

    // The font the box shows its entries in while they fit, and the
    // smallest size in points it goes down to where they do not.
    void SetFonts(const QFont& font, qreal minPoints);
    const QFont& FullFont() const { return m_fullFont; }
    // The width an entry's text has in the box without touching the arrow.
    int TextRoom() const;
    // The widest entry in the box's current font, in pixels.
    int WidestEntry() const;

    void showPopup() override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void Fit();

    QFont m_fullFont;
    qreal m_minPoints = 0;
    bool m_fitting = false;
};
