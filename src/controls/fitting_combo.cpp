#include "controls/fitting_combo.h"

#include <QAbstractItemView>
#include <QFontMetrics>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <algorithm>

#include "platform/qt/font_faces.h"

namespace {

// The label drawn in the box keeps a pixel of room at each side of its field.
constexpr int kLabelInset = 2;

}  // namespace

CFittingCombo::CFittingCombo(QWidget* parent) : QComboBox(parent) {
    m_fullFont = font();
    QAbstractItemModel* entries = model();
    connect(entries, &QAbstractItemModel::rowsInserted, this, &CFittingCombo::Fit);
    connect(entries, &QAbstractItemModel::rowsRemoved, this, &CFittingCombo::Fit);
    connect(entries, &QAbstractItemModel::modelReset, this, &CFittingCombo::Fit);
    connect(entries, &QAbstractItemModel::dataChanged, this, &CFittingCombo::Fit);
    // The list names what the box cannot show whole.
    view()->setTextElideMode(Qt::ElideRight);
}

void CFittingCombo::SetFonts(const QFont& font, qreal minPoints) {
    m_fullFont = font;
    m_minPoints = minPoints;
    Fit();
}

int CFittingCombo::TextRoom() const {
    QStyleOptionComboBox option;
    initStyleOption(&option);
    const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    return std::max(0, field.width() - kLabelInset);
}

int CFittingCombo::WidestEntry() const {
    const QFontMetrics metrics(font());
    int widest = 0;
    for (int i = 0; i < count(); ++i) widest = std::max(widest, metrics.horizontalAdvance(itemText(i)));
    return widest;
}

void CFittingCombo::Fit() {
    if (m_fitting) return;
    m_fitting = true;
    QStringList texts;
    texts.reserve(count());
    for (int i = 0; i < count(); ++i) texts.push_back(itemText(i));
    const QFont fitted =
        FontFittingWidth(m_fullFont, texts, TextRoom(), std::min(m_minPoints, m_fullFont.pointSizeF()));
    if (fitted != font()) setFont(fitted);
    m_fitting = false;
    update();
}

void CFittingCombo::resizeEvent(QResizeEvent* event) {
    QComboBox::resizeEvent(event);
    if (event->size().width() != event->oldSize().width()) Fit();
}

void CFittingCombo::paintEvent(QPaintEvent* event) {
    (void)event;
    // As the toolkit draws the box, with the current entry shortened where
    // it does not fit even at the smallest size.
    QStylePainter painter(this);
    painter.setPen(palette().color(QPalette::Text));
    QStyleOptionComboBox option;
    initStyleOption(&option);
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    option.currentText = fontMetrics().elidedText(option.currentText, Qt::ElideRight, TextRoom());
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

void CFittingCombo::showPopup() {
    // Wide enough for the longest entry with the list's scroll bar and
    // frame, within the screen; the toolkit places it.
    QAbstractItemView* list = view();
    int wanted = list->sizeHintForColumn(0) + list->verticalScrollBar()->sizeHint().width() + 2 * list->frameWidth();
    if (const QScreen* shown = screen()) wanted = std::min(wanted, shown->availableGeometry().width());
    list->setMinimumWidth(std::max(wanted, width()));
    QComboBox::showPopup();
}
