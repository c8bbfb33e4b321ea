#include "report/nmea_log_file.h"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <utility>

#include "platform/file_write.h"
#include "report/gpx_track.h"

namespace {

// fileName with "_n" before its ".log" (or at its end without one).
std::string WithSuffix(const std::string& fileName, int n) {
    if (n < 2) return fileName;
    const std::string ext = ".log";
    const bool hasExt =
        fileName.size() > ext.size() && fileName.compare(fileName.size() - ext.size(), ext.size(), ext) == 0;
    const std::string stem = hasExt ? fileName.substr(0, fileName.size() - ext.size()) : fileName;
    return stem + "_" + std::to_string(n) + (hasExt ? ext : "");
}

// 0 when nothing is at path, EEXIST when something is (a link included),
// else the reason it cannot be told.
int Vacancy(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) return EEXIST;
    return errno == ENOENT ? 0 : errno;
}

}  // namespace

std::optional<std::string> TakeFreeLogName(const std::string& folder, const std::string& fileName,
                                           const std::vector<std::string>& own, int* error) {
    int reason = EEXIST;
    for (int n = 1; n <= kNmeaLogMaxSuffix; ++n) {
        const std::string path = folder + WithSuffix(fileName, n);
        if (std::find(own.begin(), own.end(), path) != own.end()) return path;
        // A track without its log (the log moved away) still holds the
        // name: the next fix would otherwise go into that old track.
        reason = Vacancy(GpxPathForNmeaLog(path));
        if (reason == 0) reason = CreateNewFile(path);
        if (reason == 0) return path;
        if (reason != EEXIST) break;
    }
    if (error) *error = reason;
    return std::nullopt;
}

NmeaLogFile NmeaLogFile::AtPath(std::string path) {
    NmeaLogFile log;
    log.m_path = std::move(path);
    log.m_name = log.m_path;
    log.m_given = true;
    log.m_taken = true;
    return log;
}

void NmeaLogFile::SetFolder(std::string folder) {
    // The same folder again (receiving stopped and started): the file taken
    // there stays.
    if (m_given || folder == m_folder) return;
    m_folder = std::move(folder);
    m_taken = false;
    m_name = m_requested;
    m_path = m_folder + m_name;
}

void NmeaLogFile::Name(std::string fileName) {
    if (m_given || !m_requested.empty()) return;
    m_requested = std::move(fileName);
    m_name = m_requested;
    m_path = m_folder + m_name;
}

bool NmeaLogFile::Take(int* error) {
    if (m_taken) return true;
    const std::optional<std::string> path = TakeFreeLogName(m_folder, m_requested, m_own, error);
    if (!path) return false;
    m_path = *path;
    m_name = m_path.substr(m_folder.size());
    if (std::find(m_own.begin(), m_own.end(), m_path) == m_own.end()) m_own.push_back(m_path);
    m_taken = true;
    return true;
}
