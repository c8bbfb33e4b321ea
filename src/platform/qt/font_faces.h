// Windows font faces named by the dialogs, mapped to faces installed here.
// The Japanese faces go to the IPA fonts: the proportional ones (MS UI
// Gothic, MS PGothic) to IPAPGothic, the fixed-pitch ones to IPAGothic, and
// the Mincho faces likewise; a few common Japanese faces follow as fallbacks
// so that no text falls back to a font without Japanese glyphs.
#pragma once

#include <QFont>
#include <QString>
#include <QStringList>

// The installed families to try for a Windows face, best first. A face the
// table does not know is returned as it is.
QStringList MapFontFace(const QString& windowsFace);

// A font of the mapped face at the given size in points, normal weight (as a
// point font of the platform: tenths of a point are not needed here).
QFont MakePointFont(const QString& windowsFace, int points);

// font, or the same face at the largest size below it, in steps of half a
// point, at which each of texts is at most width pixels wide; not below
// minPoints (the font at minPoints when none fits).
QFont FontFittingWidth(const QFont& font, const QStringList& texts, int width, qreal minPoints = 5.0);
