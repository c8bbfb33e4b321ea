// The message log shows a fix as one line of date, time, latitude and
// longitude; at the window's fixed size that line must be seen whole for any
// position on the earth. The log's font is made just small enough for it.
#pragma once

#include <QFont>
#include <QString>

class CLogView;

// The widest position line the log can get, from the widest digit of font:
// "8888/88/88 88:88:88 -88.888888 -888.888888" with 8 standing for it.
QString WidestPositionLine(const QFont& font);

// The width a line of the box can take without being cut: its viewport less
// the margins around the text and the room kept at the end of a line.
int LineWidthOf(const CLogView& box);

// Gives box the font at which WidestPositionLine fits LineWidthOf(box).
void FitPositionLines(CLogView& box);
