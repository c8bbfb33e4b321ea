// libFuzzer target for the settings file reader: any bytes as the file, read
// through the real path (an in-memory file opened by name), looked up, changed
// and written back. Besides crashes and sanitizer findings it checks:
//   - a file read and not changed writes back byte for byte as it was;
//   - every value found is well-formed UTF-8 and no longer than asked for;
//   - a value set reads back as it was set (line breaks and NULs made spaces)
//     from the text that saving writes, and no other key changes its value.
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_checks.h"
#include "platform/cp932.h"
#include "platform/profile.h"

namespace {

// A file holding bytes, reachable by a path, that lives in memory only.
class MemoryFile {
public:
    explicit MemoryFile(std::string_view bytes) {
        m_fd = ::memfd_create("profile", MFD_CLOEXEC);
        if (m_fd < 0) std::abort();
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(m_fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0) std::abort();
            done += static_cast<std::size_t>(n);
        }
        m_path = "/proc/self/fd/" + std::to_string(m_fd);
    }
    ~MemoryFile() { ::close(m_fd); }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    const std::string& Path() const { return m_path; }

private:
    int m_fd = -1;
    std::string m_path;
};

using fuzz::Check;

bool IsAscii(std::string_view text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

std::string OneLine(std::string_view value) {
    std::string out(value);
    for (char& c : out) {
        if (c == '\r' || c == '\n' || c == '\0') c = ' ';
    }
    return out;
}

// Section and key names that occur in the file (a header's text up to ']',
// an entry's text before '='), so that lookups hit what is there and not only
// made-up names.
struct Probe {
    std::string section;
    std::string key;
};

std::vector<Probe> ProbesOf(std::string_view bytes) {
    std::vector<Probe> probes;
    std::string section;
    std::size_t start = 0;
    while (start < bytes.size() && probes.size() < 16) {
        std::size_t end = bytes.find_first_of("\r\n", start);
        if (end == std::string_view::npos) end = bytes.size();
        const std::string_view line = bytes.substr(start, end - start);
        if (!line.empty() && line.front() == '[') {
            section = std::string(line.substr(1, line.find(']') - 1));
        } else if (const std::size_t eq = line.find('='); eq != std::string_view::npos) {
            probes.push_back({section, std::string(line.substr(0, eq))});
        }
        start = end + 1;
    }
    return probes;
}

// The name as lookups compare it: blanks at either end dropped, ASCII
// letters in one case.
std::string Folded(std::string_view name) {
    while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    std::string out(name);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const std::string section = in.ConsumeRandomLengthString(24);
    const std::string key = in.ConsumeRandomLengthString(24);
    const std::string value = in.ConsumeRandomLengthString(300);
    const std::size_t maxBytes = in.ConsumeIntegralInRange<std::size_t>(0, 300);
    const std::string bytes = in.ConsumeRemainingBytesAsString();

    MemoryFile file(bytes);
    ProfileFile profile(file.Path());
    Check(profile.GetState() == ProfileFile::State::Loaded);
    // Read and unchanged, the file would be written back exactly.
    Check(profile.Text() == bytes);

    std::vector<Probe> probes = ProbesOf(bytes);
    probes.push_back({section, key});
    std::vector<std::string> before;
    for (const Probe& p : probes) {
        const ProfileFile::Value v = profile.GetValue(p.section, p.key, "", maxBytes);
        Check(v.found == profile.Has(p.section, p.key));
        Check(v.text.size() <= v.bytes);
        Check(v.cut == (v.text.size() < v.bytes));
        if (v.found) Check(fuzz::IsUtf8(v.text));
        // Within the asked-for bytes in the code page too. ASCII is the same
        // bytes there; only other text is converted, as opening a converter
        // cost more than all the rest of an input.
        if (IsAscii(v.text)) {
            Check(v.text.size() <= maxBytes);
        } else if (std::string cp932; Utf8ToCp932(v.text, &cp932)) {
            Check(cp932.size() <= maxBytes);
        }
        (void)profile.GetInt(p.section, p.key, -1);
        before.push_back(profile.GetValue(p.section, p.key, "", static_cast<std::size_t>(-1)).text);
    }

    // A value set reads back from what saving writes. Only text the program
    // could hold is set: names and values are UTF-8 inside the program.
    if (!fuzz::IsUtf8(section) || !fuzz::IsUtf8(key) || !fuzz::IsUtf8(value)) return 0;
    if (!profile.Set(section, key, value)) return 0;
    const std::string written = profile.Text();
    MemoryFile again(written);
    const ProfileFile reread(again.Path());
    // Which encoding a file without a byte order mark is in is guessed from
    // its bytes; when a code page 932 text happens to be UTF-8 as well, the
    // guess can change with the new line. Then there is nothing to compare.
    if (reread.GetEncoding() != profile.GetEncoding()) return 0;
    Check(reread.Text() == written);
    const ProfileFile::Value back = reread.GetValue(section, key, "", static_cast<std::size_t>(-1));
    Check(back.found);
    Check(back.text == OneLine(value));
    for (std::size_t i = 0; i + 1 < probes.size(); ++i) {
        const Probe& p = probes[i];
        if (Folded(p.section) == Folded(section) && Folded(p.key) == Folded(key)) continue;
        // Every other key keeps its value.
        Check(reread.Has(p.section, p.key) == profile.Has(p.section, p.key));
        Check(reread.GetValue(p.section, p.key, "", static_cast<std::size_t>(-1)).text == before[i]);
    }
    return 0;
}
