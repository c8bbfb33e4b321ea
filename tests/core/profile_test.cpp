/*
 * Checks how INI files are looked up, changed and written back, mostly by comparing the exact
 * bytes on the disk. A typical test writes raw bytes, opens them as a ProfileFile, calls Get or
 * Set, saves, and reads the raw bytes again. Set changes only the text in memory and Save brings
 * it to the disk, while WritePrivateProfileString does both in one call. The state found on
 * opening decides what Save may do: a missing file is created, and an unusable or read-only one is
 * left as it is.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/profile.h"
#include "support/temp_dir.h"

namespace {

// Gives each test a temporary folder of its own, so tests can change modes, add links or replace
// the file without meeting each other's leftovers.
class ProfileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no test works with paths
        // built from an empty folder name.
        ASSERT_FALSE(m_temp.Path().empty());
        // Ends in a slash, so tests append file names directly.
        m_dir = m_temp.Path() + "/";
        m_path = m_temp.IniPath();
    }

    // Replaces the content but keeps the mode of an existing file. Failure to open is not reported
    // here, so the file must be writable at this point.
    void WriteRaw(const std::string& path, const std::string& bytes) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    std::string ReadRaw(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Lists the folder without "." and "..", in whatever order readdir gives. The callers expect
    // exactly one name, which is how a forgotten temporary file shows up.
    std::vector<std::string> DirEntries() {
        std::vector<std::string> names;
        if (DIR* d = ::opendir(m_dir.c_str())) {
            while (dirent* e = ::readdir(d)) {
                const std::string name = e->d_name;
                if (name != "." && name != "..") names.push_back(name);
            }
            ::closedir(d);
        }
        return names;
    }

    TempDir m_temp;
    std::string m_dir;
    std::string m_path;
};

// One file exercising the lookup rules; every row is looked up in it.
const char* const kLookupFile =
    "; settings\n"
    "stray=before any section\n"
    "[General]\n"
    "  XPOS = 120  \n"
    "ypos=-5\n"
    "GPSNAME=\t Garmin GPS 18x \t\n"
    "EMPTY=\n"
    "noequals\n"
    ";ALL_EVENT_SHOW=1\n"
    "\n"
    "[GENERAL]\n"
    "XPOS=777\n"
    "LATE=only in the second GENERAL\n"
    "[ DETAIL ]\n"
    "WIDTH=10\n"
    "width=20\n"
    "[LOG\n"
    "LOGDIR=/home/u/nmea=logs\n"
    "NAME=\xE5\x8F\x97\xE4\xBF\xA1\n";

// One lookup: def is what the caller passes as the default, and expected is the text that must
// come back. Where a key must be found, the two differ, so a default cannot pass for a hit.
struct LookupCase {
    const char* section;
    const char* key;
    const char* def;
    const char* expected;
};

// The first matching section alone is searched, and within it the first matching key wins. XPOS
// therefore gives 120 and not 777, and LATE, present only in the second GENERAL, gives the
// default. WIDTH gives 10 although "width=20" follows, because names compare without regard to
// case.
const LookupCase kLookupCases[] = {
    {"GENERAL", "XPOS", "-9999", "120"},           // blanks around key and value trimmed, first section wins
    {"general", "YPOS", "-9999", "-5"},            // names compare case-insensitively
    {"GENERAL", "GPSNAME", "", "Garmin GPS 18x"},  // tabs trimmed too, inner blanks kept
    {"GENERAL", "EMPTY", "dflt", ""},              // an empty value is a value, not the default
    {"GENERAL", "noequals", "dflt", "dflt"},       // a line without '=' holds no value
    {"GENERAL", "ALL_EVENT_SHOW", "0", "0"},       // commented out
    {"GENERAL", "LATE", "dflt", "dflt"},           // a repeated section is not searched
    {"GENERAL", "MISSING", "dflt", "dflt"},
    {"", "stray", "dflt", "dflt"},                    // lines before the first section
    {"DETAIL", "WIDTH", "0", "10"},                   // blanks inside brackets trimmed; first key wins
    {"LOG", "LOGDIR", "", "/home/u/nmea=logs"},       // a header without ']'; the first '=' splits
    {"log", "name", "", "\xE5\x8F\x97\xE4\xBF\xA1"},  // UTF-8 text
    {"NOSUCH", "XPOS", "-9999", "-9999"},
};

TEST_F(ProfileTest, LookupRulesWithLfAndCrLfLineEnds) {
    for (const bool crlf : {false, true}) {
        std::string text = kLookupFile;
        // The second round puts a CR before each LF of the same text; the expected values stay the
        // same, so no CR may end up in a value.
        if (crlf) {
            std::string converted;
            for (char c : text) {
                if (c == '\n') converted += '\r';
                converted += c;
            }
            text = converted;
        }
        WriteRaw(m_path, text);
        const ProfileFile file(m_path);
        EXPECT_EQ(ProfileFile::State::Loaded, file.GetState());
        for (const LookupCase& c : kLookupCases) {
            SCOPED_TRACE(std::string(crlf ? "CRLF " : "LF ") + c.section + "/" + c.key);
            EXPECT_EQ(c.expected, file.Get(c.section, c.key, c.def));
            // The same lookup by path, which must follow the same rules as the object that is
            // already open.
            EXPECT_EQ(c.expected, GetPrivateProfileString(c.section, c.key, c.def, m_path));
        }
    }
}

TEST_F(ProfileTest, MissingFileGivesDefaults) {
    const ProfileFile file(m_dir + "none.ini");
    // Missing is a state of its own, apart from Unusable: a missing file may still be created by
    // Save.
    EXPECT_EQ(ProfileFile::State::Missing, file.GetState());
    EXPECT_EQ("-9999", file.Get("GENERAL", "XPOS", "-9999"));
    EXPECT_EQ(1, GetPrivateProfileInt("LOG", "CALC_SPEED", 1, m_dir + "none.ini"));
    // Here the folder is missing too, which must give the default just as a missing file does.
    EXPECT_EQ("", GetPrivateProfileString("GENERAL", "GPSNAME", "", m_dir + "no/such/folder.ini"));
}

// The limit counts bytes in code page 932, not in UTF-8, and a character that would cross it is
// dropped whole. For 128 Japanese characters the count is 256, so one character goes and 127
// remain, 254 bytes in the code page but 381 in UTF-8.
TEST_F(ProfileTest, LongValuesAreCutTo255CodePage932BytesOnCharacterBoundaries) {
    const std::string a = "\xE3\x81\x82";  // one Japanese character: 3 bytes here, 2 in code page 932
    std::string kanji127, kanji128;
    for (int i = 0; i < 127; ++i) kanji127 += a;
    kanji128 = kanji127 + a;
    const std::string ascii(300, 'a');
    // 254 ASCII bytes and a 2-byte character: the character would end at 256.
    const std::string straddling = std::string(254, 'b') + a + "c";
    // 252 + 2 + 1 bytes end exactly at 255.
    const std::string exact = std::string(252, 'd') + a + "e";
    // A folder of 127 Japanese characters: 381 bytes in UTF-8, 254 in the code page.
    const std::string folder = "/" + kanji127;
    WriteRaw(m_path, "[S]\nA=" + ascii + "\nB=" + straddling + "\nC=" + exact + "\nD=" + kanji127 + "\nE=" + kanji128 +
                         "\nF=" + folder + "\n");
    const ProfileFile file(m_path);
    EXPECT_EQ(std::string(255, 'a'), file.Get("S", "A", ""));
    // The two-byte character would take bytes 255 and 256, so it goes, and the "c" after it goes
    // as well: the text ends at the cut and does not close up.
    EXPECT_EQ(std::string(254, 'b'), file.Get("S", "B", ""));
    EXPECT_EQ(exact, file.Get("S", "C", ""));
    EXPECT_EQ(kanji127, file.Get("S", "D", ""));
    EXPECT_EQ(kanji127, file.Get("S", "E", ""));
    // The slash and 127 characters make 1 + 254 = 255 bytes, just within the limit, though the
    // UTF-8 text is 382 bytes long.
    EXPECT_EQ(folder, file.Get("S", "F", ""));
    // The default is cut the same way.
    EXPECT_EQ(std::string(254, 'b'), file.Get("S", "MISSING", straddling));

    // GetValue tells what was left off.
    const ProfileFile::Value cut = file.GetValue("S", "E", "", kMaxProfileValueBytes);
    EXPECT_TRUE(cut.found);
    EXPECT_TRUE(cut.cut);
    // The size reported is that of the uncut value in UTF-8, 128 * 3 = 384 bytes, not the size of
    // the text returned.
    EXPECT_EQ(kanji128.size(), cut.bytes);
    // The limit belongs to the call and not to the file: with 4095 the same value comes back
    // whole.
    const ProfileFile::Value whole = file.GetValue("S", "E", "", 4095);
    EXPECT_FALSE(whole.cut);
    EXPECT_EQ(kanji128, whole.text);
    EXPECT_FALSE(file.GetValue("S", "D", "", kMaxProfileValueBytes).cut);
    // found tells a default apart from a value in the file that happens to read the same.
    EXPECT_FALSE(file.GetValue("S", "NONE", "x", kMaxProfileValueBytes).found);
}

// Skips leading white space, takes at most one sign, then reads digits up to the first other
// character. Without a digit there the result is 0, so "- 5" and "--1" give 0, and "0x1A" stops at
// the x. Values beyond the range of int stop at INT_MAX or INT_MIN. Leading zeros do not count
// towards overflow: the long row of zeros before 123 still gives 123.
TEST(ProfileAtoi, ParsesLikeAtoiAndSaturates) {
    const struct {
        const char* text;
        int expected;
    } cases[] = {
        {"", 0},
        {"abc", 0},
        {"42", 42},
        {"  \t\n\v\f\r42", 42},
        {"-17x", -17},
        {"+5", 5},
        {"- 5", 0},
        {"--1", 0},
        {"12abc", 12},
        {"0x1A", 0},
        {"1 2", 1},
        {"-9999", -9999},
        {"2147483647", INT_MAX},
        {"2147483648", INT_MAX},
        {"-2147483648", INT_MIN},
        {"-2147483649", INT_MIN},
        {"99999999999999999999999999", INT_MAX},
        {"-99999999999999999999999999", INT_MIN},
        {"000000000000000000000000000123", 123},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, ProfileAtoi(c.text)) << '"' << c.text << '"';
    }
}

// A key that is present decides the result even when its value is no number; the default is left
// for a key that is absent. "300px" gives 300 because reading stops at the p.
TEST_F(ProfileTest, IntegersUseDefaultOnlyWhenKeyMissing) {
    WriteRaw(m_path, "[GENERAL]\nXPOS=abc\nYPOS=\nWIDTH= 300px\n");
    EXPECT_EQ(0, GetPrivateProfileInt("GENERAL", "XPOS", -9999, m_path));  // non-numeric reads as 0
    EXPECT_EQ(0, GetPrivateProfileInt("GENERAL", "YPOS", -9999, m_path));  // empty reads as 0
    EXPECT_EQ(300, GetPrivateProfileInt("GENERAL", "WIDTH", 0, m_path));
    EXPECT_EQ(-9999, GetPrivateProfileInt("GENERAL", "HEIGHT", -9999, m_path));
}

TEST_F(ProfileTest, FreshFileGetsSectionsInOrderFirstWritten) {
    // A missing file can be filled in memory like any other; Save then creates it.
    ProfileFile file(m_path);
    EXPECT_EQ(ProfileFile::State::Missing, file.GetState());
    ASSERT_TRUE(file.Set("GENERAL", "XPOS", "100"));
    ASSERT_TRUE(file.Set("GENERAL", "YPOS", "-20"));
    // An empty value is written as "GPSNAME=" and is not left out, so that it later reads as empty
    // and not as the default.
    ASSERT_TRUE(file.Set("GENERAL", "GPSNAME", ""));
    ASSERT_TRUE(file.Set("GENERAL", "ALL_EVENT_SHOW", "1"));
    ASSERT_TRUE(file.Set("DETAIL", "XPOS", "0"));
    ASSERT_TRUE(file.Set("DETAIL", "YPOS", "0"));
    ASSERT_TRUE(file.Set("DETAIL", "WIDTH", "0"));
    ASSERT_TRUE(file.Set("DETAIL", "HEIGHT", "0"));
    ASSERT_TRUE(file.Set("LOG", "LOGOUT", "1"));
    ASSERT_TRUE(file.Set("LOG", "LOGDIR", "/home/user/nmea logs"));
    ASSERT_TRUE(file.Set("LOG", "CALC_SPEED", "0"));
    ASSERT_TRUE(file.Save());
    // A new file gets CR LF line ends, as every text of the program has.
    EXPECT_EQ(
        "[GENERAL]\r\nXPOS=100\r\nYPOS=-20\r\nGPSNAME=\r\nALL_EVENT_SHOW=1\r\n"
        "[DETAIL]\r\nXPOS=0\r\nYPOS=0\r\nWIDTH=0\r\nHEIGHT=0\r\n"
        "[LOG]\r\nLOGOUT=1\r\nLOGDIR=/home/user/nmea logs\r\nCALC_SPEED=0\r\n",
        ReadRaw(m_path));
    EXPECT_EQ("/home/user/nmea logs", GetPrivateProfileString("LOG", "LOGDIR", "", m_path));
    // The default "x" shows that the empty value was really found.
    EXPECT_EQ("", GetPrivateProfileString("GENERAL", "GPSNAME", "x", m_path));
}

TEST_F(ProfileTest, WritingKeepsEverythingElseInPlace) {
    WriteRaw(m_path,
             "; written by hand\n"
             "[general]\n"
             "  xpos = 5\n"
             "GPSNAME=Old\n"
             "; keep this comment\n"
             "\n"
             "[MINE]\n"
             "FOO=bar\n"
             "[LOG]\n"
             "LOGOUT=0\n");
    // Matches "[general]" and "xpos" despite the different case. The key keeps its spelling, but
    // the blanks around it and around the equals sign go, so "  xpos = 5" becomes "xpos=640".
    ASSERT_TRUE(WritePrivateProfileString("GENERAL", "XPOS", "640", m_path));
    // Goes right after GPSNAME, ahead of the comment and the blank line, which stay between this
    // section and the next.
    ASSERT_TRUE(WritePrivateProfileString("GENERAL", "ALL_EVENT_SHOW", "1", m_path));
    ASSERT_TRUE(WritePrivateProfileString("LOG", "CALC_SPEED", "1", m_path));
    // No DETAIL section exists yet, so one is added at the end of the file with this key in it.
    ASSERT_TRUE(WritePrivateProfileString("DETAIL", "WIDTH", "300", m_path));
    EXPECT_EQ(
        "; written by hand\n"
        "[general]\n"
        "xpos=640\n"  // replaced in place, the file's spelling of the key kept
        "GPSNAME=Old\n"
        "ALL_EVENT_SHOW=1\n"  // new key after the section's last value
        "; keep this comment\n"
        "\n"
        "[MINE]\n"
        "FOO=bar\n"
        "[LOG]\n"
        "LOGOUT=0\n"
        "CALC_SPEED=1\n"
        "[DETAIL]\n"  // new section at the end
        "WIDTH=300\n",
        ReadRaw(m_path));
}

TEST_F(ProfileTest, CrLfFilesStayCrLfAndByteOrderMarkIsKept) {
    WriteRaw(m_path, "\xEF\xBB\xBF[GENERAL]\r\nXPOS=1\r\n");
    ProfileFile file(m_path);
    // The mark stands directly before the bracket. Unless it is skipped, the first line is no
    // section header and XPOS is not found.
    EXPECT_EQ("1", file.Get("GENERAL", "XPOS", ""));
    ASSERT_TRUE(file.Set("GENERAL", "XPOS", "2"));
    ASSERT_TRUE(file.Set("LOG", "LOGOUT", "1"));
    ASSERT_TRUE(file.Save());
    EXPECT_EQ("\xEF\xBB\xBF[GENERAL]\r\nXPOS=2\r\n[LOG]\r\nLOGOUT=1\r\n", ReadRaw(m_path));
}

// New lines must follow the file's own convention, including CR alone, both for a key added inside
// a section and for a section added at the end.
TEST_F(ProfileTest, NewLinesTakeTheFilesOwnLineEnd) {
    const struct {
        const char* name;
        std::string eol;
    } cases[] = {{"CR LF", "\r\n"}, {"LF", "\n"}, {"CR alone", "\r"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string& e = c.eol;
        // The trailing comment shows where YPOS is put: after XPOS, the last value, and before the
        // note.
        WriteRaw(m_path, "[GENERAL]" + e + "XPOS=1" + e + "; note" + e);
        ProfileFile file(m_path);
        EXPECT_EQ("1", file.Get("GENERAL", "XPOS", ""));
        EXPECT_EQ(ProfileFile::State::Loaded, file.GetState());
        ASSERT_TRUE(file.Set("GENERAL", "YPOS", "2"));
        ASSERT_TRUE(file.Set("LOG", "LOGOUT", "1"));
        ASSERT_TRUE(file.Save());
        EXPECT_EQ("[GENERAL]" + e + "XPOS=1" + e + "YPOS=2" + e + "; note" + e + "[LOG]" + e + "LOGOUT=1" + e,
                  ReadRaw(m_path));
        // Read back the same.
        ProfileFile again(m_path);
        EXPECT_EQ("2", again.Get("GENERAL", "YPOS", ""));
        EXPECT_EQ("1", again.Get("LOG", "LOGOUT", ""));
    }
}

TEST_F(ProfileTest, ReadOnlyFileIsReadButNeverReplaced) {
    // 0444 and 0400 as a user makes a file read-only; root too must leave it.
    for (const mode_t mode : {0444u, 0400u, 0440u}) {
        SCOPED_TRACE(mode);
        const std::string text = "[GENERAL]\nXPOS=427\nYPOS=175\n";
        WriteRaw(m_path, text);
        ASSERT_EQ(0, ::chmod(m_path.c_str(), mode));
        ProfileFile file(m_path);
        EXPECT_EQ(ProfileFile::State::Loaded, file.GetState());
        // ReadOnly follows from the mode bits. Asking the system for write access would not do,
        // since root is granted it even at 0444.
        EXPECT_TRUE(file.ReadOnly());
        EXPECT_EQ(427, file.GetInt("GENERAL", "XPOS", 0));
        // Set works on the text in memory and succeeds; the refusal comes only from Save.
        ASSERT_TRUE(file.Set("GENERAL", "XPOS", "0"));
        EXPECT_FALSE(file.Save());
        EXPECT_FALSE(WritePrivateProfileString("GENERAL", "XPOS", "1", m_path));
        EXPECT_EQ(text, ReadRaw(m_path));
        struct stat st {};
        ASSERT_EQ(0, ::stat(m_path.c_str(), &st));
        // The mask drops the file type from st_mode and leaves the permission bits to compare.
        EXPECT_EQ(mode, st.st_mode & 07777);
        EXPECT_EQ(std::vector<std::string>{"zantrope.ini"}, DirEntries());
        // Gives the owner write access again. Without it WriteRaw could not open the file in the
        // next round unless run as root, and the writable case after the loop would fail.
        ASSERT_EQ(0, ::chmod(m_path.c_str(), 0644));
    }
    // Writable for its owner: replaced as usual.
    ProfileFile writable(m_path);
    EXPECT_FALSE(writable.ReadOnly());
    ASSERT_TRUE(writable.Set("GENERAL", "XPOS", "5"));
    EXPECT_TRUE(writable.Save());
}

// Each CR, LF or NUL in a value becomes one blank, so "gps\r\n[LOG]" is written as "gps", two
// blanks and "[LOG]". Otherwise a value could start a section or set keys that nobody asked for.
TEST_F(ProfileTest, ValuesCannotAddLinesOfTheirOwn) {
    ASSERT_TRUE(WritePrivateProfileString("GENERAL", "GPSNAME", "gps\r\n[LOG]\nLOGDIR=/etc\rX=1", m_path));
    // The length is given because the literal would otherwise end at its NUL byte and only "a"
    // would be tested.
    ASSERT_TRUE(WritePrivateProfileString("LOG", "LOGOUT", std::string("a\0b", 3), m_path));
    EXPECT_EQ("[GENERAL]\r\nGPSNAME=gps  [LOG] LOGDIR=/etc X=1\r\n[LOG]\r\nLOGOUT=a b\r\n", ReadRaw(m_path));
    // The LOG section exists through the second write, yet LOGDIR is not in it: that text stayed
    // inside GPSNAME.
    EXPECT_EQ("", GetPrivateProfileString("LOG", "LOGDIR", "", m_path));
    EXPECT_EQ("", GetPrivateProfileString("GENERAL", "X", "", m_path));
}

// Each of these names would be read back as something else. Key "K=V" with value "v" would give
// the line "K=V=v", which splits at the first equals sign into K and "V=v"; a key starting with a
// semicolon would become a comment; outer blanks would be trimmed away.
TEST_F(ProfileTest, NamesTheFormatCannotHoldAreRefused) {
    WriteRaw(m_path, "[GENERAL]\nXPOS=1\n");
    const struct {
        std::string section;
        std::string key;
    } cases[] = {
        {"", "KEY"},        {"GENERAL", ""},       {"GEN]ERAL", "KEY"},          {"GEN\nERAL", "KEY"},
        {"GENERAL", "K=V"}, {"GENERAL", "K\r\nX"}, {"GENERAL", ";KEY"},          {"GENERAL", "[KEY"},
        {" GENERAL", "K"},  {"GENERAL", "KEY "},   {std::string("G\0", 2), "K"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("[" + c.section + "] " + c.key);
        ProfileFile file(m_path);
        EXPECT_FALSE(file.Set(c.section, c.key, "v"));
        EXPECT_FALSE(WritePrivateProfileString(c.section, c.key, "v", m_path));
        // A refused Set leaves no trace in memory either, such as a new section header without its
        // key.
        EXPECT_EQ("[GENERAL]\nXPOS=1\n", file.Text());
    }
    EXPECT_EQ("[GENERAL]\nXPOS=1\n", ReadRaw(m_path));
}

TEST_F(ProfileTest, BadLinesCostOnlyThemselvesAndAreKeptByteForByte) {
    // Each bad line is placed directly after the section header, ahead of the good values, so that
    // reading has to get past it to find them.
    const struct {
        const char* what;
        std::string bad;  // one line, without its line end
    } cases[] = {
        {"NUL byte", std::string("XPOS=5\0", 7)},   {"stray byte in a comment", "; caf\xE9"},
        {"overlong UTF-8", "GPSNAME=\xC0\xAF"},     {"cut UTF-8 character", "GPSNAME=\xE3\x81"},
        {"lone continuation byte", "\x81\x81\x81"},
    };
    const std::string kanji = "\xE6\x97\xA5\xE6\x9C\xAC";  // a UTF-8 line makes the file UTF-8
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string original =
            "[GENERAL]\n" + c.bad + "\nXPOS=12\nGPSNAME=" + kanji + "\n[MINE]\nFOO=bar\n[LOG]\nLOGOUT=1\n";
        WriteRaw(m_path, original);
        ProfileFile file(m_path);
        EXPECT_EQ(ProfileFile::State::Loaded, file.GetState());
        // The damaged bytes must not make the file count as code page 932, or the Japanese value
        // would be read wrongly.
        EXPECT_EQ(ProfileFile::Encoding::Utf8, file.GetEncoding());
        // In the NUL case the bad line also starts with XPOS. Though the first key normally wins,
        // 12 is expected, so a bad line takes no part in the lookup.
        EXPECT_EQ("12", file.Get("GENERAL", "XPOS", "-9999"));
        EXPECT_EQ(kanji, file.Get("GENERAL", "GPSNAME", ""));
        EXPECT_EQ("1", file.Get("LOG", "LOGOUT", "0"));
        ASSERT_TRUE(file.Set("LOG", "LOGOUT", "0"));
        // Setting the value it already has must find the good XPOS line and must not change the
        // bad one above it.
        ASSERT_TRUE(file.Set("GENERAL", "XPOS", "12"));
        ASSERT_TRUE(file.Save());
        // Only LOGOUT differs from the original; the bad bytes are back exactly where they were.
        EXPECT_EQ("[GENERAL]\n" + c.bad + "\nXPOS=12\nGPSNAME=" + kanji + "\n[MINE]\nFOO=bar\n[LOG]\nLOGOUT=0\n",
                  ReadRaw(m_path));
    }
}

TEST_F(ProfileTest, CodePage932FilesAreReadAndWrittenBackInTheirEncoding) {
    // What the Windows tool writes: code page 932, CR LF.
    const std::string sjisName = "\x83\x65\x83\x58\x83\x67GPS";  // テストGPS
    const std::string utf8Name = "\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88GPS";
    // The second byte of that character equals a backslash. Code that looks at single bytes
    // without regard to character boundaries would take it for a path separator.
    const std::string sjisDir = "C:\\\x93\xFA\x96\x7B\\\x83\x8D\x83\x4F";  // C:\日本\ログ (0x5C trail byte in 本)
    const std::string utf8Dir = "C:\\\xE6\x97\xA5\xE6\x9C\xAC\\\xE3\x83\xAD\xE3\x82\xB0";
    const std::string comment = "; \x90\xDD\x92\xE8";  // ; 設定
    WriteRaw(m_path, "[GENERAL]\r\nXPOS=10\r\nGPSNAME=" + sjisName + "\r\n" + comment +
                         "\r\n[LOG]\r\nLOGDIR=" + sjisDir + "\r\n");
    ProfileFile file(m_path);
    // Nothing in the file names its encoding; it is recognised from bytes that do not form UTF-8.
    EXPECT_EQ(ProfileFile::Encoding::Cp932, file.GetEncoding());
    EXPECT_EQ(utf8Name, file.Get("GENERAL", "GPSNAME", ""));
    EXPECT_EQ(utf8Dir, file.Get("LOG", "LOGDIR", ""));
    // Unchanged values stay as they are; changed ones are written in the code page.
    ASSERT_TRUE(file.Set("GENERAL", "GPSNAME", utf8Name));
    ASSERT_TRUE(file.Set("GENERAL", "XPOS", "20"));
    // One ASCII digit is added, so the folder's Japanese characters have to be converted back to
    // the same code page bytes as before.
    ASSERT_TRUE(file.Set("LOG", "LOGDIR", utf8Dir + "2"));
    ASSERT_TRUE(file.Set("DETAIL", "WIDTH", "300"));
    ASSERT_TRUE(file.Save());
    // The name, the comment and the folder still have their original bytes, and the new section
    // uses CR LF like the rest.
    EXPECT_EQ("[GENERAL]\r\nXPOS=20\r\nGPSNAME=" + sjisName + "\r\n" + comment + "\r\n[LOG]\r\nLOGDIR=" + sjisDir +
                  "2\r\n[DETAIL]\r\nWIDTH=300\r\n",
              ReadRaw(m_path));

    // A value the code page has no character for turns the file into UTF-8,
    // with nothing of it lost.
    ProfileFile again(m_path);
    ASSERT_TRUE(again.Set("GENERAL", "GPSNAME", "\xF0\x9F\x9B\xB0"));  // U+1F6F0, a satellite
    ASSERT_TRUE(again.Save());
    // The conversion covers the whole file, including the comment and the folder that were not
    // set, because two encodings in one file could not be read back.
    EXPECT_EQ("[GENERAL]\r\nXPOS=20\r\nGPSNAME=\xF0\x9F\x9B\xB0\r\n; \xE8\xA8\xAD\xE5\xAE\x9A\r\n[LOG]\r\nLOGDIR=" +
                  utf8Dir + "2\r\n[DETAIL]\r\nWIDTH=300\r\n",
              ReadRaw(m_path));
    EXPECT_EQ(ProfileFile::Encoding::Utf8, ProfileFile(m_path).GetEncoding());
}

TEST_F(ProfileTest, OnePairOfSurroundingQuotesIsDropped) {
    // The pair must be the same quote at both ends, and only one pair goes: C keeps its inner
    // quotes. D mixes two kinds, E is a single character that cannot be both ends, and F begins
    // with a letter, so these three stay as they are.
    WriteRaw(m_path,
             "[LOG]\n"
             "A=\"/home/user/gps logs\"\n"
             "B='single'\n"
             "C=\"\"twice\"\"\n"
             "D=\"unmatched'\n"
             "E=\"\n"
             "F=in\"side\"\n");
    const ProfileFile file(m_path);
    const struct {
        const char* key;
        const char* expected;
    } cases[] = {
        {"A", "/home/user/gps logs"}, {"B", "single"}, {"C", "\"twice\""},
        {"D", "\"unmatched'"},        {"E", "\""},     {"F", "in\"side\""},
    };
    for (const auto& c : cases) EXPECT_EQ(c.expected, file.Get("LOG", c.key, "")) << c.key;

    // What is written reads back as it was, quotes and blanks included; a
    // value that reads the same keeps the file's spelling.
    ProfileFile out(m_path);
    // Text that would lose its outer quotes or blanks in reading has to be written with an extra
    // pair around it.
    const std::string values[] = {"\"quoted\"", " padded ", "'x'", "plain", "/home/user/gps logs"};
    // The first four keys are new; A already exists with this very value inside quotes.
    const char* keys[] = {"Q", "P", "S", "N", "A"};
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(out.Set("LOG", keys[i], values[i]));
    ASSERT_TRUE(out.Save());
    for (int i = 0; i < 5; ++i) EXPECT_EQ(values[i], GetPrivateProfileString("LOG", keys[i], "", m_path)) << keys[i];
    // A reads the same as the value set, so its line keeps the quotes it had.
    EXPECT_NE(std::string::npos, ReadRaw(m_path).find("A=\"/home/user/gps logs\"\n"));
    // Reading drops the outer pair and leaves the inner one, which was part of the value.
    EXPECT_NE(std::string::npos, ReadRaw(m_path).find("Q=\"\"quoted\"\"\n"));
}

TEST_F(ProfileTest, FileTooLargeToReadIsNeverReplaced) {
    // The x characters alone reach the limit, so the lines around them put the file over it.
    const std::string big = "[GENERAL]\nXPOS=5\n;" + std::string(kMaxProfileFileSize, 'x') + "\n";
    WriteRaw(m_path, big);
    ProfileFile file(m_path);
    EXPECT_EQ(ProfileFile::State::Unusable, file.GetState());
    // XPOS stands near the start of the file, yet nothing is taken from it: an oversized file is
    // not read in part.
    EXPECT_EQ("-9999", file.Get("GENERAL", "XPOS", "-9999"));
    ASSERT_TRUE(file.Set("LOG", "LOGOUT", "1"));
    // The text in memory holds only what was set, so saving it would wipe out content that was
    // never loaded.
    EXPECT_FALSE(file.Save());
    EXPECT_EQ(big, ReadRaw(m_path));
    // Exactly at the limit is still read.
    const std::string head = "[GENERAL]\nXPOS=5\n;";
    // The header, limit - header - 1 filler characters and one LF add up to exactly the limit.
    WriteRaw(m_path, head + std::string(kMaxProfileFileSize - head.size() - 1, 'x') + "\n");
    EXPECT_EQ("5", GetPrivateProfileString("GENERAL", "XPOS", "-9999", m_path));
}

// Covers a save where no new file can be made in the folder while the file itself is writable. The
// text must then be written into the existing file.
TEST_F(ProfileTest, WritableFileInFolderWithoutWriteAccessIsRewrittenInPlace) {
    WriteRaw(m_path, "[GENERAL]\r\nXPOS=1\r\n; a comment that makes the file longer than the new text\r\n");
    // Open to everyone, because as root the write is made under another user id.
    ASSERT_EQ(0, ::chmod(m_path.c_str(), 0666));
    // Others may enter the folder but not create anything in it.
    ASSERT_EQ(0, ::chmod(m_dir.c_str(), 0755));
    // Root may create files anywhere; the write is made by another user then.
    const bool root = ::geteuid() == 0;
    // The change of user happens in a child process, since it cannot be undone and the parent
    // still has to clean up.
    const pid_t child = ::fork();
    ASSERT_NE(-1, child);
    // The child reports by exit code: 0 saved, 1 Save failed, 2 user not changed, 3 folder mode
    // not changed, 4 a file could still be created. It leaves by _exit, so the exit handlers and
    // buffered output copied from the parent do not run twice.
    if (child == 0) {
        // The group has to be changed first: once the user id is no longer root, setgid would be
        // refused.
        if (root && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
        // An ordinary user owns the folder and could write there, so the write bit is taken away
        // instead.
        if (!root && ::chmod(m_dir.c_str(), 0555) != 0) ::_exit(3);
        // No temporary file can be made beside the file.
        const std::string probe = m_dir + "probe";
        // If this succeeds, the folder is not closed after all and the test would prove nothing
        // about writing in place.
        if (::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600) >= 0) ::_exit(4);
        ProfileFile file(m_path);
        file.Set("GENERAL", "XPOS", "2");
        file.Set("GENERAL", "COMMENTLESS", "x");
        ::_exit(file.Save() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    ::chmod(m_dir.c_str(), 0755);
    // Tells a child ended by a signal from one that exited; the exit code has a meaning only in
    // the second case.
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(0, WEXITSTATUS(status));
    EXPECT_EQ("[GENERAL]\r\nXPOS=2\r\nCOMMENTLESS=x\r\n; a comment that makes the file longer than the new text\r\n",
              ReadRaw(m_path));
    // Neither a temporary file nor the probe may be left in the folder.
    EXPECT_EQ(std::vector<std::string>{"zantrope.ini"}, DirEntries());
}

TEST_F(ProfileTest, ThingsThatAreNoFileGiveDefaultsAndAreNotReplaced) {
    // A folder in the file's place.
    ASSERT_EQ(0, ::mkdir(m_path.c_str(), 0755));
    {
        ProfileFile file(m_path);
        EXPECT_EQ(ProfileFile::State::Unusable, file.GetState());
        EXPECT_EQ("0", file.Get("LOG", "LOGOUT", "0"));
        ASSERT_TRUE(file.Set("LOG", "LOGOUT", "1"));
        // A save that renames a new file over the path or writes through it must stop here, before
        // it touches the folder.
        EXPECT_FALSE(file.Save());
        struct stat st {};
        ASSERT_EQ(0, ::stat(m_path.c_str(), &st));
        EXPECT_TRUE(S_ISDIR(st.st_mode));
    }
    // rmdir works only on an empty folder, so this also shows that nothing was put inside it.
    ASSERT_EQ(0, ::rmdir(m_path.c_str()));
    // A FIFO must neither hang the reader nor be replaced.
    ASSERT_EQ(0, ::mkfifo(m_path.c_str(), 0600));
    // Opening a FIFO for reading normally waits until someone opens it for writing. Nobody does
    // here, so a plain blocking open would stop the test at this line.
    ProfileFile fifo(m_path);
    EXPECT_EQ(ProfileFile::State::Unusable, fifo.GetState());
    EXPECT_EQ("1", fifo.Get("LOG", "CALC_SPEED", "1"));
    EXPECT_FALSE(WritePrivateProfileString("LOG", "LOGOUT", "1", m_path));
    // Writing into a folder that does not exist fails without creating anything.
    EXPECT_FALSE(WritePrivateProfileString("LOG", "LOGOUT", "1", m_dir + "missing/zantrope.ini"));
}

TEST_F(ProfileTest, UnreadableFileGivesDefaults) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads files regardless of their mode";
    WriteRaw(m_path, "[GENERAL]\nXPOS=5\n");
    ASSERT_EQ(0, ::chmod(m_path.c_str(), 0));
    const ProfileFile file(m_path);
    // The file exists but cannot be opened, so it is Unusable and not Missing; as Missing it could
    // be taken for a file still to be created.
    EXPECT_EQ(ProfileFile::State::Unusable, file.GetState());
    EXPECT_EQ("-9999", file.Get("GENERAL", "XPOS", "-9999"));
}

TEST_F(ProfileTest, SaveReplacesAtomicallyKeepingModeAndLinks) {
    WriteRaw(m_path, "[GENERAL]\nXPOS=1\n");
    // An unusual mode, so that a new file created with default permissions would be noticed.
    ASSERT_EQ(0, ::chmod(m_path.c_str(), 0640));
    ASSERT_TRUE(WritePrivateProfileString("GENERAL", "XPOS", "2", m_path));
    struct stat st {};
    ASSERT_EQ(0, ::stat(m_path.c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 07777);
    EXPECT_EQ("[GENERAL]\nXPOS=2\n", ReadRaw(m_path));
    // No temporary file is left behind.
    EXPECT_EQ(std::vector<std::string>{"zantrope.ini"}, DirEntries());

    // Through a symbolic link the target is replaced and the link stays.
    const std::string link = m_dir + "link.ini";
    // The target is relative and is resolved from the link's own folder, which is also where the
    // file lies.
    ASSERT_EQ(0, ::symlink("zantrope.ini", link.c_str()));
    ASSERT_TRUE(WritePrivateProfileString("GENERAL", "XPOS", "3", link));
    struct stat lst {};
    // lstat looks at the link itself; stat would follow it and report a regular file in either
    // case.
    ASSERT_EQ(0, ::lstat(link.c_str(), &lst));
    EXPECT_TRUE(S_ISLNK(lst.st_mode));
    // The new value is in the target: the write went through the link and did not put a file in
    // its place.
    EXPECT_EQ("[GENERAL]\nXPOS=3\n", ReadRaw(m_path));
}

TEST_F(ProfileTest, ReadOnceChangedInMemorySavedOnce) {
    WriteRaw(m_path, "[GENERAL]\nXPOS=1\n");
    ProfileFile file(m_path);
    ASSERT_TRUE(file.Set("GENERAL", "XPOS", "2"));
    // Nothing is written before Save; Get sees the change at once.
    EXPECT_EQ("[GENERAL]\nXPOS=1\n", ReadRaw(m_path));
    // Get reads the changed text in memory, while the check above found the old bytes still on the
    // disk.
    EXPECT_EQ("2", file.Get("GENERAL", "XPOS", ""));
    EXPECT_EQ(2, file.GetInt("GENERAL", "XPOS", 0));
    // Has ignores case just as lookups do, and it reports presence without needing a default.
    EXPECT_TRUE(file.Has("general", "xpos"));
    EXPECT_FALSE(file.Has("GENERAL", "YPOS"));
    ASSERT_TRUE(file.Save());
    EXPECT_EQ("[GENERAL]\nXPOS=2\n", ReadRaw(m_path));
}

}  // namespace
