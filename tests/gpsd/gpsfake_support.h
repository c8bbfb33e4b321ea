// Running gpsd's test tools from the gpsd tests: gpsfake (gpsd fed from a
// recording through a pseudo-terminal) and gpspipe, as process groups that
// end with the objects that started them.
#pragma once

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "sensor/sources/gpsd/gpsd_source.h"

namespace gpsdtest {

using namespace std::chrono_literals;

inline bool Installed() {
    return std::filesystem::exists("/usr/bin/gpsfake") && std::filesystem::exists("/usr/sbin/gpsd");
}

inline std::string Recording(const char* name) { return std::string(ZANTROPE_TEST_DATA) + "/receivers/" + name; }

// A child process in a group of its own (gpsfake starts gpsd as its child):
// the whole group is ended when the object goes, whatever happened.
class Child {
public:
    Child() = default;
    explicit Child(std::vector<std::string> argv, const std::string& output = "/dev/null") { Start(argv, output); }
    ~Child() { Kill(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // withInput: the child's standard input is a pipe the test writes to
    // (Write, CloseInput); else it reads nothing.
    void Start(std::vector<std::string> argv, const std::string& output = "/dev/null", bool withInput = false) {
        Kill();
        int pipeFds[2] = {-1, -1};
        if (withInput && pipe2(pipeFds, O_CLOEXEC) != 0) return;
        m_pid = fork();
        if (m_pid == 0) {
            setpgid(0, 0);
            if (withInput) dup2(pipeFds[0], 0);
            const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) dup2(fd, 1);
            const int null = open("/dev/null", O_WRONLY);
            if (null >= 0) dup2(null, 2);
            std::vector<char*> args;
            for (std::string& a : argv) args.push_back(a.data());
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
        if (m_pid > 0) setpgid(m_pid, m_pid);
        if (withInput) {
            close(pipeFds[0]);
            m_input = pipeFds[1];
        }
    }
    // Writes to the child's standard input; false when it cannot.
    bool Write(std::string_view text) {
        while (!text.empty() && m_input >= 0) {
            const ssize_t n = write(m_input, text.data(), text.size());
            if (n <= 0) return false;
            text.remove_prefix(static_cast<std::size_t>(n));
        }
        return text.empty();
    }
    void CloseInput() {
        if (m_input >= 0) close(m_input);
        m_input = -1;
    }
    void Signal(int signal) const {
        if (m_pid > 0) kill(-m_pid, signal);
    }
    // Ends the group: politely, then for good.
    void Kill() {
        CloseInput();
        if (m_pid <= 0) return;
        kill(-m_pid, SIGCONT);
        kill(-m_pid, SIGTERM);
        int status = 0;
        bool done = false;
        for (int i = 0; i < 30 && !done; ++i) {
            done = waitpid(m_pid, &status, WNOHANG) == m_pid;
            if (!done) std::this_thread::sleep_for(50ms);
        }
        kill(-m_pid, SIGKILL);
        if (!done) waitpid(m_pid, &status, 0);
        m_pid = -1;
    }
    // Waits for the child to end by itself.
    bool Wait(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        int status = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                kill(-m_pid, SIGKILL);  // gpsd, should it linger
                m_pid = -1;
                return true;
            }
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

private:
    pid_t m_pid = -1;
    int m_input = -1;
};

// gpsfake with its control socket in folder. It names the socket after its
// own process id in TMPDIR, and a gpsfake ended by force leaves the socket
// behind: in a shared /tmp, a later gpsfake that happens to get the same
// process id finds the stale socket, takes it for its gpsd's, and never adds
// its device.
inline std::vector<std::string> Gpsfake(const std::filesystem::path& folder, int port, const std::string& log,
                                        bool once, const char* cycle = "0.01") {
    std::vector<std::string> argv = {"/usr/bin/env", "TMPDIR=" + folder.string(), "/usr/bin/gpsfake", "-q", "-c", cycle,
                                     "-P",           std::to_string(port)};
    if (once) argv.push_back("-1");
    argv.push_back(log);
    return argv;
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The one device of the gpsd on port, once it is there.
inline ComPtr<ISensor> WaitForSensor(GpsdSensorSource& source, std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        const std::vector<ComPtr<ISensor>> sensors = source.Sensors();
        if (!sensors.empty()) return sensors.front();
        std::this_thread::sleep_for(100ms);
    }
    return {};
}

// gpsd reading a pseudo-terminal of the test's own, for a recording that
// gpsfake cannot step through line by line: the test writes the receiver's
// lines itself, when it is ready.
class PtyGpsd {
public:
    PtyGpsd(const std::filesystem::path& folder, int port) {
        int slave = -1;
        char name[256] = {};
        if (openpty(&m_master, &slave, name, nullptr, nullptr) != 0) return;
        m_device = name;
        m_gpsd.Start({"/usr/sbin/gpsd", "-N", "-n", "-b", "-S", std::to_string(port), "-F",
                      (folder / "gpsd.sock").string(), m_device});
        close(slave);  // gpsd opens its own
    }
    ~PtyGpsd() {
        m_gpsd.Kill();
        if (m_master >= 0) close(m_master);
    }
    PtyGpsd(const PtyGpsd&) = delete;
    PtyGpsd& operator=(const PtyGpsd&) = delete;
    const std::string& Device() const { return m_device; }
    // Sends the recording's lines (its comments left out), a line every
    // half millisecond, as gpsfake paces them.
    bool Play(const std::string& recording) {
        std::istringstream in(recording);
        std::string line;
        while (std::getline(in, line, '\n')) {
            if (line.empty() || line[0] == '#') continue;
            line += '\n';
            if (write(m_master, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return false;
            std::this_thread::sleep_for(500us);
        }
        return true;
    }
    void End() { m_gpsd.Kill(); }

private:
    int m_master = -1;
    std::string m_device;
    Child m_gpsd;
};

}  // namespace gpsdtest
