// Settings files in the INI (profile) format, with the lookup rules of the
// Windows profile functions the program was designed around:
//
//   [SECTION]          opens a section
//   key=value          a value; blanks around key and value are trimmed
//   ; text             a comment
//
// Section and key names compare case-insensitively (ASCII only). When a
// section or a key occurs twice, the first one counts. Lines before the first
// section and lines without '=' hold no values. A value enclosed in one pair
// of matching quotes (" or ') is read without them, as the platform's profile
// functions do; a value that would otherwise not read back as written is
// saved in double quotes.
//
// Encoding: a file is UTF-8 (an initial byte order mark is skipped and kept)
// unless it has no byte order mark and none of its lines with bytes above
// 0x7F is UTF-8; such a file was written in Japanese code page 932 (as the
// Windows tool writes it), is read as that and is saved in it again. A line
// that is not text of the file's encoding (or holds a NUL byte) holds no
// value but is kept as it is, byte for byte; so one bad line costs nothing
// but itself. Lines may end in LF, CR LF or CR alone; a file keeps the line
// ends it has (line by line; new lines get the first line end of the file),
// and a new file gets CR LF. A value the code page cannot hold turns the
// file into UTF-8 when it is saved (its other lines converted, bad lines
// kept as they are).
//
// A file that cannot be read at all - unreadable, larger than
// kMaxProfileFileSize or not a regular file - reads as if it were missing:
// every lookup gives its default; saving refuses to replace it, so nothing in
// it is lost. A file made read-only (no write permission bit) or not writable
// for the user is read as usual, and saving refuses to replace it too.
//
// Saving never leaves a half-written file where the folder allows the safe
// way: the new text goes to a temporary file in the same folder, which is
// then renamed over the old one (keeping the old file's permission bits). A
// symbolic link is followed, so the file it points to is replaced and the
// link stays. When no temporary file can be made there (a folder the user
// may not write to, holding a file the user may write), the file is
// rewritten in place instead.
//
// Nothing here reports errors beyond a boolean; the callers treat settings as
// best effort.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Longest value a lookup returns, in bytes of code page 932 (a 256-byte
// buffer with its NUL on the platform the file format comes from; a Japanese
// character takes two bytes there, three in UTF-8). A longer value is cut,
// never in the middle of a character.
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
        Unusable,  // unreadable, too large or no regular file: all defaults, never replaced
    };
    enum class Encoding { Utf8, Cp932 };

    // A looked-up value with what was left off it.
    struct Value {
        std::string text;
        bool found = false;     // the key is there (else text is the default)
        bool cut = false;       // text is shorter than the value in the file
        std::size_t bytes = 0;  // UTF-8 length of the whole value
    };

    explicit ProfileFile(std::string path);

    const std::string& Path() const { return m_path; }
    State GetState() const { return m_state; }
    // The file is there but made read-only (no write permission bit set) or
    // not writable for this user: it is read as usual, and Save leaves it.
    bool ReadOnly() const { return m_readOnly; }
    Encoding GetEncoding() const { return m_encoding; }

    // Whether section/key holds a value (an empty value counts).
    bool Has(std::string_view section, std::string_view key) const;

    // The value of section/key, or def when the section or key is missing;
    // either is cut to kMaxProfileValueBytes.
    std::string Get(std::string_view section, std::string_view key, std::string_view def) const;

    // The value of section/key (or def), cut to maxBytes of code page 932.
    Value GetValue(std::string_view section, std::string_view key, std::string_view def, std::size_t maxBytes) const;

    // The keys of the first section of that name, in the file's order, each
    // once (as first spelt); empty when there is no such section.
    std::vector<std::string> Keys(std::string_view section) const;

    // ProfileAtoi of the value, or def when the section or key is missing.
    int GetInt(std::string_view section, std::string_view key, int def) const;

    // Sets section/key to value in memory. An existing key keeps its place in
    // the file; a new key goes after the last value of its section; a new
    // section is appended at the end. CR, LF and NUL in the value become
    // spaces, so a value can never add lines of its own to the file. A key
    // that already reads as value is left as the file spells it. Returns
    // false, changing nothing, for a section or key name that the format cannot
    // hold (empty, or holding CR, LF, NUL, a key with '=' or starting with ';'
    // or '[', a section with ']').
    bool Set(std::string_view section, std::string_view key, std::string_view value);

    // Writes the file as described above. Returns false when it could not be
    // written (or was unusable); the old file is then unchanged.
    bool Save();

    // The text Save would write.
    std::string Text() const;

private:
    struct Line {
        std::string raw;   // the bytes in the file, without the line end
        std::string text;  // the line in UTF-8 (empty for a bad line)
        bool bad = false;  // not text of the file's encoding, or a NUL byte
        std::string eol;   // the line end it has in the file
    };
    const char* NewLineEnd() const { return m_newLineEnd.c_str(); }

    void Parse(std::string_view bytes);
    // The raw bytes of a UTF-8 line in the file's encoding; may turn a code
    // page 932 file into UTF-8 when the code page cannot hold the line.
    std::string Encode(const std::string& text);
    // Index of the value line for section/key, or npos.
    std::size_t FindValue(std::string_view section, std::string_view key) const;
    // Index of the header line of the first section with this name, or npos.
    std::size_t FindSection(std::string_view section) const;
    // Index of the first entry line for key in the section whose header is at
    // sectionLine, or npos. *lastEntry receives the last entry line of that
    // section (or the header when it has none).
    std::size_t FindKey(std::size_t sectionLine, std::string_view key, std::size_t* lastEntry) const;

    std::string m_path;
    State m_state = State::Missing;
    std::vector<Line> m_lines;
    std::string m_newLineEnd = "\r\n";
    bool m_readOnly = false;
    bool m_bom = false;
    Encoding m_encoding = Encoding::Utf8;
};

// Stand-ins for GetPrivateProfileStringA / WritePrivateProfileStringA: each
// reads the file afresh (and the writer saves it at once).
std::string GetPrivateProfileString(std::string_view section, std::string_view key, std::string_view def,
                                    const std::string& path);
int GetPrivateProfileInt(std::string_view section, std::string_view key, int def, const std::string& path);
bool WritePrivateProfileString(std::string_view section, std::string_view key, std::string_view value,
                               const std::string& path);
