#include "platform/qt/dialog_units.h"

#include <QFontMetrics>
#include <climits>
#include <cstdint>

#include "platform/int_clamp.h"

DialogBaseUnits BaseUnitsFromFont(const QFont& font) {
    const QFontMetrics metrics(font);
    long long sum = 0;
    for (char c = 'a'; c <= 'z'; ++c) sum += metrics.horizontalAdvance(QLatin1Char(c));
    for (char c = 'A'; c <= 'Z'; ++c) sum += metrics.horizontalAdvance(QLatin1Char(c));
    DialogBaseUnits units;
    units.cx = static_cast<int>((sum + 51) / 52);
    units.cy = metrics.ascent() + metrics.descent();
    return units;
}

int MulDiv(int a, int b, int c) {
    if (c == 0) return 0;
    const std::int64_t product = static_cast<std::int64_t>(a) * b;
    const std::int64_t divisor = c;
    const bool negative = (product < 0) != (divisor < 0);
    const std::int64_t p = product < 0 ? -product : product;
    const std::int64_t d = divisor < 0 ? -divisor : divisor;
    std::int64_t q = (p + d / 2) / d;
    if (negative) q = -q;
    return ClampToInt(q);
}

int DluToPixelsX(const DialogBaseUnits& units, int dlu) { return MulDiv(dlu, units.cx, 4); }
int DluToPixelsY(const DialogBaseUnits& units, int dlu) { return MulDiv(dlu, units.cy, 8); }

QRect DluRectToPixels(const DialogBaseUnits& units, int x, int y, int width, int height) {
    return QRect(DluToPixelsX(units, x), DluToPixelsY(units, y), DluToPixelsX(units, width),
                 DluToPixelsY(units, height));
}
