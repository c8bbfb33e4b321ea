/*
 * Answers whether a window with a given title exists: an installed hook decides alone, else the
 * program's own widgets are compared, and then, on X11, the windows the X server knows. The X11
 * search runs over Qt's own xcb connection, screen by screen, and stops at the first match. Its
 * helpers pass raw property bytes up together with their type and format, and the callers decide
 * from those two how the bytes are to be read.
 */
#include "platform/qt/window_find.h"

#include <QApplication>
#include <QGuiApplication>
#include <QString>
#include <QWidget>
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace {

WindowFindHook& Hook() {
    static WindowFindHook hook;
    return hook;
}

// xcb hands out replies allocated with malloc, so they have to be released with free, not delete.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <class T>
using XcbReply = std::unique_ptr<T, FreeDeleter>;

xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
    // The 1 asks for an existing atom only. A name that nobody has interned gives XCB_ATOM_NONE,
    // which ReadProperty then treats as an absent property.
    const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(c, 1, static_cast<std::uint16_t>(std::strlen(name)), name);
    const XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c, cookie, nullptr));
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// A property of up to 64 KiB, with its type; false when absent.
bool ReadProperty(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property, xcb_atom_t* type, std::string* bytes,
                  std::uint8_t* format) {
    if (property == XCB_ATOM_NONE) return false;
    // The length counts units of four bytes: 16384 * 4 = 65536 bytes.
    const xcb_get_property_cookie_t cookie =
        xcb_get_property(c, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 16384);
    const XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c, cookie, nullptr));
    if (!reply || reply->type == XCB_ATOM_NONE) return false;
    const int length = xcb_get_property_value_length(reply.get());
    if (length < 0) return false;
    const char* value = static_cast<const char*>(xcb_get_property_value(reply.get()));
    // Copied by length, because property data has no terminating zero and the reply is freed on
    // return.
    bytes->assign(value, value + length);
    *type = reply->type;
    *format = reply->format;
    return true;
}

std::vector<xcb_window_t> TopLevelWindows(xcb_connection_t* c, xcb_window_t root, xcb_atom_t clientList) {
    std::vector<xcb_window_t> windows;
    xcb_atom_t type = XCB_ATOM_NONE;
    std::string bytes;
    std::uint8_t format = 0;
    // An existing list of the right type is final even when it is empty; only an absent or oddly
    // typed one leads to the root's children. Format 32 means four bytes a window, so 12 bytes
    // give 3 windows.
    if (ReadProperty(c, root, clientList, &type, &bytes, &format) && type == XCB_ATOM_WINDOW && format == 32) {
        windows.resize(bytes.size() / sizeof(xcb_window_t));
        if (!windows.empty()) std::memcpy(windows.data(), bytes.data(), windows.size() * sizeof(xcb_window_t));
        return windows;
    }
    // No window manager keeps a client list: the top-level windows are the
    // children of the root window.
    const XcbReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
    if (!tree) return windows;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    windows.assign(children, children + xcb_query_tree_children_length(tree.get()));
    return windows;
}

std::string Latin1ToUtf8(const std::string& latin1) {
    return QString::fromLatin1(latin1.data(), static_cast<qsizetype>(latin1.size())).toStdString();
}

// A UTF-8 _NET_WM_NAME decides alone: when it differs from title, WM_NAME is not tried. A WM_NAME
// of type STRING is Latin-1 and is converted first, so its byte E9 becomes C3 A9; other 8-bit
// types are compared as they are.
bool TitleMatches(xcb_connection_t* c, xcb_window_t window, const std::string& title, xcb_atom_t netWmName,
                  xcb_atom_t utf8String) {
    xcb_atom_t type = XCB_ATOM_NONE;
    std::string bytes;
    std::uint8_t format = 0;
    if (ReadProperty(c, window, netWmName, &type, &bytes, &format) && type == utf8String && format == 8)
        return bytes == title;
    if (!ReadProperty(c, window, XCB_ATOM_WM_NAME, &type, &bytes, &format) || format != 8) return false;
    if (type == XCB_ATOM_STRING) return Latin1ToUtf8(bytes) == title;
    return bytes == title;
}

WindowSearch SearchX11(const std::string& title) {
    auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    // The connection belongs to Qt, so it is only borrowed here and must not be closed.
    if (!c || xcb_connection_has_error(c)) return WindowSearch::Unavailable;
    const xcb_atom_t clientList = Atom(c, "_NET_CLIENT_LIST");
    const xcb_atom_t netWmName = Atom(c, "_NET_WM_NAME");
    const xcb_atom_t utf8String = Atom(c, "UTF8_STRING");
    for (xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c)); it.rem; xcb_screen_next(&it)) {
        for (xcb_window_t window : TopLevelWindows(c, it.data->root, clientList)) {
            if (TitleMatches(c, window, title, netWmName, utf8String)) return WindowSearch::Found;
        }
    }
    return WindowSearch::NotFound;
}

}  // namespace

WindowFindHook SetWindowFindHook(WindowFindHook hook) { return std::exchange(Hook(), std::move(hook)); }

WindowSearch FindTopLevelWindowByTitle(const std::string& title) {
    if (Hook()) return Hook()(title);
    const QString wanted = QString::fromStdString(title);
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
        // Hidden widgets are in this list too, so an own window counts as found even while it is
        // not shown.
        for (const QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->isWindow() && widget->windowTitle() == wanted) return WindowSearch::Found;
        }
    }
    if (QGuiApplication::platformName() == QLatin1String("xcb")) return SearchX11(title);
    // Reached only after the own windows gave no match, so here Unavailable also means that none
    // of them has the title.
    return WindowSearch::Unavailable;
}
