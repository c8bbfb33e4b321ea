// Opening a file with the desktop's default handler, as the shell's "open"
// verb does. Tests install a hook that records the path instead.
#pragma once

#include <functional>
#include <string>

using ShellOpenHook = std::function<bool(const std::string& path)>;

// An empty hook opens for real again. Returns the previous hook.
ShellOpenHook SetShellOpenHook(ShellOpenHook hook);

// Hands the local file (UTF-8 path) to the desktop; false when no handler
// took it. Callers may ignore the result.
bool ShellOpen(const std::string& path);
