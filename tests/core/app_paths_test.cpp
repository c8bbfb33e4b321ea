// Where the program keeps its files: beside a copy it can write to, in the
// user's XDG folders when installed; and the copy of the page it opens there.
#include <gtest/gtest.h>

#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "platform/module_path.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// The environment that fakeEnv serves. It is global because fakeEnv is a plain function and can
// carry no state of its own; it outlives a test, so SetUp fills it afresh for each one.
std::map<std::string, std::string> g_env;
// Answers like getenv: null for a name that isn't set, and an empty string for one set to nothing.
// The pointer leads into the map's own string, so it holds only until g_env is next assigned or
// cleared.
const char* fakeEnv(const char* name) {
    const auto it = g_env.find(name);
    return it == g_env.end() ? nullptr : it->second.c_str();
}
// These two replace the test of whether a folder can be written. They ignore the path, so the
// outcome doesn't depend on the rights of the user who runs the tests.
bool alwaysWritable(const std::string&) { return true; }
bool neverWritable(const std::string&) { return false; }

// Reads the bytes unchanged, so CR LF can be compared. A file that can't be opened gives an empty
// string, which is why the tests compare with text that isn't empty.
std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Gives each test a folder of its own with an empty bin in it. There is no share folder beside bin
// at first, so a test that wants the installed layout has to create it.
class AppPathsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_temp.Path().empty());
        m_dir = m_temp.Path();
        fs::create_directories(m_dir / "bin");
        g_env = {{"HOME", "/home/u"}};
    }
    // Only a path: no test puts a file there, so the choice of folders has to work from the name
    // and from what lies around it.
    std::string Exe() const { return (m_dir / "bin" / "zantrope").string(); }
    TempDir m_temp{"zantrope-paths"};
    fs::path m_dir;
};

}  // namespace

// The expected paths come from BuildExePaths, so this test ties the two functions together rather
// than spelling out the names.
TEST_F(AppPathsTest, AWritableCopyKeepsEverythingBesideTheExecutable) {
    const AppPaths a = ChooseAppPaths(Exe(), fakeEnv, alwaysWritable);
    EXPECT_FALSE(a.installed);
    const ExePaths beside = BuildExePaths(Exe());
    EXPECT_EQ(beside.iniPath, a.files.iniPath);
    EXPECT_EQ(beside.posFilePath, a.files.posFilePath);
    EXPECT_EQ(beside.realtimeHtmlPath, a.files.realtimeHtmlPath);
    EXPECT_EQ(beside.exeFolder, a.files.exeFolder);
}

TEST_F(AppPathsTest, AnInstalledCopyUsesTheXdgFolders) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> env;
        const char* ini;
        const char* data;
    };
    const Case cases[] = {
        {"defaults", {{"HOME", "/home/u"}}, "/home/u/.config/zantrope/zantrope.ini", "/home/u/.local/share/zantrope/"},
        {"set",
         {{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "/c"}, {"XDG_DATA_HOME", "/d"}},
         "/c/zantrope/zantrope.ini",
         "/d/zantrope/"},
        // Relative values are to be ignored.
        {"relative",
         {{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "c"}, {"XDG_DATA_HOME", ""}},
         "/home/u/.config/zantrope/zantrope.ini",
         "/home/u/.local/share/zantrope/"},
    };
    // Each case replaces the whole environment, so no XDG value is carried over from the case
    // before.
    for (const Case& c : cases) {
        g_env = c.env;
        const AppPaths a = ChooseAppPaths(Exe(), fakeEnv, neverWritable);
        EXPECT_TRUE(a.installed) << c.name;
        EXPECT_EQ(c.ini, a.files.iniPath) << c.name;
        // The data folder is compared with its trailing slash, as file names are appended to it
        // directly: /d/zantrope/ gives /d/zantrope/~pos.txt.
        EXPECT_EQ(std::string(c.data) + "~pos.txt", a.files.posFilePath) << c.name;
        EXPECT_EQ(std::string(c.data) + "realtime.html", a.files.realtimeHtmlPath) << c.name;
        EXPECT_EQ(c.data, a.files.exeFolder) << c.name;  // the default NMEA folder
        // Compared as text: the ".." stays in the path and is not resolved. The page comes from
        // the share folder next to bin, whatever the XDG variables say.
        EXPECT_EQ((m_dir / "bin").string() + "/../share/zantrope/", a.pageSourceFolder) << c.name;
    }
    // Without any home there is nowhere else: beside the executable.
    g_env.clear();
    // Even a folder that can't be written is used here, because without HOME and the XDG variables
    // no other path can be formed.
    EXPECT_FALSE(ChooseAppPaths(Exe(), fakeEnv, neverWritable).installed);
}

TEST_F(AppPathsTest, AnInstalledLayoutCountsAsInstalledEvenWhenWritable) {
    // Run by root, /usr/bin is writable; the layout still says installed.
    fs::create_directories(m_dir / "share" / "zantrope");
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before the next call looks for it. The other one-line writes here rely on the same
    // thing.
    std::ofstream(m_dir / "share" / "zantrope" / "realtime.html") << "page";
    EXPECT_TRUE(ChooseAppPaths(Exe(), fakeEnv, alwaysWritable).installed);
    // A page beside the executable makes it a portable copy again.
    std::ofstream(m_dir / "bin" / "realtime.html") << "page";
    // Both pages exist by now, so this also settles the precedence: the one beside the executable
    // outweighs the one under share.
    EXPECT_FALSE(ChooseAppPaths(Exe(), fakeEnv, alwaysWritable).installed);
}

TEST_F(AppPathsTest, ThePageAndItsScriptsAreCopiedAndKeptCurrent) {
    const fs::path from = m_dir / "share";
    fs::create_directories(from / "leaflet" / "images");
    std::ofstream(from / "realtime.html") << "page v1";
    std::ofstream(from / "leaflet" / "leaflet.js") << "js";
    std::ofstream(from / "leaflet" / "images" / "layers.png") << "png";
    const fs::path to = m_dir / "data" / "zantrope";
    // The target folder is made first, as a separate step; the subfolders leaflet and
    // leaflet/images are left for CopyPageFiles to create.
    ASSERT_TRUE(MakeFolders(to.string(), false));
    ASSERT_TRUE(CopyPageFiles(from.string(), to.string()));
    EXPECT_EQ("page v1", ReadFile(to / "realtime.html"));
    EXPECT_EQ("js", ReadFile(to / "leaflet" / "leaflet.js"));
    EXPECT_EQ("png", ReadFile(to / "leaflet" / "images" / "layers.png"));

    // A newer installed page replaces the copy; the files the program writes
    // beside it are left alone.
    std::ofstream(to / "~pos.txt") << "1, 2\r\n";
    // Both versions are 7 bytes long and are written moments apart, so a copy that compared sizes
    // alone would miss the change.
    std::ofstream(from / "realtime.html") << "page v2";
    ASSERT_TRUE(CopyPageFiles(from.string(), to.string()));
    EXPECT_EQ("page v2", ReadFile(to / "realtime.html"));
    EXPECT_EQ("1, 2\r\n", ReadFile(to / "~pos.txt"));
    // A source folder that doesn't exist is reported as a failure, not taken as nothing to copy.
    EXPECT_FALSE(CopyPageFiles((m_dir / "missing").string(), to.string()));
}

TEST_F(AppPathsTest, OnlyWhatThePageLoadsOfLeafletIsCopied) {
    // Debian's Leaflet folder: the page loads leaflet.css, leaflet.js and
    // the images the style sheet names; the rest is for other users.
    const fs::path from = m_dir / "share";
    fs::create_directories(from / "leaflet" / "images");
    std::ofstream(from / "realtime.html") << "page";
    const char* const loaded[] = {"leaflet.css", "leaflet.js"};
    const char* const notLoaded[] = {"leaflet.css.map", "leaflet.css.gz",     "leaflet.css.brotli",
                                     "leaflet.min.js",  "leaflet.min.js.map", "leaflet.min.js.gz",
                                     "leaflet.esm.js",  "leaflet.esm.min.js", "leaflet.esm.min.js.brotli"};
    for (const char* name : loaded) std::ofstream(from / "leaflet" / name) << name;
    // Each file holds its own name as its content, so a later read shows which file a copy was
    // made from.
    for (const char* name : notLoaded) std::ofstream(from / "leaflet" / name) << name;
    std::ofstream(from / "leaflet" / "images" / "marker-icon.png") << "png";
    const fs::path to = m_dir / "data" / "zantrope";
    ASSERT_TRUE(MakeFolders(to.string(), false));
    // An earlier copy took the whole folder along; the user keeps a file of
    // their own there.
    fs::create_directories(to / "leaflet");
    // With these already in the target, skipping them while copying isn't enough: the call must
    // also delete them. The file mine.txt guards the other side, as emptying the whole folder
    // would lose it.
    for (const char* name : notLoaded) std::ofstream(to / "leaflet" / name) << name;
    std::ofstream(to / "leaflet" / "mine.txt") << "mine";

    ASSERT_TRUE(CopyPageFiles(from.string(), to.string()));
    // A set, because the order of a directory walk is unspecified. The walk yields folders as well
    // as files, hence the entry "images" of its own.
    std::set<std::string> copied;
    for (const auto& entry : fs::recursive_directory_iterator(to / "leaflet"))
        copied.insert(fs::relative(entry.path(), to / "leaflet").string());
    EXPECT_EQ((std::set<std::string>{"leaflet.css", "leaflet.js", "images", "images/marker-icon.png", "mine.txt"}),
              copied);
    EXPECT_EQ("leaflet.css", ReadFile(to / "leaflet" / "leaflet.css"));
}

TEST_F(AppPathsTest, MakeFoldersCreatesParentsPrivateWhenAsked) {
    const fs::path deep = m_dir / "a" / "b" / "c";
    // The path ends in a slash on purpose, since the program's folder paths do; it must not upset
    // the creation of the last folder.
    ASSERT_TRUE(MakeFolders(deep.string() + "/", true));
    struct stat st {};
    ASSERT_EQ(0, ::stat(deep.c_str(), &st));
    // The mask drops the file type bits that st_mode also carries. Only the deepest folder's mode
    // is checked, not that of the parents a and b.
    EXPECT_EQ(0700u, st.st_mode & 0777);
    std::ofstream(m_dir / "file") << "x";
    // A plain file already has this name, so no folder can be made there and the call must fail.
    EXPECT_FALSE(MakeFolders((m_dir / "file").string(), false));
}
