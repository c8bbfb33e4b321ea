#include "app/program_ends.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QWidget>
#include <QtGlobal>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

int g_signalPipe[2] = {-1, -1};
const int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Async-signal-safe only: write() and sigaction().
void OnSignal(int number) {
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &byte, 1);
    // The next signal takes its default course, so a hung close cannot keep
    // the program alive against a second Ctrl+C.
    struct sigaction dflt {};
    dflt.sa_handler = SIG_DFL;
    sigemptyset(&dflt.sa_mask);
    for (const int s : kSignals) ::sigaction(s, &dflt, nullptr);
    errno = savedErrno;
}

bool IsSet(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

QtMessageHandler g_previousHandler = nullptr;

void StartupMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtFatalMsg) {
        const char* display = std::getenv("DISPLAY");
        const char* wayland = std::getenv("WAYLAND_DISPLAY");
        std::fprintf(stderr, "zantrope: cannot open the display (%s%s%s%s); start it from a desktop session\n",
                     display && *display ? "DISPLAY=" : "", display && *display ? display : "",
                     wayland && *wayland ? (display && *display ? ", WAYLAND_DISPLAY=" : "WAYLAND_DISPLAY=") : "",
                     wayland && *wayland ? wayland : "");
        std::fprintf(stderr, "zantrope: %s\n", message.toLocal8Bit().constData());
        std::fflush(stderr);
        ::_exit(1);
    }
    // Warnings while the platform starts (which plugin failed, why) are
    // worth seeing as they are.
    if (g_previousHandler) g_previousHandler(type, context, message);
}

}  // namespace

void CloseOnTerminationSignals(QWidget* (*windowToClose)()) {
    if (g_signalPipe[0] >= 0) return;
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [windowToClose] {
        unsigned char buffer[16];
        while (::read(g_signalPipe[0], buffer, sizeof buffer) > 0) {
        }
        if (QWidget* window = windowToClose ? windowToClose() : nullptr)
            window->close();
        else
            QCoreApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int s : kSignals) ::sigaction(s, &action, nullptr);
}

bool DisplayNamed(std::string* reason) {
    if (IsSet("QT_QPA_PLATFORM") || IsSet("WAYLAND_DISPLAY") || IsSet("DISPLAY")) return true;
    *reason = "no display found (neither DISPLAY nor WAYLAND_DISPLAY is set); start it from a desktop session";
    return false;
}

void BeginStartupWatch() { g_previousHandler = qInstallMessageHandler(StartupMessageHandler); }

void EndStartupWatch() { qInstallMessageHandler(g_previousHandler); }
