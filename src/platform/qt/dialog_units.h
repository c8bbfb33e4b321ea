// Dialog units: control positions and sizes of a dialog template are given
// in units of the dialog font, a quarter of its average character width
// horizontally and an eighth of its character height vertically.
#pragma once

#include <QFont>
#include <QRect>

struct DialogBaseUnits {
    int cx = 0;  // average character width in pixels
    int cy = 0;  // character height in pixels
};

// The average width is the sum of the advances of the 52 letters a-z and A-Z
// divided by 52, rounded up; the height is the font's ascent plus descent.
DialogBaseUnits BaseUnitsFromFont(const QFont& font);

// a * b / c rounded to the nearest integer, halves away from zero, computed
// without intermediate overflow; 0 when c is 0.
int MulDiv(int a, int b, int c);

int DluToPixelsX(const DialogBaseUnits& units, int dlu);
int DluToPixelsY(const DialogBaseUnits& units, int dlu);
// Position and size are converted separately, as controls of a template are.
QRect DluRectToPixels(const DialogBaseUnits& units, int x, int y, int width, int height);
