// The two files written for every report: the NMEA log, which only grows
// (AppendToFile), and the position file, which a web page reads while it is
// rewritten. How files are written, appended and replaced is the platform's
// (platform/file_write.h).
#pragma once

#include <string>

#include "platform/file_write.h"

// The position file's text: "%f, %f" of latitude and longitude and CR LF.
std::string PositionFileText(double lat, double lon);

// Replaces the position file with PositionFileText(lat, lon), atomically and
// without a flush to the disk (FileSync::Volatile): a reader sees either the
// previous position or the new one, never a partial file. False (and no
// temporary file left behind) when that fails.
bool WritePositionFile(const std::string& path, double lat, double lon);
