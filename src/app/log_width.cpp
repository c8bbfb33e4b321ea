#include "app/log_width.h"

#include <QFontMetrics>
#include <QScrollBar>
#include <QStyle>
#include <cmath>

#include "controls/log_view.h"

QString WidestPositionLine(const QFont& font) {
    const QFontMetrics metrics(font);
    QChar widest = QLatin1Char('0');
    for (char c = '0'; c <= '9'; ++c) {
        if (metrics.horizontalAdvance(QLatin1Char(c)) > metrics.horizontalAdvance(widest)) widest = QLatin1Char(c);
    }
    QString line = QStringLiteral("8888/88/88 88:88:88 -88.888888 -888.888888");
    line.replace(QLatin1Char('8'), widest);
    return line;
}

QFont FontFittingWidth(const QFont& font, const QString& line, int width) {
    if (QFontMetrics(font).horizontalAdvance(line) <= width) return font;
    // Half a point at a time, so the face keeps its look as far as it can.
    QFont fitted = font;
    qreal points = font.pointSizeF() > 0 ? font.pointSizeF() : QFontMetrics(font).height() * 0.75;
    while (points > 5.0) {
        points -= 0.5;
        fitted.setPointSizeF(points);
        if (QFontMetrics(fitted).horizontalAdvance(line) <= width) break;
    }
    return fitted;
}

int LineWidthOf(const CLogView& box) {
    const int scrollBar = box.verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOff
                              ? 0
                              : box.style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, box.verticalScrollBar());
    const int viewport = box.width() - 2 * box.frameWidth() - scrollBar;
    return viewport - 2 * box.TextMargin() - box.CaretWidth();
}

void FitPositionLines(CLogView& box) {
    const QFont font = box.font();
    box.setFont(FontFittingWidth(font, WidestPositionLine(font), LineWidthOf(box)));
}
