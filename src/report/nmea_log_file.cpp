#include "report/nmea_log_file.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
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

// The path with its links followed, a link to what is not there yet
// included, and its dots resolved.
std::filesystem::path Resolved(std::filesystem::path path) {
    namespace fs = std::filesystem;
    std::error_code e;
    for (int hops = 0; hops < 40 && fs::is_symlink(fs::symlink_status(path, e)); ++hops) {
        const fs::path target = fs::read_symlink(path, e);
        if (e) break;
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
    const fs::path out = fs::weakly_canonical(path, e);
    return e ? path.lexically_normal() : out;
}

// Whether path is the file avoid: the same device and inode when both are
// there; the same path, links and dots resolved, when neither is yet.
bool SameFile(const std::string& path, const std::string& avoid) {
    if (avoid.empty()) return false;
    struct stat a {
    }, b{};
    const bool pathThere = ::stat(path.c_str(), &a) == 0;
    const bool avoidThere = ::stat(avoid.c_str(), &b) == 0;
    if (pathThere && avoidThere) return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    if (pathThere || avoidThere) return false;
    return Resolved(path) == Resolved(avoid);
}

}  // namespace

std::optional<std::string> TakeFreeLogName(const std::string& folder, const std::string& fileName,
                                           const std::vector<std::string>& own, int* error, const std::string& avoid,
                                           bool* avoided) {
    int reason = EEXIST;
    for (int n = 1; n <= kNmeaLogMaxSuffix; ++n) {
        const std::string path = folder + WithSuffix(fileName, n);
        if (SameFile(path, avoid)) {
            if (avoided) *avoided = true;
            continue;
        }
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
    const std::optional<std::string> path = TakeFreeLogName(m_folder, m_requested, m_own, error, m_avoid, &m_avoided);
    if (!path) return false;
    m_path = *path;
    m_name = m_path.substr(m_folder.size());
    if (std::find(m_own.begin(), m_own.end(), m_path) == m_own.end()) m_own.push_back(m_path);
    m_taken = true;
    return true;
}
