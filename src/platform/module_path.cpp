#include "platform/module_path.h"

#include <unistd.h>

#include "platform/format.h"

std::string GetModuleFileName() { return ReadLinkTarget("/proc/self/exe"); }

std::string ReadLinkTarget(const std::string& linkPath) {
    // readlink does not say whether it truncated: grow the buffer until the
    // link fits with room to spare.
    std::string buffer(256, '\0');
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
