// The two files written for every report: the NMEA log, which only grows,
// and the position file, which a web page reads while it is rewritten.
#pragma once

#include <string>
#include <string_view>

// Appends bytes to a file, creating it (read and write for everyone, less the
// umask) when it is missing and never truncating it; no newline translation.
// The bytes go out in one write where the system allows, so lines of one call
// are not interleaved with another writer's. False when the file cannot be
// opened or the bytes cannot all be written.
bool AppendToFile(const std::string& path, std::string_view bytes);

// The position file's text: "%f, %f" of latitude and longitude and CR LF.
std::string PositionFileText(double lat, double lon);

// Replaces the file at path with text: the text goes to a temporary file
// beside it, which is then renamed over it, so a reader sees either the
// previous content or the new one, never a partial file. The file is
// readable by everyone (less the umask). False (and no temporary file left
// behind) when that fails.
bool ReplaceFileAtomically(const std::string& path, std::string_view text);

// Replaces the position file with PositionFileText(lat, lon). The text goes
// to a temporary file beside it, which is then renamed over it, so a reader
// sees either the previous position or the new one, never a partial file.
// False (and no temporary file left behind) when that fails.
bool WritePositionFile(const std::string& path, double lat, double lon);
