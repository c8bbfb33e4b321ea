// The NMEA log's file: named from the local time of its first line, and
// taken for this writer alone at its first write, so that two writers (two
// copies of the program with their own settings, started in the same second
// and writing to one folder) never share a log or its GPX track.
//
// The name is "nmea_YYYYMMDD_HHMMSS.log"; when that is taken in the folder
// (by a log another writer is writing, or by any older file, whose content
// is never added to), the first free one of "nmea_YYYYMMDD_HHMMSS_2.log",
// "_3" and so on. A name counts as free when neither the log nor its GPX
// track ("….gpx", GpxPathForNmeaLog) is there; the log is created at once
// with O_EXCL (CreateNewFile), which makes the choice atomic: of two writers
// choosing at the same moment, exactly one gets each name. The GPX track is
// written only under a name taken so, so it always has its log's name.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

// Suffixes tried after the plain name: "_2" up to this.
inline constexpr int kNmeaLogMaxSuffix = 999;

// The first free name for a log named fileName (ending in ".log") in folder
// (ending in '/'), taken by creating the log: the whole path. Paths in own
// (logs this writer took before) count as free and are not created again.
// Nothing when none could be taken; *error then holds the system's reason
// (EEXIST when every name up to kNmeaLogMaxSuffix is taken).
// avoid: a file the program reads (a recording it replays), which the log
// must never be: a name that is that file (the same device and inode, or,
// while neither is there, the same path) is passed over, and *avoided set.
std::optional<std::string> TakeFreeLogName(const std::string& folder, const std::string& fileName,
                                           const std::vector<std::string>& own, int* error,
                                           const std::string& avoid = {}, bool* avoided = nullptr);

class NmeaLogFile {
public:
    NmeaLogFile() = default;
    // A log at a path given whole, written as it is: nothing is taken or
    // renamed (tools and tests that name their own file).
    static NmeaLogFile AtPath(std::string path);

    // The folder the log goes to, ending in '/'. The name chosen earlier is
    // kept; in another folder than before it is taken again there at the
    // next write (the same name when it is free there, and the writer's own
    // file when it comes back to a folder it wrote to).
    void SetFolder(std::string folder);
    // Names the log once: fileName is the name for the local time of its
    // first line. Later calls change nothing.
    void Name(std::string fileName);
    bool Named() const { return !m_name.empty(); }

    // The file name (with the suffix once taken) and the whole path (the
    // folder alone until named).
    const std::string& FileName() const { return m_name; }
    const std::string& Path() const { return m_path; }

    // Takes the name before a write, on the first write into the folder.
    // False when the log cannot be made there (*error: the system's reason);
    // nothing may be written then.
    bool Take(int* error);

    // A file the program reads while it writes the log (a recording it
    // replays): the log is never that file, and gets a name of its own.
    void AvoidFile(std::string path) { m_avoid = std::move(path); }
    // True once after a Take that passed over the name because it was that
    // file, so that the message log can say so.
    bool TakeAvoidedNotice() { return std::exchange(m_avoided, false); }

private:
    std::string m_folder;
    std::string m_requested;  // the name for the first line's time
    std::string m_name;       // the name in use: m_requested, or it with a suffix
    std::string m_path;
    bool m_taken = false;
    bool m_given = false;
    std::vector<std::string> m_own;  // the logs this writer took
    std::string m_avoid;
    bool m_avoided = false;
};
