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
