// A machine's serial ports as a test makes them: a folder with dev/ (links
// to pseudo-terminals under the names the kernel and udev give ports),
// sys/class/tty/ (what the kernel says of each port) and proc/ (the kernel
// command line and processes such as a getty), for the serial source's
// patterns and roots. No real port is ever named.
#pragma once

#include <fcntl.h>
#include <pty.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "sensor/sources/serial/serial_ports.h"
#include "support/temp_dir.h"

// A pseudo-terminal pair; the slave's path stands in for a device node.
class TestPty {
public:
    TestPty() {
        if (::openpty(&m_master, &m_slave, nullptr, nullptr, nullptr) == 0) m_slaveName = ::ttyname(m_slave);
    }
    ~TestPty() {
        if (m_master >= 0) ::close(m_master);
        if (m_slave >= 0) ::close(m_slave);
    }
    TestPty(const TestPty&) = delete;
    TestPty& operator=(const TestPty&) = delete;
    const std::string& SlaveName() const { return m_slaveName; }
    int Master() const { return m_master; }
    // The device number of the slave, as a process's controlling terminal
    // would have it.
    dev_t Device() const {
        struct stat st {};
        return ::stat(m_slaveName.c_str(), &st) == 0 ? st.st_rdev : 0;
    }

private:
    int m_master = -1, m_slave = -1;
    std::string m_slaveName;
};

// Counts the opens of a file (a pseudo-terminal's slave), as inotify sees
// them: stat, access and readlink are no opens.
class OpenWatch {
public:
    explicit OpenWatch(const std::string& path) : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (m_fd >= 0) m_ok = ::inotify_add_watch(m_fd, path.c_str(), IN_OPEN) >= 0;
    }
    ~OpenWatch() {
        if (m_fd >= 0) ::close(m_fd);
    }
    bool Ok() const { return m_ok; }
    int Opens() {
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n <= 0) break;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->mask & IN_OPEN) ++m_opens;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return m_opens;
    }

private:
    int m_fd;
    bool m_ok = false;
    int m_opens = 0;
};

// The kernel's tty_nr encoding of a device number (/proc/PID/stat).
inline std::uint64_t EncodeTtyNr(dev_t device) {
    const std::uint64_t ma = major(device), mi = minor(device);
    return (mi & 0xff) | (ma << 8) | ((mi & ~std::uint64_t{0xff}) << 12);
}

class FakeSerialSystem {
public:
    FakeSerialSystem() : m_root(m_temp.Path()) {
        std::filesystem::create_directories(m_root / "dev" / "serial" / "by-id");
        std::filesystem::create_directories(m_root / "sys" / "class" / "tty" / "console");
        std::filesystem::create_directories(m_root / "sys" / "devices" / "serial8250");
        std::filesystem::create_directories(m_root / "sys" / "devices" / "uart");
        std::filesystem::create_directories(m_root / "proc");
        Write("proc/cmdline", "quiet\n");
    }
    bool Ok() const { return !m_temp.Path().empty(); }
    std::string Root() const { return m_root.string(); }
    std::string Dev(const std::string& name) const { return (m_root / "dev" / name).string(); }
    std::vector<std::string> Patterns() const { return SerialPatternsUnder(Root()); }
    SerialSystemRoots Roots() const { return {(m_root / "sys").string(), (m_root / "proc").string()}; }

    // A port under dev/ on a pseudo-terminal of its own; returns its path.
    std::string AddPort(const std::string& name) {
        m_ptys.push_back(std::make_unique<TestPty>());
        Link(name, m_ptys.back()->SlaveName());
        m_ports.emplace_back(name, m_ptys.back().get());
        return Dev(name);
    }
    const TestPty* PtyOf(const std::string& name) const {
        for (const auto& [n, pty] : m_ports)
            if (n == name) return pty;
        return nullptr;
    }
    // A link under dev/ (relative targets as udev makes them).
    void Link(const std::string& name, const std::string& target) {
        const std::filesystem::path link = m_root / "dev" / name;
        std::filesystem::remove(link);
        std::filesystem::create_symlink(target, link);
    }
    void Remove(const std::string& name) { std::filesystem::remove(m_root / "dev" / name); }

    // What sysfs says of a port: its type, and whether a device is behind it.
    void Uart(const std::string& kernelName, int type, bool device = true) {
        const std::filesystem::path folder = m_root / "sys" / "class" / "tty" / kernelName;
        std::filesystem::create_directories(folder);
        Write("sys/class/tty/" + kernelName + "/type", std::to_string(type) + "\n");
        std::filesystem::remove(folder / "device");
        if (device)
            std::filesystem::create_symlink(m_root / "sys" / "devices" / (type == 0 ? "serial8250" : "uart"),
                                            folder / "device");
    }
    void UartAttribute(const std::string& kernelName, const std::string& attribute, const std::string& value) {
        std::filesystem::create_directories(m_root / "sys" / "class" / "tty" / kernelName);
        Write("sys/class/tty/" + kernelName + "/" + attribute, value + "\n");
    }
    void KernelCommandLine(const std::string& text) { Write("proc/cmdline", text + "\n"); }
    void ActiveConsoles(const std::string& text) { Write("sys/class/tty/console/active", text + "\n"); }

    // A process as /proc shows it: its name, controlling terminal, open
    // files and arguments.
    void Process(int pid, const std::string& comm, dev_t tty, const std::vector<std::string>& files,
                 const std::vector<std::string>& arguments) {
        const std::string folder = "proc/" + std::to_string(pid);
        std::filesystem::create_directories(m_root / folder / "fd");
        Write(folder + "/comm", comm + "\n");
        Write(folder + "/stat", std::to_string(pid) + " (" + comm + ") S 1 " + std::to_string(pid) + " " +
                                    std::to_string(pid) + " " + std::to_string(tty ? EncodeTtyNr(tty) : 0) +
                                    " -1 4194560 0 0 0 0\n");
        for (std::size_t i = 0; i < files.size(); ++i)
            std::filesystem::create_symlink(files[i], m_root / folder / "fd" / std::to_string(i));
        std::string cmdline;
        for (const std::string& a : arguments) cmdline += a + std::string(1, '\0');
        Write(folder + "/cmdline", cmdline);
    }
    void EndProcess(int pid) { std::filesystem::remove_all(m_root / "proc" / std::to_string(pid)); }

private:
    void Write(const std::string& relative, const std::string& bytes) const {
        std::ofstream out(m_root / relative, std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    TempDir m_temp{"zantrope-ports"};
    std::filesystem::path m_root;
    std::vector<std::unique_ptr<TestPty>> m_ptys;
    std::vector<std::pair<std::string, TestPty*>> m_ports;
};
