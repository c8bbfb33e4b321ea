// Settings files in the INI (profile) format, with the lookup rules of the
// Windows profile functions the program was designed around:
//
//   [SECTION]          opens a section
//   key=value          a value; blanks around key and value are trimmed
//   ; text             a comment
//
// Section and key names compare case-insensitively (ASCII only). When a
// section or a key occurs twice, the first one counts. Lines before the first
// section and lines without '=' hold no values. Values are plain text: no
// quoting and no escapes, so what is written is what is read back (except
// leading and trailing blanks, which the format cannot hold).
//
// Files are UTF-8 (an initial byte order mark is skipped and kept). Lines may
// end in LF or CR LF; a file keeps the line ends it has, and a new file gets
// LF.
//
// A file that cannot be used - unreadable, larger than kMaxProfileFileSize,
// holding a NUL byte or text that is not valid UTF-8 - reads as if it were
// missing: every lookup gives its default. Saving replaces such a file with a
// fresh one that holds only the values set since it was read.
//
// Saving never leaves a half-written file: the new text goes to a temporary
// file in the same folder, which is then renamed over the old one (keeping
// the old file's permission bits). A symbolic link is followed, so the file it
// points to is replaced and the link stays.
//
// Nothing here reports errors beyond a boolean; the callers treat settings as
// best effort.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Longest value a lookup returns, in bytes (a 256-byte buffer with its NUL).
// A longer value is cut, never in the middle of a UTF-8 character.
inline constexpr std::size_t kMaxProfileValueBytes = 255;

// Files larger than this are treated as unreadable.
inline constexpr std::size_t kMaxProfileFileSize = 1024 * 1024;

// atoi as the platform does it: leading white space, an optional sign, then
// digits up to the first non-digit; no digits give 0. Saturates at INT_MIN and
// INT_MAX instead of overflowing.
int ProfileAtoi(std::string_view text);

// A settings file read once, changed in memory and written once.
class ProfileFile {
public:
    enum class State {
        Missing,   // no such file: all defaults, Save creates it
        Loaded,    // read and parsed
        Unusable,  // unreadable, too large, NUL bytes or invalid UTF-8: all defaults
    };

    explicit ProfileFile(std::string path);

    const std::string& Path() const { return m_path; }
    State GetState() const { return m_state; }

    // Whether section/key holds a value (an empty value counts).
    bool Has(std::string_view section, std::string_view key) const;

    // The value of section/key, or def when the section or key is missing;
    // either is cut to kMaxProfileValueBytes.
    std::string Get(std::string_view section, std::string_view key, std::string_view def) const;

    // ProfileAtoi of the value, or def when the section or key is missing.
    int GetInt(std::string_view section, std::string_view key, int def) const;

    // Sets section/key to value in memory. An existing key keeps its place in
    // the file; a new key goes after the last value of its section; a new
    // section is appended at the end. CR, LF and NUL in the value become
    // spaces, so a value can never add lines of its own to the file. Returns
    // false, changing nothing, for a section or key name that the format cannot
    // hold (empty, or holding CR, LF, NUL, a key with '=' or starting with ';'
    // or '[', a section with ']').
    bool Set(std::string_view section, std::string_view key, std::string_view value);

    // Writes the file as described above. Returns false when it could not be
    // written; the old file is then unchanged.
    bool Save();

    // The text Save would write.
    std::string Text() const;

private:
    struct Line {
        std::string text;  // without its line end
    };

    void Parse(std::string_view text);
    // Index of the header line of the first section with this name, or npos.
    std::size_t FindSection(std::string_view section) const;
    // Index of the first entry line for key in the section whose header is at
    // sectionLine, or npos. *lastEntry receives the last entry line of that
    // section (or the header when it has none).
    std::size_t FindKey(std::size_t sectionLine, std::string_view key, std::size_t* lastEntry) const;

    std::string m_path;
    State m_state = State::Missing;
    std::vector<Line> m_lines;
    bool m_crlf = false;
    bool m_bom = false;
};

// Stand-ins for GetPrivateProfileStringA / WritePrivateProfileStringA: each
// reads the file afresh (and the writer saves it at once).
std::string GetPrivateProfileString(std::string_view section, std::string_view key, std::string_view def,
                                    const std::string& path);
int GetPrivateProfileInt(std::string_view section, std::string_view key, int def, const std::string& path);
bool WritePrivateProfileString(std::string_view section, std::string_view key, std::string_view value,
                               const std::string& path);
