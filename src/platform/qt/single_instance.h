// One running copy of the program per settings file.
//
// The running copy holds an exclusive lock (flock) on "<key>.lock" in a
// private runtime folder for its whole life, and listens on the local socket
// "<key>.sock" beside it; the key is made from the settings file's real
// path, so another copy with its own settings (another build folder, an
// unpacked copy, another XDG_CONFIG_HOME) is a program of its own. A start
// that finds the lock taken connects to the socket, sends its arguments and
// waits for the answer: the running copy brings its window to the front and
// answers, and the new start ends.
//
// The kernel drops a lock when its process ends however it ends, so a
// killed copy leaves nothing that blocks the next start: its socket file is
// removed by the next copy that takes the lock before it listens. The lock
// decides alone who runs, so two copies started at the same instant cannot
// both run. It is taken before anything of the settings is read.
//
// The runtime folder is $XDG_RUNTIME_DIR/zantrope, else /tmp/zantrope-UID;
// it is made with mode 0700 and used only when it is a folder of the user's
// own that nobody else may enter.
#pragma once

#include <QObject>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

class QLocalServer;
class QLocalSocket;

// The runtime folder for lookupEnv's environment; empty when there is none
// that can safely be used (*problem says why).
std::string InstanceRuntimeFolder(const char* (*lookupEnv)(const char*), std::string* problem);

// The settings file's real path: the file's own when it exists, else its
// folder's real path and its name, else the path as given.
std::string RealSettingsPath(const std::string& settingsPath);

// What a later start asked of the running copy.
struct AnotherStart {
    std::vector<std::string> arguments;  // its command line without the program's name
    std::string activationToken;         // XDG_ACTIVATION_TOKEN or DESKTOP_STARTUP_ID it was given
};

class CSingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Claim {
        First,      // this is the one copy: it holds the lock and listens
        Forwarded,  // a copy runs and answered: it comes to the front
        NoAnswer,   // a copy runs (holds the lock) but did not answer in time
        Unguarded,  // no lock could be made: the program runs without one
    };

    // settingsPath: the settings file; runtimeFolder: where the lock and
    // socket go (InstanceRuntimeFolder; empty: unguarded).
    CSingleInstance(const std::string& settingsPath, std::string runtimeFolder);
    // Stops listening (the socket file is removed) and then lets the lock go.
    ~CSingleInstance() override;
    CSingleInstance(const CSingleInstance&) = delete;
    CSingleInstance& operator=(const CSingleInstance&) = delete;

    // Takes the lock, or hands this start to the running copy: arguments
    // and activationToken are sent to it, and its answer is waited for up
    // to timeout (also while it is still starting and not yet listening).
    // A QCoreApplication must exist. *problem: why a claim is Unguarded or
    // NoAnswer, or why the first copy cannot be reached by later ones.
    Claim Take(const std::vector<std::string>& arguments, const std::string& activationToken,
               std::chrono::milliseconds timeout, std::string* problem);

    // For the first copy: called on the event loop's thread for each later
    // start, before it is answered.
    void SetAnotherStartHandler(std::function<void(const AnotherStart&)> handler) { m_handler = std::move(handler); }

    const std::string& LockPath() const { return m_lockPath; }
    const std::string& SocketPath() const { return m_socketPath; }

    // The message a later start sends, and reading it back (false while it
    // is incomplete; malformed lines are skipped).
    static std::string RequestText(const std::vector<std::string>& arguments, const std::string& activationToken);
    static bool ParseRequest(const std::string& text, AnotherStart* request);

private:
    bool Listen(std::string* problem);
    // One attempt to hand the start over: true once the running copy answered.
    bool Forward(const std::string& request, std::chrono::steady_clock::time_point deadline);
    void OnNewConnection();
    void OnReadable(QLocalSocket* socket);

    std::string m_settingsKey;
    std::string m_lockPath;
    std::string m_socketPath;
    int m_lockFd = -1;
    QLocalServer* m_server = nullptr;
    std::function<void(const AnotherStart&)> m_handler;
};

// Brings a top-level window to the front: restored when minimised, shown,
// raised and activated. token: the activation token a later start was
// given by its launcher (used on Wayland, where a program may not take the
// focus without one); may be empty.
void BringWindowToFront(class QWidget* window, const std::string& token);
