// The executable's own path and the files that lie beside it.
#pragma once

#include <string>

// Full path of the running executable (from /proc/self/exe), of any length;
// empty when it cannot be found.
std::string GetModuleFileName();

// Target of a symbolic link, of any length; empty when it cannot be read.
std::string ReadLinkTarget(const std::string& linkPath);

struct SplitExePath {
    std::string folder;    // everything up to and including the last '/'; empty when there is none
    std::string baseName;  // the file name without its extension
};

// Splits a path into folder and base name. The extension is the part of the
// file name from its last '.'; a name whose only dot is its first character
// (".zantrope") has none, as is usual for hidden files. Dots in folder names
// never count.
SplitExePath SplitPath(const std::string& exePath);

// The paths the program derives from its executable's path: the folder, the
// base name, the settings file (folder + base name + ".ini"), and the position
// file and page, which lie in the folder under fixed names.
struct ExePaths {
    std::string exeFolder;
    std::string exeName;
    std::string iniPath;
    std::string posFilePath;
    std::string realtimeHtmlPath;
};

ExePaths BuildExePaths(const std::string& exePath);

// Where the program keeps its files. A copy whose folder it can write to (a
// build, or an unpacked copy) keeps everything beside the executable, as
// BuildExePaths says. An installed copy (its folder not writable, or laid out
// as installed: no page beside the executable but one in ../share/zantrope)
// keeps the settings file in $XDG_CONFIG_HOME/zantrope/ and the position
// file, the page it opens and the default NMEA folder in
// $XDG_DATA_HOME/zantrope/ (with the usual defaults under $HOME).
struct AppPaths {
    ExePaths files;  // exeFolder is the folder the program's own files live in
    bool installed = false;
    std::string pageSourceFolder;  // installed: where the page and its scripts are installed
};

// lookupEnv returns an environment variable or nullptr; writable says
// whether a folder can be written to. Both are parameters for tests.
AppPaths ChooseAppPaths(const std::string& exePath, const char* (*lookupEnv)(const char*),
                        bool (*writable)(const std::string& folder));
AppPaths ChooseAppPaths(const std::string& exePath);

// Creates a folder and its missing parents (mode 0700 for the ones it makes
// when privateFolder, else 0755). False when it is not a folder afterwards.
bool MakeFolders(const std::string& folder, bool privateFolder);

// Copies the page (realtime.html) and what it loads of its script folder
// (leaflet/leaflet.css, leaflet/leaflet.js, leaflet/images/) from one folder
// to another, rewriting only files whose content differs, each replaced
// atomically; other copies of the source's leaflet/ files in the target
// (left by an earlier copy of the whole folder) are removed. False when
// something could not be copied.
bool CopyPageFiles(const std::string& fromFolder, const std::string& toFolder);
