// Mending the NMEA log and the GPX track after a power cut.
//
// What a cut can leave: the disk holds everything flushed before it (see
// platform/file_sync.h), and of what was written after the last flush any
// part, page by page, and a page torn at its sectors. The file may be as
// long as it was when flushed or as long as the latest write made it; the
// pages that never reached the disk read as zero bytes. The GPX track's
// closing tags, which every fix overwrites with its point and writes again,
// may be half overwritten.
//
// The mending keeps the longest stretch of whole records from the start:
// - NMEA log: lines that end in CR LF and hold no zero byte; the rest is cut.
// - GPX track: its head (up to the first trkseg start tag), then whole
//   trkpt lines and segment breaks; the rest is cut and the closing tags are
//   written again. A track without even a whole head gets a fresh head.
// A file that is whole is not touched.
//
// The program notes each file it writes in a list beside its position file
// (WritingList) and takes the note off when it ends in order, so the next
// start mends exactly the files that a cut (or a kill) left open: it never
// reads every old log of the output folder, and never touches a file that
// another copy of the program is writing into the same folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// How much of a file's end the mending reads: far more than a run writes
// between two flushes.
inline constexpr std::size_t kRepairWindow = 4u << 20;

// The length of the longest prefix of bytes made of whole NMEA log lines.
// bytes must start at the start of a line.
std::size_t WholeNmeaLinesPrefix(std::string_view bytes);

// How a GPX track's bytes are to be mended.
struct GpxMend {
    bool whole = false;      // a closed document as the writer leaves it: leave it
    bool freshHead = false;  // not even the head is whole: start the file anew
    std::size_t keep = 0;    // else: keep this many bytes, then write the closing tags
};
// bytes: the track's whole text, or (offset > 0) its text from offset on,
// where offset lies past the head and bytes start inside a segment at the
// start of a line.
GpxMend MendGpxTrack(std::string_view bytes, std::size_t offset = 0);

struct RepairResult {
    bool changed = false;
    std::uint64_t cutBytes = 0;  // bytes taken off the end
    bool closedAgain = false;    // GPX: the closing tags were written again
    bool failed = false;         // the file could not be read or written
};
RepairResult RepairNmeaLogFile(const std::string& path);
RepairResult RepairGpxTrackFile(const std::string& path);

// The message-log line that names a mended file and what was cut.
std::string RepairLogLine(const std::string& path, const RepairResult& result);

// The list of the NMEA logs and GPX tracks being written, one path a line,
// in a file of its own. Every change is flushed to the disk with its folder,
// so a cut never leaves a file written but not listed.
class WritingList {
public:
    explicit WritingList(std::string listPath) : m_path(std::move(listPath)) {}
    const std::string& Path() const { return m_path; }
    // The paths listed.
    std::vector<std::string> Read() const;
    // Lists path (once); false when the list cannot be written.
    bool Add(const std::string& path);
    // Takes every path off the list.
    bool Clear();

private:
    bool Write(const std::vector<std::string>& paths);
    std::string m_path;
};

// The list's file beside the position file.
std::string WritingListPath(const std::string& posFilePath);

// Mends every file the list names (a log or a track by its ending) and
// clears the list; one line per mended file goes to appendLog. Files that
// are whole, or gone, are left alone.
template <typename AppendLog>
void RepairListedFiles(WritingList& list, AppendLog&& appendLog);

// Implementation of the template.
RepairResult RepairListedFile(const std::string& path);
template <typename AppendLog>
void RepairListedFiles(WritingList& list, AppendLog&& appendLog) {
    for (const std::string& path : list.Read()) {
        const RepairResult result = RepairListedFile(path);
        if (result.changed || result.failed) appendLog(RepairLogLine(path, result));
    }
    list.Clear();
}
