/*
 * Finds the running executable through its /proc link, derives the names of the program's files
 * from that path, and decides whether they lie beside the executable or in the user's XDG folders.
 * Choosing only computes paths and looks at the disk; making folders and copying the page there
 * are separate calls. The copying reads whole files, writes only those that differ, and carries on
 * after a failure, so its result tells whether everything succeeded while as much as possible is
 * still copied.
 */
#include "platform/module_path.h"

#include <algorithm>
#include <iterator>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/file_write.h"
#include "platform/format.h"

std::string GetModuleFileName() { return ReadLinkTarget("/proc/self/exe"); }

std::string ReadLinkTarget(const std::string& linkPath) {
    // readlink does not say whether it truncated: grow the buffer until the
    // link fits with room to spare.
    std::string buffer(256, '\0');
    // The sizes tried run from 256 bytes, doubling, to 524288 at the twelfth attempt. A result
    // that exactly fills the buffer may have been cut short, so it counts as too long and is read
    // again.
    for (int attempt = 0; attempt < 12; ++attempt) {
        const ssize_t n = ::readlink(linkPath.c_str(), buffer.data(), buffer.size());
        if (n < 0) return {};
        if (static_cast<std::size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(n));
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
    return {};
}

SplitExePath SplitPath(const std::string& exePath) {
    SplitExePath parts;
    const std::size_t slash = exePath.rfind('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    parts.folder = exePath.substr(0, nameStart);
    const std::string name = exePath.substr(nameStart);
    // For "/opt/v1.2/tool.old.bin" the folder is "/opt/v1.2/" and the name "tool.old.bin", so the
    // base name is "tool.old". Searching only the name keeps the dot in "v1.2" out of it.
    const std::size_t dot = name.rfind('.');
    parts.baseName = (dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
    return parts;
}

ExePaths BuildExePaths(const std::string& exePath) {
    const SplitExePath parts = SplitPath(exePath);
    ExePaths paths;
    paths.exeFolder = Format("%s", parts.folder.c_str());
    paths.exeName = parts.baseName;
    paths.iniPath = Format("%s%s.ini", parts.folder.c_str(), parts.baseName.c_str());
    paths.posFilePath = Format("%s~pos.txt", parts.folder.c_str());
    paths.realtimeHtmlPath = Format("%srealtime.html", parts.folder.c_str());
    return paths;
}

namespace {

// The files of leaflet/ that realtime.html loads (besides leaflet/images/).
const char* const kPageLeafletFiles[] = {"leaflet.css", "leaflet.js"};

const char* systemEnv(const char* name) { return std::getenv(name); }

bool folderWritable(const std::string& folder) { return ::access(folder.c_str(), W_OK) == 0; }

bool isFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// An XDG base folder: the variable when it holds an absolute path (relative
// ones are to be ignored), else the default under $HOME; empty when neither.
std::string xdgFolder(const char* (*lookupEnv)(const char*), const char* variable, const char* homeDefault) {
    const char* value = lookupEnv(variable);
    if (value && value[0] == '/') return value;
    const char* home = lookupEnv("HOME");
    if (home && home[0] == '/') return std::string(home) + "/" + homeDefault;
    return {};
}

std::string withSlash(std::string folder) {
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

bool readWhole(const std::string& path, std::string& out) {
    std::FILE* f = std::fopen(path.c_str(), "rbe");
    if (!f) return false;
    out.clear();
    char buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

// A target that cannot be read, such as one not there yet, counts as different and is written. An
// equal one is left untouched, which spares the flush of a durable replacement.
bool copyIfDifferent(const std::string& from, const std::string& to) {
    std::string source, target;
    if (!readWhole(from, source)) return false;
    if (readWhole(to, target) && target == source) return true;
    return ReplaceFileAtomically(to, source, FileSync::Durable);
}

// Copies a folder with its subfolders, following symbolic links because stat is used. Entries that
// are neither folders nor regular files are skipped without counting as a failure. In the calls
// below the copy stands before "&& ok": the other way round, one failure would stop all later
// copies.
bool copyTree(const std::string& from, const std::string& to) {
    DIR* dir = ::opendir(from.c_str());
    if (!dir) return false;
    bool ok = MakeFolders(to, false);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const std::string source = from + "/" + name;
        struct stat st {};
        if (::stat(source.c_str(), &st) != 0) {
            ok = false;
            continue;
        }
        if (S_ISDIR(st.st_mode))
            ok = copyTree(source, to + "/" + name) && ok;
        else if (S_ISREG(st.st_mode))
            ok = copyIfDifferent(source, to + "/" + name) && ok;
    }
    ::closedir(dir);
    return ok;
}

}  // namespace

bool MakeFolders(const std::string& folder, bool privateFolder) {
    if (folder.empty()) return false;
    std::string path;
    std::size_t at = 0;
    // Each round cuts the path at the next slash: "/a/b" gives "/a", then "/a/b". Searching from
    // at + 1 steps over the leading slash and the one just handled. The results of mkdir are
    // ignored, since a parent that already exists makes it fail too; the stat at the end decides.
    while (at != std::string::npos) {
        const std::size_t next = folder.find('/', at + 1);
        path = folder.substr(0, next);
        if (!path.empty() && path != "/") ::mkdir(path.c_str(), privateFolder ? 0700 : 0755);
        at = next;
    }
    struct stat st {};
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool CopyPageFiles(const std::string& fromFolder, const std::string& toFolder) {
    const std::string from = withSlash(fromFolder);
    const std::string to = withSlash(toFolder);
    bool ok = copyIfDifferent(from + "realtime.html", to + "realtime.html");
    struct stat st {};
    // A source without a leaflet folder is no failure; the page alone is then copied.
    if (::stat((from + "leaflet").c_str(), &st) == 0) {
        // What the page loads: the style sheet, the script and the images
        // the style sheet names. The rest of a packaged Leaflet (source
        // maps, compressed and module copies) is left out, and removed
        // where an earlier copy took it along.
        const std::string source = from + "leaflet/";
        const std::string target = to + "leaflet/";
        ok = MakeFolders(target, false) && ok;
        for (const char* name : kPageLeafletFiles)
            if (::stat((source + name).c_str(), &st) == 0) ok = copyIfDifferent(source + name, target + name) && ok;
        if (::stat((source + "images").c_str(), &st) == 0) ok = copyTree(source + "images", target + "images") && ok;
        if (DIR* dir = ::opendir(target.c_str())) {
            while (const dirent* entry = ::readdir(dir)) {
                const std::string name = entry->d_name;
                if (name == "." || name == ".." || name == "images") continue;
                if (std::find(std::begin(kPageLeafletFiles), std::end(kPageLeafletFiles), name) !=
                    std::end(kPageLeafletFiles))
                    continue;
                // Only copies of the installed page's own files.
                struct stat copied {};
                // A file goes only when the source holds the same name, so files a user added
                // stay. lstat looks at the entry itself, so symbolic links and folders are left
                // alone as well.
                if (::lstat((target + name).c_str(), &copied) == 0 && S_ISREG(copied.st_mode) &&
                    ::stat((source + name).c_str(), &st) == 0)
                    ::unlink((target + name).c_str());
            }
            ::closedir(dir);
        }
    }
    return ok;
}

AppPaths ChooseAppPaths(const std::string& exePath, const char* (*lookupEnv)(const char*),
                        bool (*writable)(const std::string& folder)) {
    AppPaths out;
    out.files = BuildExePaths(exePath);
    const std::string& exeFolder = out.files.exeFolder;
    const std::string shareFolder = exeFolder + "../share/zantrope/";
    // Being writable is not proof of an unpacked copy: root can write to "/usr/bin/" too. There
    // the page is looked for in "/usr/bin/../share/zantrope/", and finding it only there marks the
    // copy as installed.
    const bool laidOutAsInstalled = !isFile(out.files.realtimeHtmlPath) && isFile(shareFolder + "realtime.html");
    if (exeFolder.empty() || (writable(exeFolder) && !laidOutAsInstalled)) return out;

    const std::string config = xdgFolder(lookupEnv, "XDG_CONFIG_HOME", ".config");
    const std::string data = xdgFolder(lookupEnv, "XDG_DATA_HOME", ".local/share");
    // Both folders must be known before anything in out changes, so the settings and the data are
    // moved together or not at all.
    if (config.empty() || data.empty()) return out;  // nowhere else to go: stay beside the executable

    const std::string configFolder = config + "/zantrope/";
    const std::string dataFolder = data + "/zantrope/";
    out.installed = true;
    out.pageSourceFolder = shareFolder;
    // exeFolder now means the data folder, while exeName keeps the executable's base name, which
    // the settings file is still named after. shareFolder was built from exeFolder, a reference to
    // this field, so it has to be computed before this assignment.
    out.files.exeFolder = dataFolder;
    out.files.iniPath = configFolder + out.files.exeName + ".ini";
    out.files.posFilePath = dataFolder + "~pos.txt";
    out.files.realtimeHtmlPath = dataFolder + "realtime.html";
    return out;
}

AppPaths ChooseAppPaths(const std::string& exePath) { return ChooseAppPaths(exePath, systemEnv, folderWritable); }
