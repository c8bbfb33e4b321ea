/*
 * Lists candidate tty devices by glob pattern and works out, from text in /proc and /sys, whether
 * the kernel console or a getty occupies a given one. A path is followed link by link, and the
 * names met on the way yield the kernel's tty name, which picks the folder for the sysfs lookups.
 * SerialHoldFinder ties the parsers together: its constructor takes a snapshot of the command
 * line, the active consoles and the gettys, and Find compares one path with it. A file that cannot
 * be read comes back as empty text, which the parsers turn into "nothing found" and not into an
 * error.
 */
#include "sensor/sources/serial/serial_ports.h"

#include <dirent.h>
#include <glob.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>

namespace {

// Searching backwards from position 0 can only match at the very start, so the rest of the string
// is not scanned; a prefix longer than s does not match.
bool StartsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

std::string BaseName(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    // For a link directly under the root the folder is "/" itself; LinkChain then builds "//name",
    // which Linux resolves like "/name".
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A small file of /proc or /sys, whole; empty when it cannot be read.
std::string ReadSmallFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::string text;
    char buffer[4096];
    // The last, partly filled read sets the fail state but still has bytes in gcount, so they must
    // be taken before the loop ends. Reading in pieces to the end also avoids relying on a file
    // size, which /proc gives as 0.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        text.append(buffer, static_cast<std::size_t>(in.gcount()));
        // Tested after each append, so a text can pass 1 MiB by up to one buffer before it is cut
        // off.
        if (text.size() > (1u << 20)) break;
    }
    return text;
}

// Strips newlines and NULs only at the end, blanks and tabs at both ends; a text of nothing but
// these becomes empty.
std::string Trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\t' || s.back() == '\0')) s.pop_back();
    std::size_t at = 0;
    while (at < s.size() && (s[at] == ' ' || s[at] == '\t')) ++at;
    return s.substr(at);
}

std::string ReadLink(const std::string& path) {
    char target[PATH_MAX];
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
    // readlink fails on anything that is not a link, and that empty result is what ends LinkChain.
    // It writes no terminating NUL, so the string is built from the length.
    if (n <= 0) return {};
    return std::string(target, static_cast<std::size_t>(n));
}

// The paths a path leads through, itself first, following links one at a
// time (at most a few dozen, against loops).
std::vector<std::string> LinkChain(const std::string& path) {
    std::vector<std::string> chain{path};
    std::string at = path;
    for (int i = 0; i < 32; ++i) {
        const std::string target = ReadLink(at);
        if (target.empty()) break;
        // A relative target counts from the folder of the link, not the working directory:
        // /dev/serial0 pointing to ttyAMA0 gives /dev/ttyAMA0. Any ".." parts stay in the text,
        // which does no harm to the next readlink or to BaseName.
        at = target.front() == '/' ? target : FolderOf(at) + "/" + target;
        chain.push_back(at);
    }
    return chain;
}

bool IsTtyName(const std::string& name) { return StartsWith(name, "tty") || StartsWith(name, "rfcomm"); }

// A legacy PC port: /dev/ttyS and a number.
bool IsTtySName(const std::string& name) {
    // The length test matters: all_of over no characters is true, so a bare "ttyS" would pass
    // without it. Names such as ttySAC0 fail on the letters and so are not put to the UART check.
    return name.size() > 4 && StartsWith(name, "ttyS") &&
           std::all_of(name.begin() + 4, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> out;
    std::string word;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\n') {
            if (!word.empty()) out.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) out.push_back(word);
    return out;
}

// Accepts a number only when it is the whole text, apart from blanks around it. Base 0 lets the
// prefix decide: "0x3F8" is 1016, "1016" is the same, and a leading 0 means octal.
std::optional<std::uint64_t> ParseNumber(const std::string& text) {
    const std::string t = Trimmed(text);
    if (t.empty()) return std::nullopt;
    // strtoull sets errno on overflow but does not clear it on success, so an older error would
    // otherwise reject a good number.
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(t.c_str(), &end, 0);
    if (errno != 0 || end == t.c_str() || *end != '\0') return std::nullopt;
    return value;
}

// Whether a console= word of the uart forms (uart8250,io,0x3f8 or
// uart,mmio32,0xfe215040) names this port by its address.
bool ConsoleAtAddress(const KernelConsole& console, const std::string& ttyFolder) {
    // Example: uart8250,io,0x3f8,115200n8 arrives as device "uart8250" and options
    // "io,0x3f8,115200n8". The kind is "io", the address is cut at the next comma to "0x3f8", and
    // it is compared as a number with the tty's "port" attribute, so the case and form of the hex
    // digits do not matter.
    if (console.device != "uart" && console.device != "uart8250") return false;
    const std::size_t comma = console.options.find(',');
    if (comma == std::string::npos) return false;
    const std::string kind = console.options.substr(0, comma);
    std::string address = console.options.substr(comma + 1);
    address = address.substr(0, address.find(','));
    const std::optional<std::uint64_t> wanted = ParseNumber(address);
    if (!wanted) return false;
    const std::string attribute = kind == "io" ? "port" : StartsWith(kind, "mmio") ? "iomem_base" : "";
    if (attribute.empty()) return false;
    const std::optional<std::uint64_t> has = ParseNumber(ReadSmallFile(ttyFolder + "/" + attribute));
    // A zero address identifies no port, so two zeros are not taken as a match.
    return has && *has == *wanted && *has != 0;
}

}  // namespace

const std::vector<std::string>& UsualSerialPatterns() {
    // Stable names first, then the names their targets have: a device is
    // listed under the first name found for it.
    static const std::vector<std::string> usual = {
        "/dev/serial/by-id/*", "/dev/ttyACM*", "/dev/ttyUSB*", "/dev/rfcomm*", "/dev/serial0",
        "/dev/serial1",        "/dev/ttyAMA*", "/dev/ttyTHS*", "/dev/ttymxc*", "/dev/ttyS*"};
    return usual;
}

std::vector<std::string> SerialPatternsUnder(const std::string& root) {
    std::vector<std::string> out;
    for (const std::string& pattern : UsualSerialPatterns()) out.push_back(root + pattern);
    return out;
}

std::vector<std::string> SerialPortNames(const std::string& path) {
    std::vector<std::string> names;
    for (const std::string& step : LinkChain(path)) {
        const std::string name = BaseName(step);
        // A link often has the same name as its target in another folder; each name is kept once,
        // at its first place.
        if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
    return names;
}

std::string KernelTtyName(const std::string& path) {
    // The chain runs from the given path to its final target, so a later match overwrites an
    // earlier one and the name nearest the device wins. The path's own name remains when no step
    // looks like a tty.
    std::string kernel = BaseName(path);
    for (const std::string& name : SerialPortNames(path))
        if (IsTtyName(name)) kernel = name;
    return kernel;
}

bool UartPresent(const std::string& kernelName, const SerialSystemRoots& roots) {
    const std::string folder = roots.sys + "/class/tty/" + kernelName;
    // PORT_UNKNOWN (0): an entry the 8250 driver made without finding a
    // UART. A tty without a device behind it is no hardware port either.
    const std::optional<std::uint64_t> type = ParseNumber(ReadSmallFile(folder + "/type"));
    // A missing or unreadable type file counts as no UART, the same as type 0.
    if (!type || *type == 0) return false;
    struct stat st {};
    return ::stat((folder + "/device").c_str(), &st) == 0;
}

std::vector<std::string> ListSerialPorts(const std::vector<std::string>& patterns, const SerialSystemRoots& roots) {
    std::vector<std::string> out;
    std::set<std::string> devices;
    for (const std::string& pattern : patterns.empty() ? UsualSerialPatterns() : patterns) {
        glob_t g{};
        if (::glob(pattern.c_str(), 0, nullptr, &g) == 0) {
            for (std::size_t i = 0; i < g.gl_pathc; ++i) {
                const std::string path = g.gl_pathv[i];
                // Only what sysfs says: a ttyS entry is never opened to find out.
                const std::string kernel = KernelTtyName(path);
                // Only numbered ttyS names need proof of hardware; a port of another kind is
                // listed as soon as the pattern matches it.
                if (IsTtySName(kernel) && !UartPresent(kernel, roots)) continue;
                char real[PATH_MAX];
                // Where realpath fails, as on a link whose target is gone, the path stands for
                // itself, so the entry is still listed.
                const std::string device = ::realpath(path.c_str(), real) ? std::string(real) : path;
                // A by-id link and its /dev/ttyACM0 resolve to the same device, so the second
                // insert fails and the path found by the earlier pattern stays.
                if (devices.insert(device).second) out.push_back(path);
            }
        }
        ::globfree(&g);
    }
    return out;
}

std::vector<std::string> ListSerialPorts(const std::vector<std::string>& patterns) {
    return ListSerialPorts(patterns, SerialSystemRoots{});
}

std::vector<KernelConsole> KernelConsoles(const std::string& cmdline) {
    // Words as the kernel splits them: spaces outside double quotes.
    std::vector<std::string> words;
    std::string word;
    // any records that a word has begun even if it holds no characters, so a pair of quotes with
    // nothing between them still makes an empty word.
    bool quoted = false, any = false;
    for (char c : cmdline) {
        // The quotes themselves are dropped: console="ttyS0,115200" becomes the word
        // console=ttyS0,115200. With an unclosed quote, everything up to the end is one word.
        if (c == '"') {
            quoted = !quoted;
            any = true;
            continue;
        }
        if (!quoted && (c == ' ' || c == '\t' || c == '\n' || c == '\0')) {
            if (any) words.push_back(word);
            word.clear();
            any = false;
            continue;
        }
        word += c;
        any = true;
    }
    if (any) words.push_back(word);

    std::vector<KernelConsole> out;
    for (const std::string& w : words) {
        if (w == "--") break;  // the rest is the init program's
        if (!StartsWith(w, "console=")) continue;
        KernelConsole console;
        console.word = w;
        // 8 is the length of "console=". For console=ttyS0,115200n8 the device becomes "ttyS0" and
        // the options "115200n8"; without a comma the whole value is the device.
        std::string value = w.substr(8);
        const std::size_t comma = value.find(',');
        console.device = value.substr(0, comma);
        if (comma != std::string::npos) console.options = value.substr(comma + 1);
        // Devices are kept without /dev/ so that Find can compare them with plain tty names.
        if (StartsWith(console.device, "/dev/")) console.device.erase(0, 5);
        if (!console.device.empty()) out.push_back(console);
    }
    return out;
}

dev_t DecodeTtyNr(std::uint64_t ttyNr) {
    // The kernel's new_encode_dev: minor bits 0-7 and 20-31, major 8-19.
    const auto major = static_cast<unsigned>((ttyNr >> 8) & 0xfff);
    // The shift by 12 brings bits 20-31 down to 8-19, above the low byte. 1088 (0x440) gives major
    // 4, minor 64; 0x100400 gives major 4, minor 256.
    const auto minor = static_cast<unsigned>((ttyNr & 0xff) | ((ttyNr >> 12) & 0xfff00));
    return makedev(major, minor);
}

std::uint64_t ProcStatTtyNr(const std::string& stat) {
    // Field 7, counted after the name in brackets (which may hold spaces and
    // brackets itself): state ppid pgrp session tty_nr.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    const std::vector<std::string> fields = Words(stat.substr(close + 1));
    // From "812 (agetty) S 1 812 812 1088 ..." the words after the bracket are S, 1, 812, 812,
    // 1088, so index 4 is tty_nr. A text cut short before it gives 0, the value for no terminal.
    if (fields.size() <= 4) return 0;
    const std::optional<std::uint64_t> nr = ParseNumber(fields[4]);
    return nr ? *nr : 0;
}

std::vector<std::string> ProcCmdlineArguments(const std::string& cmdline) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < cmdline.size()) {
        // An argument without a closing NUL runs to the end of the text. Empty arguments between
        // two NULs are kept, while the final NUL adds none, because at then equals the size.
        const std::size_t end = std::min(cmdline.find('\0', at), cmdline.size());
        out.push_back(cmdline.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

std::vector<GettyProcess> FindGettys(const std::string& procRoot) {
    std::vector<GettyProcess> out;
    DIR* dir = ::opendir(procRoot.c_str());
    if (!dir) return out;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        // Only the all-digit entries of /proc are processes.
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        const std::string folder = procRoot + "/" + name;
        // A process may end while it is being looked at; its comm then reads as empty and the
        // entry is skipped by the length test.
        const std::string comm = Trimmed(ReadSmallFile(folder + "/comm"));
        // getty, agetty, mingetty, mgetty, serial-getty ...
        if (comm.size() < 5 || comm.compare(comm.size() - 5, 5, "getty") != 0) continue;
        GettyProcess getty;
        getty.pid = std::atoi(name.c_str());
        getty.comm = comm;
        if (const std::uint64_t nr = ProcStatTtyNr(ReadSmallFile(folder + "/stat"))) getty.ttyDevice = DecodeTtyNr(nr);
        // Its open files: readable only for one's own processes (or root's).
        if (DIR* fds = ::opendir((folder + "/fd").c_str())) {
            while (const dirent* fd = ::readdir(fds)) {
                if (fd->d_name[0] == '.') continue;
                const std::string target = ReadLink(folder + "/fd/" + fd->d_name);
                // Targets are kept as the link text, so sockets and pipes are in the list too;
                // they simply equal no device path in Find.
                if (!target.empty()) getty.files.push_back(target);
            }
            ::closedir(fds);
        }
        getty.arguments = ProcCmdlineArguments(ReadSmallFile(folder + "/cmdline"));
        out.push_back(std::move(getty));
    }
    ::closedir(dir);
    // readdir promises no order; sorting by pid makes the result, and the getty Find meets first,
    // repeatable.
    std::sort(out.begin(), out.end(), [](const GettyProcess& a, const GettyProcess& b) { return a.pid < b.pid; });
    return out;
}

std::string ConsoleHeldNote(const std::string& consoleWord) {
    // Without a word from the command line there is nothing to tell the user to remove, so the
    // note advises adding another console instead.
    if (consoleWord.empty())
        return "カーネルのコンソールが使用中: カーネルのコマンドラインに console=tty0 "
               "を加えてコンソールを画面に移してください";
    return "カーネルのコンソールが使用中: カーネルのコマンドラインから " + consoleWord + " を外してください";
}

// The unit is named after the kernel's tty, so for /dev/serial0 leading to ttyAMA0 the note must
// be given ttyAMA0.
std::string GettyHeldNote(const std::string& kernelName) {
    return "getty のログインプロンプトが使用中: sudo systemctl disable --now serial-getty@" + kernelName + ".service";
}

// The command line, active consoles and gettys are read here and not refreshed, so a getty started
// later is seen only by a new finder. Find still reads the port's links and sysfs attributes at
// each call.
SerialHoldFinder::SerialHoldFinder(const SerialSystemRoots& roots)
    : m_roots(roots),
      m_consoles(KernelConsoles(ReadSmallFile(roots.proc + "/cmdline"))),
      m_active(Words(ReadSmallFile(roots.sys + "/class/tty/console/active"))),
      m_gettys(FindGettys(roots.proc)) {}

// Checks the console before the gettys, so a port held by both is reported as a console. The first
// match decides the note.
SerialHold SerialHoldFinder::Find(const std::string& path) const {
    const std::vector<std::string> names = SerialPortNames(path);
    const std::string kernel = KernelTtyName(path);
    const std::string ttyFolder = m_roots.sys + "/class/tty/" + kernel;
    auto named = [&](const std::string& name) { return std::find(names.begin(), names.end(), name) != names.end(); };

    // The console, as the command line names it (serial0 on a Pi, or the
    // UART's address), else as the kernel has it now.
    for (const KernelConsole& console : m_consoles)
        if (named(console.device) || console.device == kernel || ConsoleAtAddress(console, ttyFolder))
            return {SerialHolder::Console, ConsoleHeldNote(console.word)};
    // Catches a console that the command line does not name in a way this path matches, such as
    // console=serial0 when asked about /dev/ttyAMA0. Either the list of active consoles or the
    // tty's own attribute is enough.
    const bool active = std::find(m_active.begin(), m_active.end(), kernel) != m_active.end() ||
                        Trimmed(ReadSmallFile(ttyFolder + "/console")) == "Y";
    if (active) return {SerialHolder::Console, ConsoleHeldNote("")};

    struct stat st {};
    // st_rdev means a terminal only for a character device, so a failed stat or a plain file
    // leaves the device comparison out and the other signs decide.
    const bool isDevice = ::stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
    char real[PATH_MAX];
    const std::string resolved = ::realpath(path.c_str(), real) ? std::string(real) : path;
    for (const GettyProcess& getty : m_gettys) {
        // A getty without a controlling terminal has 0 here and must not match by number.
        // Comparing numbers works whatever name the path uses.
        bool holds = isDevice && getty.ttyDevice != 0 && getty.ttyDevice == st.st_rdev;
        // The fd links show the file's real path, hence the comparison with the resolved path as
        // well as the one given.
        for (const std::string& file : getty.files) holds = holds || file == resolved || file == path;
        // Its arguments name the terminal it serves (agetty ... ttyS0 vt220).
        for (std::size_t i = 1; i < getty.arguments.size(); ++i) {
            // Counting from 1 leaves out the program's own name. Both "ttyS0" and "/dev/ttyS0"
            // match, but only as a whole argument, so ttyS1 is not found in ttyS10.
            std::string argument = getty.arguments[i];
            if (StartsWith(argument, "/dev/")) argument.erase(0, 5);
            holds = holds || argument == kernel;
        }
        if (holds) return {SerialHolder::Getty, GettyHeldNote(kernel)};
    }
    return {};
}
