// The two files written for every report: the NMEA log, which only grows,
// and the position file, which a web page reads while it is rewritten.
#pragma once

#include <cstddef>
#include <string>
#include <sys/types.h>
#include <string_view>

// Appends bytes to a file, creating it (read and write for everyone, less the
// umask) when it is missing and never truncating it; no newline translation.
// The bytes go out in one write where the system allows, so lines of one call
// are not interleaved with another writer's. False when the file cannot be
// opened or the bytes cannot all be written. A failed append (a full disk, a
// quota, an I/O error) leaves the file as long as it was before the call: a
// short write is cut off again, so the file only ever holds whole appends and
// the next one starts where this one would have.
bool AppendToFile(const std::string& path, std::string_view bytes);

// The write(2) that the file output uses, replaceable so tests can make
// writes fail or come up short. Returns the one in use before.
using FileWriteFunction = ssize_t (*)(int fd, const void* data, std::size_t size);
FileWriteFunction SetFileWriteFunction(FileWriteFunction write);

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
