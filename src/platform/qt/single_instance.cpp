#include "platform/qt/single_instance.h"

#include <QGuiApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The request's first line and its end.
const char kRequestHead[] = "zantrope-start 1\n";
const char kRequestEnd[] = "end\n";
const char kAnswer[] = "ok\n";
// Limits on what a request may carry; a longer one is cut (arguments) or
// refused (the whole text).
constexpr std::size_t kMaxArguments = 64;
constexpr std::size_t kMaxArgumentBytes = 4096;
constexpr std::size_t kMaxRequestBytes = 64 * 1024;
// How long the running copy waits for a connection's whole request.
constexpr int kRequestTimeoutMs = 5000;

// A value on one line: control characters become '?', and it is cut.
std::string OneLine(const std::string& value) {
    std::string out = value.substr(0, kMaxArgumentBytes);
    for (char& c : out) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) c = '?';
    }
    return out;
}

// FNV-1a, 64 bits, as 16 hexadecimal digits: a short file name for a path.
std::string PathKey(const std::string& path) {
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : path) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

// A folder of the user's own that nobody else may enter, made when missing.
bool PrivateFolder(const std::string& folder, std::string* problem) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        *problem = folder + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & 077) != 0) {
        *problem = folder + " is not a private folder of this user";
        return false;
    }
    return true;
}

}  // namespace

std::string InstanceRuntimeFolder(const char* (*lookupEnv)(const char*), std::string* problem) {
    std::string why;
    std::vector<std::string> candidates;
    const char* runtime = lookupEnv ? lookupEnv("XDG_RUNTIME_DIR") : nullptr;
    if (runtime && runtime[0] == '/') candidates.push_back(std::string(runtime) + "/zantrope");
    candidates.push_back("/tmp/zantrope-" + std::to_string(::geteuid()));
    for (const std::string& folder : candidates) {
        if (PrivateFolder(folder, &why)) return folder;
    }
    if (problem) *problem = why;
    return {};
}

std::string RealSettingsPath(const std::string& settingsPath) {
    if (char* real = ::realpath(settingsPath.c_str(), nullptr)) {
        std::string out = real;
        std::free(real);
        return out;
    }
    const std::size_t slash = settingsPath.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : settingsPath.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? settingsPath : settingsPath.substr(slash + 1);
    if (char* real = ::realpath(folder.c_str(), nullptr)) {
        std::string out = real;
        std::free(real);
        return (out == "/" ? out : out + "/") + name;
    }
    return settingsPath;
}

CSingleInstance::CSingleInstance(const std::string& settingsPath, std::string runtimeFolder)
    : m_settingsKey(RealSettingsPath(settingsPath)) {
    if (runtimeFolder.empty()) return;
    const std::string base = runtimeFolder + "/" + PathKey(m_settingsKey);
    m_lockPath = base + ".lock";
    m_socketPath = base + ".sock";
}

CSingleInstance::~CSingleInstance() {
    // The socket goes while the lock is still held, so that it can never
    // take away the socket of a copy that starts after this one.
    if (m_server) {
        m_server->close();
        delete m_server;
        m_server = nullptr;
    }
    if (m_lockFd >= 0) ::close(m_lockFd);
}

std::string CSingleInstance::RequestText(const std::vector<std::string>& arguments,
                                         const std::string& activationToken) {
    std::string text = kRequestHead;
    if (!activationToken.empty()) text += "token " + OneLine(activationToken) + "\n";
    for (std::size_t i = 0; i < arguments.size() && i < kMaxArguments; ++i)
        text += "arg " + OneLine(arguments[i]) + "\n";
    text += kRequestEnd;
    return text;
}

bool CSingleInstance::ParseRequest(const std::string& text, AnotherStart* request) {
    if (text.compare(0, sizeof kRequestHead - 1, kRequestHead) != 0) return false;
    AnotherStart parsed;
    std::size_t at = sizeof kRequestHead - 1;
    for (;;) {
        const std::size_t end = text.find('\n', at);
        if (end == std::string::npos) return false;
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line + "\n" == kRequestEnd) break;
        if (line.rfind("arg ", 0) == 0 && parsed.arguments.size() < kMaxArguments)
            parsed.arguments.push_back(OneLine(line.substr(4)));
        else if (line.rfind("token ", 0) == 0)
            parsed.activationToken = OneLine(line.substr(6));
    }
    if (request) *request = std::move(parsed);
    return true;
}

CSingleInstance::Claim CSingleInstance::Take(const std::vector<std::string>& arguments,
                                             const std::string& activationToken, std::chrono::milliseconds timeout,
                                             std::string* problem) {
    std::string why;
    if (m_lockPath.empty()) {
        if (problem) *problem = "no private runtime folder for the lock";
        return Claim::Unguarded;
    }
    const std::string request = RequestText(arguments, activationToken);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // The lock file is opened anew each time: it is never removed, but
        // a copy that opened it before it was made again by hand must not
        // hold a lock on a file nobody else sees.
        const int fd = ::open(m_lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            if (problem) *problem = m_lockPath + ": " + std::strerror(errno);
            return Claim::Unguarded;
        }
        int locked = -1;
        do {
            locked = ::flock(fd, LOCK_EX | LOCK_NB);
        } while (locked != 0 && errno == EINTR);
        if (locked == 0) {
            m_lockFd = fd;
            // Who holds it, for a person looking.
            const std::string owner = std::to_string(::getpid()) + " " + m_settingsKey + "\n";
            if (::ftruncate(fd, 0) == 0) (void)!::pwrite(fd, owner.data(), owner.size(), 0);
            if (!Listen(&why) && problem) *problem = why;
            return Claim::First;
        }
        const int lockError = errno;
        ::close(fd);
        if (lockError != EWOULDBLOCK) {
            if (problem) *problem = m_lockPath + ": " + std::strerror(lockError);
            return Claim::Unguarded;
        }
        // Another copy holds the lock: it may still be starting (not yet
        // listening) or be ending (the lock comes free).
        if (Forward(request, deadline)) return Claim::Forwarded;
        if (std::chrono::steady_clock::now() >= deadline) {
            if (problem) *problem = "the running copy (lock " + m_lockPath + ") does not answer";
            return Claim::NoAnswer;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

bool CSingleInstance::Listen(std::string* problem) {
    // Holding the lock, no other copy for these settings runs: a socket file
    // there is a killed copy's.
    const QString name = QString::fromStdString(m_socketPath);
    QLocalServer::removeServer(name);
    m_server = new QLocalServer();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &CSingleInstance::OnNewConnection);
    if (m_server->listen(name)) return true;
    *problem = m_socketPath + ": " + m_server->errorString().toStdString();
    return false;
}

bool CSingleInstance::Forward(const std::string& request, std::chrono::steady_clock::time_point deadline) {
    const auto msLeft = [deadline] {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        return static_cast<int>(std::max<long long>(1, std::min<long long>(left, INT_MAX)));
    };
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(m_socketPath));
    if (!socket.waitForConnected(std::min(msLeft(), 500))) return false;
    socket.write(request.data(), static_cast<qint64>(request.size()));
    if (!socket.waitForBytesWritten(msLeft())) return false;
    std::string answer;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!socket.waitForReadyRead(msLeft())) {
            if (socket.state() != QLocalSocket::ConnectedState) break;
            continue;
        }
        answer += socket.readAll().toStdString();
        if (answer.find(kAnswer) != std::string::npos) return true;
        if (answer.size() > kMaxRequestBytes) break;
    }
    return false;
}

void CSingleInstance::OnNewConnection() {
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { OnReadable(socket); });
        // A connection that does not send a whole request in time is dropped.
        QTimer::singleShot(kRequestTimeoutMs, socket, [socket] { socket->abort(); });
        socket->setProperty("request", QByteArray());
        OnReadable(socket);
    }
}

void CSingleInstance::OnReadable(QLocalSocket* socket) {
    QByteArray text = socket->property("request").toByteArray();
    text += socket->readAll();
    if (static_cast<std::size_t>(text.size()) > kMaxRequestBytes) {
        socket->abort();
        return;
    }
    socket->setProperty("request", text);
    AnotherStart request;
    if (!ParseRequest(text.toStdString(), &request)) return;
    socket->setProperty("request", QByteArray());
    if (m_handler) m_handler(request);
    socket->write(kAnswer);
    socket->flush();
    socket->disconnectFromServer();
}

void BringWindowToFront(QWidget* window, const std::string& token) {
    if (!window) return;
    // On Wayland a window is activated with a token from the launcher of
    // the start that asked for it; the toolkit takes it from here.
    if (!token.empty() && QGuiApplication::platformName().startsWith(QStringLiteral("wayland")))
        qputenv("XDG_ACTIVATION_TOKEN", QByteArray::fromStdString(token));
    if (window->isMinimized())
        window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window->show();
    window->raise();
    window->activateWindow();
}
