#include "platform/qt/display_connection.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>
#include <sys/socket.h>
#include <xcb/xcb.h>

#include <cstdlib>

namespace {

// A socket's send buffer as asked for; the kernel grants at most its
// net.core.wmem_max (doubled for its own bookkeeping).
constexpr int kWantedSendBuffer = 4 * 1024 * 1024;

}  // namespace

void PrepareDisplayConnection() {
    // Only the variable's presence counts for the toolkit.
    ::setenv("QT_XCB_NO_MITSHM", "1", 0);
}

int TuneDisplayConnection() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection || xcb_connection_has_error(connection)) return 0;
    const int fd = xcb_get_file_descriptor(connection);
    if (fd < 0) return 0;
    int size = 0;
    socklen_t length = sizeof size;
    if (::getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, &length) != 0) return 0;
    // Only ever wider: a buffer the system already made larger stays.
    if (size < kWantedSendBuffer) {
        const int wanted = kWantedSendBuffer;
        (void)::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &wanted, sizeof wanted);
        length = sizeof size;
        if (::getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, &length) != 0) return 0;
    }
    return size;
}
