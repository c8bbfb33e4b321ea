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
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace {

int g_signalPipe[2] = {-1, -1};
const int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// A signal that comes again within this time after the first asks for the
// same orderly close: a process-group signal reaches the program twice at
// once (timeout(1), logout and service managers signal the process and then
// its group), and a user may press Ctrl+C twice in a row. Only a signal that
// comes later than this ends the program at once.
constexpr long long kRepeatNs = 1'000'000'000LL;

// Written in the handler only (every handled signal is blocked while it
// runs), read there and by the save guard.
volatile sig_atomic_t g_closing = 0;
long long g_closeStartedNs = 0;
// While the settings are being written, an ending at once waits for the end
// of the write (g_endPending holds the signal).
volatile sig_atomic_t g_saving = 0;
volatile sig_atomic_t g_endPending = 0;

long long MonotonicNs() {
    struct timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);  // async-signal-safe
    return static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

// Ends the program as the signal does by default (the status says which).
void EndBySignal(int number) {
    struct sigaction dflt {};
    dflt.sa_handler = SIG_DFL;
    sigemptyset(&dflt.sa_mask);
    ::sigaction(number, &dflt, nullptr);
    ::raise(number);
    // Blocked in the handler: it takes effect once the handler returns.
}

// Async-signal-safe only: write(), clock_gettime(), sigaction(), raise().
void OnSignal(int number) {
    const int savedErrno = errno;
    const long long now = MonotonicNs();
    if (!g_closing) {
        g_closeStartedNs = now;
        g_closing = 1;
        const unsigned char byte = static_cast<unsigned char>(number);
        [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &byte, 1);
    } else if (now - g_closeStartedNs >= kRepeatNs) {
        // A hung close cannot keep the program alive against a later Ctrl+C;
        // the settings being written are finished first.
        if (g_saving)
            g_endPending = number;
        else
            EndBySignal(number);
    }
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
    // One handler at a time: the three block each other while it runs.
    sigemptyset(&action.sa_mask);
    for (const int s : kSignals) sigaddset(&action.sa_mask, s);
    action.sa_flags = SA_RESTART;
    for (const int s : kSignals) ::sigaction(s, &action, nullptr);
}

EndingDeferred::EndingDeferred() { g_saving = 1; }

EndingDeferred::~EndingDeferred() {
    g_saving = 0;
    const int pending = g_endPending;
    if (pending != 0) {
        // Delivered at once: the signal is not blocked here.
        EndBySignal(pending);
    }
}

bool DisplayNamed(std::string* reason) {
    if (IsSet("QT_QPA_PLATFORM") || IsSet("WAYLAND_DISPLAY") || IsSet("DISPLAY")) return true;
    *reason = "no display found (neither DISPLAY nor WAYLAND_DISPLAY is set); start it from a desktop session";
    return false;
}

void BeginStartupWatch() { g_previousHandler = qInstallMessageHandler(StartupMessageHandler); }

void EndStartupWatch() { qInstallMessageHandler(g_previousHandler); }
