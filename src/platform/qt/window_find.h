// Looking for a top-level window by its exact title, across the whole
// desktop where the window system can tell (X11), and among the program's
// own windows everywhere.
#pragma once

#include <functional>
#include <string>

enum class WindowSearch {
    Found,
    NotFound,
    // The window system cannot list other programs' windows (Wayland,
    // offscreen); callers go on as if nothing was found.
    Unavailable,
};

using WindowFindHook = std::function<WindowSearch(const std::string& title)>;

// An empty hook searches for real again. Returns the previous hook.
WindowFindHook SetWindowFindHook(WindowFindHook hook);

// The title is UTF-8 and compared byte for byte.
WindowSearch FindTopLevelWindowByTitle(const std::string& title);
