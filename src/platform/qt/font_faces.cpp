#include "platform/qt/font_faces.h"

#include <QFontMetrics>

namespace {

const QStringList& GothicProportional() {
    static const QStringList faces = {QStringLiteral("IPAPGothic"), QStringLiteral("IPAGothic"),
                                      QStringLiteral("Noto Sans CJK JP"), QStringLiteral("VL PGothic"),
                                      QStringLiteral("TakaoPGothic")};
    return faces;
}

const QStringList& GothicFixed() {
    static const QStringList faces = {QStringLiteral("IPAGothic"), QStringLiteral("IPAPGothic"),
                                      QStringLiteral("Noto Sans Mono CJK JP"), QStringLiteral("VL Gothic"),
                                      QStringLiteral("TakaoGothic")};
    return faces;
}

const QStringList& MinchoProportional() {
    static const QStringList faces = {QStringLiteral("IPAPMincho"), QStringLiteral("IPAMincho"),
                                      QStringLiteral("Noto Serif CJK JP"), QStringLiteral("IPAPGothic")};
    return faces;
}

const QStringList& MinchoFixed() {
    static const QStringList faces = {QStringLiteral("IPAMincho"), QStringLiteral("IPAPMincho"),
                                      QStringLiteral("Noto Serif CJK JP"), QStringLiteral("IPAGothic")};
    return faces;
}

}  // namespace

QStringList MapFontFace(const QString& windowsFace) {
    // Windows names its Japanese faces both in full-width Japanese and in
    // ASCII; compare without case and with full-width letters folded.
    const QString face = windowsFace.normalized(QString::NormalizationForm_KC).toLower().simplified();
    if (face == QLatin1String("ms ui gothic") || face == QLatin1String("ms pgothic") ||
        face == QStringLiteral("ms pゴシック") || face == QLatin1String("meiryo") ||
        face == QLatin1String("meiryo ui") || face == QStringLiteral("メイリオ") ||
        face == QLatin1String("yu gothic ui") || face == QLatin1String("yu gothic") ||
        face == QStringLiteral("游ゴシック"))
        return GothicProportional();
    if (face == QLatin1String("ms gothic") || face == QStringLiteral("ms ゴシック")) return GothicFixed();
    if (face == QLatin1String("ms pmincho") || face == QStringLiteral("ms p明朝")) return MinchoProportional();
    if (face == QLatin1String("ms mincho") || face == QStringLiteral("ms 明朝")) return MinchoFixed();
    return QStringList{windowsFace};
}

QFont MakePointFont(const QString& windowsFace, int points) {
    QFont font;
    font.setFamilies(MapFontFace(windowsFace));
    font.setPointSize(points > 0 ? points : 1);
    font.setWeight(QFont::Normal);
    font.setItalic(false);
    return font;
}

namespace {

bool AllFit(const QFont& font, const QStringList& texts, int width) {
    const QFontMetrics metrics(font);
    for (const QString& text : texts)
        if (metrics.horizontalAdvance(text) > width) return false;
    return true;
}

}  // namespace

QFont FontFittingWidth(const QFont& font, const QStringList& texts, int width, qreal minPoints) {
    if (AllFit(font, texts, width)) return font;
    // Half a point at a time, so the face keeps its look as far as it can.
    QFont fitted = font;
    qreal points = font.pointSizeF() > 0 ? font.pointSizeF() : QFontMetrics(font).height() * 0.75;
    while (points - 0.5 >= minPoints) {
        points -= 0.5;
        fitted.setPointSizeF(points);
        if (AllFit(fitted, texts, width)) break;
    }
    return fitted;
}
