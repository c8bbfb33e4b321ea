#include "platform/profile.h"

#include "platform/cp932.h"
#include "platform/file_write.h"
#include "platform/text.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

// A value in one pair of matching quotes is read without them.
std::string_view Unquote(std::string_view value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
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
    return !t.empty() && t.size() == key.size() && !HasLineBreakOrNul(key) && key.find('=') == std::string_view::npos &&
           key.front() != ';' && key.front() != '[';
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

ReadResult ReadWholeFile(const std::string& path, std::string* out, bool* readOnly) {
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
    // Made read-only by its owner (no write permission for anyone), or not
    // writable for this user: read, but never replaced.
    *readOnly = (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(path.c_str(), W_OK) != 0;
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
    std::string bytes;
    switch (ReadWholeFile(m_path, &bytes, &m_readOnly)) {
    case ReadResult::Missing: m_state = State::Missing; return;
    case ReadResult::Unusable: m_state = State::Unusable; return;
    case ReadResult::Ok: break;
    }
    std::string_view view(bytes);
    if (view.substr(0, 3) == "\xEF\xBB\xBF") {
        m_bom = true;
        view.remove_prefix(3);
    }
    Parse(view);
    m_state = State::Loaded;
}

void ProfileFile::Parse(std::string_view bytes) {
    // Line ends are found on the bytes: neither encoding uses CR or LF
    // inside a character.
    bool sawLineEnd = false;
    std::size_t start = 0;
    while (start < bytes.size()) {
        const std::size_t end = bytes.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            m_lines.push_back({std::string(bytes.substr(start)), {}, false, {}});
            break;
        }
        std::size_t next = end + 1;
        const bool crlf = bytes[end] == '\r' && next < bytes.size() && bytes[next] == '\n';
        if (crlf) ++next;
        std::string eol(bytes.substr(end, next - end));
        if (!sawLineEnd) {
            // The first line end (CR LF, LF or a lone CR) is the one new
            // lines get.
            m_newLineEnd = eol;
            sawLineEnd = true;
        }
        m_lines.push_back({std::string(bytes.substr(start, end - start)), {}, false, std::move(eol)});
        start = next;
    }

    // Code page 932 when no line beyond ASCII is UTF-8 (a byte order mark
    // says UTF-8 whatever follows).
    bool anyUtf8 = false;
    bool anyOther = false;
    for (const Line& line : m_lines) {
        const bool ascii =
            std::all_of(line.raw.begin(), line.raw.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        if (ascii) continue;
        if (IsValidUtf8(line.raw))
            anyUtf8 = true;
        else
            anyOther = true;
    }
    m_encoding = (!m_bom && anyOther && !anyUtf8) ? Encoding::Cp932 : Encoding::Utf8;

    for (Line& line : m_lines) {
        if (line.raw.find('\0') != std::string::npos) {
            line.bad = true;
        } else if (m_encoding == Encoding::Utf8) {
            line.bad = !IsValidUtf8(line.raw);
            if (!line.bad) line.text = line.raw;
        } else {
            line.bad = !Cp932ToUtf8(line.raw, &line.text);
        }
        if (line.bad) line.text.clear();
    }
}

std::string ProfileFile::Encode(const std::string& text) {
    if (m_encoding == Encoding::Utf8) return text;
    std::string raw;
    if (Utf8ToCp932(text, &raw)) return raw;
    // The code page cannot hold it: the whole file goes over to UTF-8.
    m_encoding = Encoding::Utf8;
    for (Line& line : m_lines) {
        if (!line.bad) line.raw = line.text;
    }
    return text;
}

std::size_t ProfileFile::FindSection(std::string_view section) const {
    for (std::size_t i = 0; i < m_lines.size(); ++i) {
        std::string_view name;
        if (!m_lines[i].bad && SectionName(m_lines[i].text, &name) && EqualsIgnoreAsciiCase(name, section)) return i;
    }
    return npos;
}

std::size_t ProfileFile::FindKey(std::size_t sectionLine, std::string_view key, std::size_t* lastEntry) const {
    std::size_t found = npos;
    std::size_t last = sectionLine;
    for (std::size_t i = sectionLine + 1; i < m_lines.size(); ++i) {
        if (m_lines[i].bad) continue;
        std::string_view name;
        if (SectionName(m_lines[i].text, &name)) break;
        std::string_view k, v;
        if (!Entry(m_lines[i].text, &k, &v)) continue;
        last = i;
        if (found == npos && EqualsIgnoreAsciiCase(k, key)) found = i;
    }
    if (lastEntry) *lastEntry = last;
    return found;
}

std::size_t ProfileFile::FindValue(std::string_view section, std::string_view key) const {
    const std::size_t s = FindSection(TrimBlanks(section));
    return s == npos ? npos : FindKey(s, TrimBlanks(key), nullptr);
}

bool ProfileFile::Has(std::string_view section, std::string_view key) const { return FindValue(section, key) != npos; }

ProfileFile::Value ProfileFile::GetValue(std::string_view section, std::string_view key, std::string_view def,
                                         std::size_t maxBytes) const {
    Value result;
    std::string_view whole = def;
    const std::size_t k = FindValue(section, key);
    if (k != npos) {
        std::string_view name;
        Entry(m_lines[k].text, &name, &whole);
        whole = Unquote(whole);
        result.found = true;
    }
    result.bytes = whole.size();
    result.text = CutToCp932Bytes(whole, maxBytes, &result.cut);
    return result;
}

std::string ProfileFile::Get(std::string_view section, std::string_view key, std::string_view def) const {
    return GetValue(section, key, def, kMaxProfileValueBytes).text;
}

std::vector<std::string> ProfileFile::Keys(std::string_view section) const {
    std::vector<std::string> keys;
    const std::size_t s = FindSection(TrimBlanks(section));
    if (s == npos) return keys;
    for (std::size_t i = s + 1; i < m_lines.size(); ++i) {
        if (m_lines[i].bad) continue;
        std::string_view name;
        if (SectionName(m_lines[i].text, &name)) break;
        std::string_view k, v;
        if (!Entry(m_lines[i].text, &k, &v)) continue;
        const bool seen = std::any_of(keys.begin(), keys.end(),
                                      [&](const std::string& known) { return EqualsIgnoreAsciiCase(known, k); });
        if (!seen) keys.emplace_back(k);
    }
    return keys;
}

int ProfileFile::GetInt(std::string_view section, std::string_view key, int def) const {
    if (!Has(section, key)) return def;
    return ProfileAtoi(Get(section, key, ""));
}

// "key=value" on one line, the value in double quotes when it would not read
// back as it is otherwise (blanks at either end, or one pair of quotes of its
// own). Built by appending, which also keeps GCC 12's -Wrestrict false
// positive on chained string additions away.
static std::string KeyLine(std::string_view key, std::string_view value) {
    const std::string text = OneLine(value);
    const bool quote = TrimBlanks(text).size() != text.size() || Unquote(text).size() != text.size();
    std::string line;
    line.reserve(key.size() + 3 + text.size());
    line.append(key).append(1, '=');
    if (quote) line.append(1, '"');
    line.append(text);
    if (quote) line.append(1, '"');
    return line;
}

bool ProfileFile::Set(std::string_view section, std::string_view key, std::string_view value) {
    if (!ValidSectionName(section) || !ValidKeyName(key)) return false;
    const std::size_t s = FindSection(section);
    if (s == npos) {
        std::string header;
        header.reserve(section.size() + 2);
        header.append(1, '[').append(section).append(1, ']');
        const std::string line = KeyLine(key, value);
        if (!m_lines.empty() && m_lines.back().eol.empty()) m_lines.back().eol = NewLineEnd();
        m_lines.push_back({Encode(header), header, false, NewLineEnd()});
        m_lines.push_back({Encode(line), line, false, NewLineEnd()});
        return true;
    }
    std::size_t last = s;
    const std::size_t k = FindKey(s, key, &last);
    if (k != npos) {
        std::string_view name, old;
        Entry(m_lines[k].text, &name, &old);
        // A value that reads the same stays as the file has it.
        if (Unquote(old) == OneLine(value)) return true;
        // Keep the key as the file spells it.
        const std::string line = KeyLine(name, value);
        m_lines[k].raw = Encode(line);
        m_lines[k].text = line;
    } else {
        const std::string line = KeyLine(key, value);
        std::string raw = Encode(line);
        if (m_lines[last].eol.empty()) m_lines[last].eol = NewLineEnd();
        m_lines.insert(m_lines.begin() + static_cast<std::ptrdiff_t>(last + 1),
                       Line{std::move(raw), line, false, NewLineEnd()});
    }
    return true;
}

std::string ProfileFile::Text() const {
    std::string out;
    if (m_bom) out = "\xEF\xBB\xBF";
    for (const Line& line : m_lines) {
        out += line.raw;
        out += line.eol;
    }
    return out;
}

bool ProfileFile::Save() {
    // A file that could not be read is not replaced: it may hold anything.
    if (m_state == State::Unusable || m_readOnly) return false;
    if (!ReplaceFileAtomically(m_path, Text(), FileSync::Durable)) return false;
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
