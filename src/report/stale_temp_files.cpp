#include "report/stale_temp_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

namespace {

bool IsTempChar(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

}  // namespace

bool IsPositionTempName(const std::string& name, const std::string& posFileName) {
    constexpr std::size_t kSuffix = 6;
    if (posFileName.empty() || name.size() != posFileName.size() + 1 + kSuffix) return false;
    if (name.compare(0, posFileName.size(), posFileName) != 0 || name[posFileName.size()] != '.') return false;
    for (std::size_t i = posFileName.size() + 1; i < name.size(); ++i) {
        if (!IsTempChar(name[i])) return false;
    }
    return true;
}

int RemoveStalePositionTempFiles(const std::string& posFilePath, int minAgeSeconds) {
    const std::size_t slash = posFilePath.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : posFilePath.substr(0, slash + 1);
    const std::string fileName = slash == std::string::npos ? posFilePath : posFilePath.substr(slash + 1);
    if (fileName.empty()) return 0;

    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return 0;
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return 0;
    }
    const std::time_t now = std::time(nullptr);
    int removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (!IsPositionTempName(name, fileName)) continue;
        struct stat st {};
        if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
        if (now - st.st_mtime < minAgeSeconds) continue;
        if (::unlinkat(dirFd, name.c_str(), 0) == 0) ++removed;
    }
    ::closedir(dir);
    return removed;
}
