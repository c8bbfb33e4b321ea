/*
 * Builds a worst-case sample line from the font's own digit widths, then sets the log box's font
 * by it.
 */
#include "app/log_width.h"

#include <QFontMetrics>

#include "controls/log_view.h"
#include "platform/qt/font_faces.h"

QString WidestPositionLine(const QFont& font) {
    const QFontMetrics metrics(font);
    QChar widest = QLatin1Char('0');
    for (char c = '0'; c <= '9'; ++c) {
        // Strictly wider only: where all digits are equally wide, '0' stays.
        if (metrics.horizontalAdvance(QLatin1Char(c)) > metrics.horizontalAdvance(widest)) widest = QLatin1Char(c);
    }
    QString line = QStringLiteral("8888/88/88 88:88:88 -88.888888 -888.888888");
    // Only the 8s are replaced; both minus signs stay, so southern and western positions are
    // covered.
    line.replace(QLatin1Char('8'), widest);
    return line;
}

int LineWidthOf(const CLogView& box) { return box.LineWidth(); }

void FitPositionLines(CLogView& box) {
    const QFont font = box.font();
    box.setFont(FontFittingWidth(font, {WidestPositionLine(font)}, LineWidthOf(box)));
}
