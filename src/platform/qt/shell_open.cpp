/*
 * Passes a path to the installed hook, or to QDesktopServices as a file URL while the hook is
 * empty.
 */
#include "platform/qt/shell_open.h"

#include <QDesktopServices>
#include <QString>
#include <QUrl>
#include <utility>

namespace {
ShellOpenHook& Hook() {
    static ShellOpenHook hook;
    return hook;
}
}  // namespace

ShellOpenHook SetShellOpenHook(ShellOpenHook hook) { return std::exchange(Hook(), std::move(hook)); }

bool ShellOpen(const std::string& path) {
    if (Hook()) return Hook()(path);
    // fromLocalFile keeps characters such as # in a file name from being read as URL syntax.
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
}
