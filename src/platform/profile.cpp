#include "platform/profile.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <utility>

namespace {

constexpr std::size_t npos = static_cast<std::size_t>(-1);

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    }
    return true;
}

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t extra = 0;
        unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            return false;
        }
        if (s.size() - i <= extra) return false;
        const unsigned char second = static_cast<unsigned char>(s[i + 1]);
        if (second < lo || second > hi) return false;
        for (std::size_t k = 2; k <= extra; ++k) {
            const unsigned char next = static_cast<unsigned char>(s[i + k]);
            if (next < 0x80 || next > 0xBF) return false;
        }
        i += extra + 1;
    }
    return true;
}

// At most maxBytes of s, shortened further so that no UTF-8 character is cut.
std::string CutUtf8(std::string_view s, std::size_t maxBytes) {
    if (s.size() <= maxBytes) return std::string(s);
    std::size_t n = maxBytes;
    // Step back over continuation bytes to the start of the character that
    // would be cut.
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return std::string(s.substr(0, n));
}

bool IsComment(std::string_view trimmed) { return !trimmed.empty() && trimmed.front() == ';'; }

// Name of the section a header line opens; false when the line is no header.
// A missing ']' takes the rest of the line, as the platform does.
bool SectionName(std::string_view line, std::string_view* name) {
    const std::string_view t = TrimBlanks(line);
    if (t.empty() || t.front() != '[') return false;
    std::string_view inner = t.substr(1);
    const std::size_t close = inner.find(']');
    if (close != std::string_view::npos) inner = inner.substr(0, close);
    *name = TrimBlanks(inner);
    return true;
}

// Key and value of an entry line; false for blank lines, comments, headers
// and lines without '='.
bool Entry(std::string_view line, std::string_view* key, std::string_view* value) {
    const std::string_view t = TrimBlanks(line);
    if (t.empty() || IsComment(t) || t.front() == '[') return false;
    const std::size_t eq = t.find('=');
    if (eq == std::string_view::npos) return false;
    *key = TrimBlanks(t.substr(0, eq));
    *value = TrimBlanks(t.substr(eq + 1));
    return true;
}

bool HasLineBreakOrNul(std::string_view s) {
    return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

bool ValidSectionName(std::string_view section) {
    const std::string_view t = TrimBlanks(section);
    return !t.empty() && t.size() == section.size() && !HasLineBreakOrNul(section) &&
           section.find(']') == std::string_view::npos;
}

bool ValidKeyName(std::string_view key) {
    const std::string_view t = TrimBlanks(key);
    return !t.empty() && t.size() == key.size() && !HasLineBreakOrNul(key) &&
           key.find('=') == std::string_view::npos && key.front() != ';' && key.front() != '[';
}

// The value as one line: CR, LF and NUL become spaces.
std::string OneLine(std::string_view value) {
    std::string out(value);
    for (char& c : out) {
        if (c == '\r' || c == '\n' || c == '\0') c = ' ';
    }
    return out;
}

enum class ReadResult { Ok, Missing, Unusable };

ReadResult ReadWholeFile(const std::string& path, std::string* out) {
    // O_NONBLOCK so that a FIFO in the file's place cannot hang the program;
    // anything but a regular file is refused below.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return (errno == ENOENT || errno == ENOTDIR) ? ReadResult::Missing : ReadResult::Unusable;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
        static_cast<unsigned long long>(st.st_size) > kMaxProfileFileSize) {
        ::close(fd);
        return ReadResult::Unusable;
    }
    std::string text;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return ReadResult::Unusable;
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        // The file may grow while it is read.
        if (text.size() > kMaxProfileFileSize) {
            ::close(fd);
            return ReadResult::Unusable;
        }
    }
    ::close(fd);
    *out = std::move(text);
    return ReadResult::Ok;
}

bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// The file that saving replaces: the target of a symbolic link, else the
// path itself.
std::string SaveTarget(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (char* real = ::realpath(path.c_str(), nullptr)) {
            std::string resolved(real);
            std::free(real);
            return resolved;
        }
    }
    return path;
}

std::atomic<unsigned> g_tempCounter{0};

// Writes text to a new file beside target and renames it over target.
bool ReplaceFile(const std::string& target, std::string_view text) {
    struct stat old {};
    const bool exists = ::stat(target.c_str(), &old) == 0;
    if (exists && !S_ISREG(old.st_mode)) return false;

    int fd = -1;
    std::string temp;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = target + ".tmp." + std::to_string(::getpid()) + "." +
               std::to_string(g_tempCounter.fetch_add(1, std::memory_order_relaxed));
        // A new file gets the usual 0666 less the umask; an existing file's
        // permission bits are copied below.
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, exists ? 0600 : 0666);
        if (fd < 0 && errno != EEXIST) return false;
    }
    if (fd < 0) return false;

    bool ok = WriteAll(fd, text);
    if (ok && exists) ok = ::fchmod(fd, old.st_mode & 07777) == 0;
    if (ok) ok = ::fsync(fd) == 0;
    if (::close(fd) != 0) ok = false;
    if (ok) ok = ::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

}  // namespace

int ProfileAtoi(std::string_view text) {
    std::size_t i = 0;
    auto isSpace = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (i < text.size() && isSpace(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Accumulate towards the sign so that INT_MIN is reachable.
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const int digit = text[i] - '0';
        value = value * 10 + (negative ? -digit : digit);
        if (value > INT_MAX) return INT_MAX;
        if (value < INT_MIN) return INT_MIN;
    }
    return static_cast<int>(value);
}

ProfileFile::ProfileFile(std::string path) : m_path(std::move(path)) {
    std::string text;
    switch (ReadWholeFile(m_path, &text)) {
    case ReadResult::Missing:
        m_state = State::Missing;
        return;
    case ReadResult::Unusable:
        m_state = State::Unusable;
        return;
    case ReadResult::Ok:
        break;
    }
    std::string_view view(text);
    if (view.substr(0, 3) == "\xEF\xBB\xBF") {
        m_bom = true;
        view.remove_prefix(3);
    }
    if (view.find('\0') != std::string_view::npos || !IsValidUtf8(view)) {
        m_state = State::Unusable;
        m_bom = false;
        return;
    }
    Parse(view);
    m_state = State::Loaded;
}

void ProfileFile::Parse(std::string_view text) {
    bool sawLineEnd = false;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            m_lines.push_back({std::string(text.substr(start))});
            break;
        }
        m_lines.push_back({std::string(text.substr(start, end - start))});
        std::size_t next = end + 1;
        const bool crlf = text[end] == '\r' && next < text.size() && text[next] == '\n';
        if (crlf) ++next;
        if (!sawLineEnd) {
            // The first line end decides how lines are written back.
            m_crlf = crlf;
            sawLineEnd = true;
        }
        start = next;
    }
}

std::size_t ProfileFile::FindSection(std::string_view section) const {
    for (std::size_t i = 0; i < m_lines.size(); ++i) {
        std::string_view name;
        if (SectionName(m_lines[i].text, &name) && EqualsIgnoreCase(name, section)) return i;
    }
    return npos;
}

std::size_t ProfileFile::FindKey(std::size_t sectionLine, std::string_view key, std::size_t* lastEntry) const {
    std::size_t found = npos;
    std::size_t last = sectionLine;
    for (std::size_t i = sectionLine + 1; i < m_lines.size(); ++i) {
        std::string_view name;
        if (SectionName(m_lines[i].text, &name)) break;
        std::string_view k, v;
        if (!Entry(m_lines[i].text, &k, &v)) continue;
        last = i;
        if (found == npos && EqualsIgnoreCase(k, key)) found = i;
    }
    if (lastEntry) *lastEntry = last;
    return found;
}

bool ProfileFile::Has(std::string_view section, std::string_view key) const {
    const std::size_t s = FindSection(TrimBlanks(section));
    return s != npos && FindKey(s, TrimBlanks(key), nullptr) != npos;
}

std::string ProfileFile::Get(std::string_view section, std::string_view key, std::string_view def) const {
    const std::size_t s = FindSection(TrimBlanks(section));
    if (s != npos) {
        const std::size_t k = FindKey(s, TrimBlanks(key), nullptr);
        if (k != npos) {
            std::string_view name, value;
            Entry(m_lines[k].text, &name, &value);
            return CutUtf8(value, kMaxProfileValueBytes);
        }
    }
    return CutUtf8(def, kMaxProfileValueBytes);
}

int ProfileFile::GetInt(std::string_view section, std::string_view key, int def) const {
    if (!Has(section, key)) return def;
    return ProfileAtoi(Get(section, key, ""));
}

// "key=value" on one line. Built by appending, which also keeps GCC 12's
// -Wrestrict false positive on chained string additions away.
static std::string KeyLine(std::string_view key, std::string_view value) {
    const std::string text = OneLine(value);
    std::string line;
    line.reserve(key.size() + 1 + text.size());
    line.append(key).append(1, '=').append(text);
    return line;
}

bool ProfileFile::Set(std::string_view section, std::string_view key, std::string_view value) {
    if (!ValidSectionName(section) || !ValidKeyName(key)) return false;
    const std::string line = KeyLine(key, value);
    const std::size_t s = FindSection(section);
    if (s == npos) {
        std::string header;
        header.reserve(section.size() + 2);
        header.append(1, '[').append(section).append(1, ']');
        m_lines.push_back({header});
        m_lines.push_back({line});
        return true;
    }
    std::size_t last = s;
    const std::size_t k = FindKey(s, key, &last);
    if (k != npos) {
        // Keep the key as the file spells it.
        std::string_view name, old;
        Entry(m_lines[k].text, &name, &old);
        m_lines[k].text = KeyLine(name, value);
    } else {
        m_lines.insert(m_lines.begin() + static_cast<std::ptrdiff_t>(last + 1), Line{line});
    }
    return true;
}

std::string ProfileFile::Text() const {
    const char* eol = m_crlf ? "\r\n" : "\n";
    std::string out;
    if (m_bom) out = "\xEF\xBB\xBF";
    for (const Line& line : m_lines) {
        out += line.text;
        out += eol;
    }
    return out;
}

bool ProfileFile::Save() {
    if (!ReplaceFile(SaveTarget(m_path), Text())) return false;
    m_state = State::Loaded;
    return true;
}

std::string GetPrivateProfileString(std::string_view section, std::string_view key, std::string_view def,
                                    const std::string& path) {
    return ProfileFile(path).Get(section, key, def);
}

int GetPrivateProfileInt(std::string_view section, std::string_view key, int def, const std::string& path) {
    return ProfileFile(path).GetInt(section, key, def);
}

bool WritePrivateProfileString(std::string_view section, std::string_view key, std::string_view value,
                               const std::string& path) {
    ProfileFile file(path);
    return file.Set(section, key, value) && file.Save();
}
