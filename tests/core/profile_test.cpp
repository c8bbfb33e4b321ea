#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/profile.h"

namespace {

class ProfileTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = ::testing::TempDir() + "zantrope_profile_XXXXXX";
        ASSERT_NE(nullptr, ::mkdtemp(pattern.data()));
        m_dir = pattern + "/";
        m_path = m_dir + "zantrope.ini";
    }
    void TearDown() override {
        const std::string command = "rm -rf '" + m_dir + "'";
        (void)std::system(command.c_str());
    }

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

struct LookupCase {
    const char* section;
    const char* key;
    const char* def;
    const char* expected;
};

const LookupCase kLookupCases[] = {
    {"GENERAL", "XPOS", "-9999", "120"},             // blanks around key and value trimmed, first section wins
    {"general", "YPOS", "-9999", "-5"},              // names compare case-insensitively
    {"GENERAL", "GPSNAME", "", "Garmin GPS 18x"},    // tabs trimmed too, inner blanks kept
    {"GENERAL", "EMPTY", "dflt", ""},                // an empty value is a value, not the default
    {"GENERAL", "noequals", "dflt", "dflt"},         // a line without '=' holds no value
    {"GENERAL", "ALL_EVENT_SHOW", "0", "0"},         // commented out
    {"GENERAL", "LATE", "dflt", "dflt"},             // a repeated section is not searched
    {"GENERAL", "MISSING", "dflt", "dflt"},
    {"", "stray", "dflt", "dflt"},                   // lines before the first section
    {"DETAIL", "WIDTH", "0", "10"},                  // blanks inside brackets trimmed; first key wins
    {"LOG", "LOGDIR", "", "/home/u/nmea=logs"},      // a header without ']'; the first '=' splits
    {"log", "name", "", "\xE5\x8F\x97\xE4\xBF\xA1"}, // UTF-8 text
    {"NOSUCH", "XPOS", "-9999", "-9999"},
};

TEST_F(ProfileTest, LookupRulesWithLfAndCrLfLineEnds) {
    for (const bool crlf : {false, true}) {
        std::string text = kLookupFile;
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
            EXPECT_EQ(c.expected, GetPrivateProfileString(c.section, c.key, c.def, m_path));
        }
    }
}

TEST_F(ProfileTest, MissingFileGivesDefaults) {
    const ProfileFile file(m_dir + "none.ini");
    EXPECT_EQ(ProfileFile::State::Missing, file.GetState());
    EXPECT_EQ("-9999", file.Get("GENERAL", "XPOS", "-9999"));
    EXPECT_EQ(1, GetPrivateProfileInt("LOG", "CALC_SPEED", 1, m_dir + "none.ini"));
    EXPECT_EQ("", GetPrivateProfileString("GENERAL", "GPSNAME", "", m_dir + "no/such/folder.ini"));
}

TEST_F(ProfileTest, LongValuesAreCutTo255BytesOnCharacterBoundaries) {
    const std::string ascii(300, 'a');
    // 254 ASCII bytes and a 3-byte character: byte 255 is inside the character.
    const std::string straddling = std::string(254, 'b') + "\xE3\x81\x82" + "c";
    // 252 + 3 bytes end exactly at 255.
    const std::string exact = std::string(252, 'd') + "\xE3\x81\x82" + "e";
    WriteRaw(m_path, "[S]\nA=" + ascii + "\nB=" + straddling + "\nC=" + exact + "\n");
    const ProfileFile file(m_path);
    EXPECT_EQ(std::string(255, 'a'), file.Get("S", "A", ""));
    EXPECT_EQ(std::string(254, 'b'), file.Get("S", "B", ""));
    EXPECT_EQ(std::string(252, 'd') + "\xE3\x81\x82", file.Get("S", "C", ""));
    // The default is cut the same way.
    EXPECT_EQ(std::string(254, 'b'), file.Get("S", "MISSING", straddling));
}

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

TEST_F(ProfileTest, IntegersUseDefaultOnlyWhenKeyMissing) {
    WriteRaw(m_path, "[GENERAL]\nXPOS=abc\nYPOS=\nWIDTH= 300px\n");
    EXPECT_EQ(0, GetPrivateProfileInt("GENERAL", "XPOS", -9999, m_path));  // non-numeric reads as 0
    EXPECT_EQ(0, GetPrivateProfileInt("GENERAL", "YPOS", -9999, m_path));  // empty reads as 0
    EXPECT_EQ(300, GetPrivateProfileInt("GENERAL", "WIDTH", 0, m_path));
    EXPECT_EQ(-9999, GetPrivateProfileInt("GENERAL", "HEIGHT", -9999, m_path));
}

TEST_F(ProfileTest, FreshFileGetsSectionsInOrderFirstWritten) {
    ProfileFile file(m_path);
    EXPECT_EQ(ProfileFile::State::Missing, file.GetState());
    ASSERT_TRUE(file.Set("GENERAL", "XPOS", "100"));
    ASSERT_TRUE(file.Set("GENERAL", "YPOS", "-20"));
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
    EXPECT_EQ(
        "[GENERAL]\nXPOS=100\nYPOS=-20\nGPSNAME=\nALL_EVENT_SHOW=1\n"
        "[DETAIL]\nXPOS=0\nYPOS=0\nWIDTH=0\nHEIGHT=0\n"
        "[LOG]\nLOGOUT=1\nLOGDIR=/home/user/nmea logs\nCALC_SPEED=0\n",
        ReadRaw(m_path));
    EXPECT_EQ("/home/user/nmea logs", GetPrivateProfileString("LOG", "LOGDIR", "", m_path));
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
    ASSERT_TRUE(WritePrivateProfileString("GENERAL", "XPOS", "640", m_path));
    ASSERT_TRUE(WritePrivateProfileString("GENERAL", "ALL_EVENT_SHOW", "1", m_path));
    ASSERT_TRUE(WritePrivateProfileString("LOG", "CALC_SPEED", "1", m_path));
    ASSERT_TRUE(WritePrivateProfileString("DETAIL", "WIDTH", "300", m_path));
    EXPECT_EQ(
        "; written by hand\n"
        "[general]\n"
        "xpos=640\n"                 // replaced in place, the file's spelling of the key kept
        "GPSNAME=Old\n"
        "ALL_EVENT_SHOW=1\n"         // new key after the section's last value
        "; keep this comment\n"
        "\n"
        "[MINE]\n"
        "FOO=bar\n"
        "[LOG]\n"
        "LOGOUT=0\n"
        "CALC_SPEED=1\n"
        "[DETAIL]\n"                 // new section at the end
        "WIDTH=300\n",
        ReadRaw(m_path));
}

TEST_F(ProfileTest, CrLfFilesStayCrLfAndByteOrderMarkIsKept) {
    WriteRaw(m_path, "\xEF\xBB\xBF[GENERAL]\r\nXPOS=1\r\n");
    ProfileFile file(m_path);
    EXPECT_EQ("1", file.Get("GENERAL", "XPOS", ""));
    ASSERT_TRUE(file.Set("GENERAL", "XPOS", "2"));
    ASSERT_TRUE(file.Set("LOG", "LOGOUT", "1"));
    ASSERT_TRUE(file.Save());
    EXPECT_EQ("\xEF\xBB\xBF[GENERAL]\r\nXPOS=2\r\n[LOG]\r\nLOGOUT=1\r\n", ReadRaw(m_path));
}

TEST_F(ProfileTest, ValuesCannotAddLinesOfTheirOwn) {
    ASSERT_TRUE(WritePrivateProfileString("GENERAL", "GPSNAME", "gps\r\n[LOG]\nLOGDIR=/etc\rX=1", m_path));
    ASSERT_TRUE(WritePrivateProfileString("LOG", "LOGOUT", std::string("a\0b", 3), m_path));
    EXPECT_EQ("[GENERAL]\nGPSNAME=gps  [LOG] LOGDIR=/etc X=1\n[LOG]\nLOGOUT=a b\n", ReadRaw(m_path));
    EXPECT_EQ("", GetPrivateProfileString("LOG", "LOGDIR", "", m_path));
    EXPECT_EQ("", GetPrivateProfileString("GENERAL", "X", "", m_path));
}

TEST_F(ProfileTest, NamesTheFormatCannotHoldAreRefused) {
    WriteRaw(m_path, "[GENERAL]\nXPOS=1\n");
    const struct {
        std::string section;
        std::string key;
    } cases[] = {
        {"", "KEY"},        {"GENERAL", ""},          {"GEN]ERAL", "KEY"},     {"GEN\nERAL", "KEY"},
        {"GENERAL", "K=V"}, {"GENERAL", "K\r\nX"},    {"GENERAL", ";KEY"},     {"GENERAL", "[KEY"},
        {" GENERAL", "K"},  {"GENERAL", "KEY "},      {std::string("G\0", 2), "K"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("[" + c.section + "] " + c.key);
        ProfileFile file(m_path);
        EXPECT_FALSE(file.Set(c.section, c.key, "v"));
        EXPECT_FALSE(WritePrivateProfileString(c.section, c.key, "v", m_path));
        EXPECT_EQ("[GENERAL]\nXPOS=1\n", file.Text());
    }
    EXPECT_EQ("[GENERAL]\nXPOS=1\n", ReadRaw(m_path));
}

TEST_F(ProfileTest, UnusableFilesGiveDefaultsAndSaveReplacesThem) {
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"NUL byte", std::string("[GENERAL]\nXPOS=5\0\n", 18)},
        {"UTF-16", std::string("\xFF\xFE[\0G\0]\0", 8)},
        {"code page 932 text", "[GENERAL]\nXPOS=5\nGPSNAME=\x83\x65\x83\x58\x83\x67\n"},
        {"overlong UTF-8", "[GENERAL]\nXPOS=5\nGPSNAME=\xC0\xAF\n"},
        {"truncated UTF-8 at the end", "[GENERAL]\nXPOS=5\nGPSNAME=\xE3\x81"},
        {"over the size limit", "[GENERAL]\nXPOS=5\n;" + std::string(kMaxProfileFileSize, 'x') + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteRaw(m_path, c.bytes);
        ProfileFile file(m_path);
        EXPECT_EQ(ProfileFile::State::Unusable, file.GetState());
        EXPECT_EQ("-9999", file.Get("GENERAL", "XPOS", "-9999"));
        EXPECT_EQ(-9999, GetPrivateProfileInt("GENERAL", "XPOS", -9999, m_path));
        ASSERT_TRUE(file.Set("LOG", "LOGOUT", "1"));
        ASSERT_TRUE(file.Save());
        EXPECT_EQ("[LOG]\nLOGOUT=1\n", ReadRaw(m_path));
    }
    // Exactly at the limit is still read.
    const std::string head = "[GENERAL]\nXPOS=5\n;";
    WriteRaw(m_path, head + std::string(kMaxProfileFileSize - head.size() - 1, 'x') + "\n");
    EXPECT_EQ("5", GetPrivateProfileString("GENERAL", "XPOS", "-9999", m_path));
}

TEST_F(ProfileTest, ThingsThatAreNoFileGiveDefaultsAndAreNotReplaced) {
    // A folder in the file's place.
    ASSERT_EQ(0, ::mkdir(m_path.c_str(), 0755));
    {
        ProfileFile file(m_path);
        EXPECT_EQ(ProfileFile::State::Unusable, file.GetState());
        EXPECT_EQ("0", file.Get("LOG", "LOGOUT", "0"));
        ASSERT_TRUE(file.Set("LOG", "LOGOUT", "1"));
        EXPECT_FALSE(file.Save());
        struct stat st {};
        ASSERT_EQ(0, ::stat(m_path.c_str(), &st));
        EXPECT_TRUE(S_ISDIR(st.st_mode));
    }
    ASSERT_EQ(0, ::rmdir(m_path.c_str()));
    // A FIFO must neither hang the reader nor be replaced.
    ASSERT_EQ(0, ::mkfifo(m_path.c_str(), 0600));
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
    EXPECT_EQ(ProfileFile::State::Unusable, file.GetState());
    EXPECT_EQ("-9999", file.Get("GENERAL", "XPOS", "-9999"));
}

TEST_F(ProfileTest, SaveReplacesAtomicallyKeepingModeAndLinks) {
    WriteRaw(m_path, "[GENERAL]\nXPOS=1\n");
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
    ASSERT_EQ(0, ::symlink("zantrope.ini", link.c_str()));
    ASSERT_TRUE(WritePrivateProfileString("GENERAL", "XPOS", "3", link));
    struct stat lst {};
    ASSERT_EQ(0, ::lstat(link.c_str(), &lst));
    EXPECT_TRUE(S_ISLNK(lst.st_mode));
    EXPECT_EQ("[GENERAL]\nXPOS=3\n", ReadRaw(m_path));
}

TEST_F(ProfileTest, ReadOnceChangedInMemorySavedOnce) {
    WriteRaw(m_path, "[GENERAL]\nXPOS=1\n");
    ProfileFile file(m_path);
    ASSERT_TRUE(file.Set("GENERAL", "XPOS", "2"));
    // Nothing is written before Save; Get sees the change at once.
    EXPECT_EQ("[GENERAL]\nXPOS=1\n", ReadRaw(m_path));
    EXPECT_EQ("2", file.Get("GENERAL", "XPOS", ""));
    EXPECT_EQ(2, file.GetInt("GENERAL", "XPOS", 0));
    EXPECT_TRUE(file.Has("general", "xpos"));
    EXPECT_FALSE(file.Has("GENERAL", "YPOS"));
    ASSERT_TRUE(file.Save());
    EXPECT_EQ("[GENERAL]\nXPOS=2\n", ReadRaw(m_path));
}

}  // namespace
