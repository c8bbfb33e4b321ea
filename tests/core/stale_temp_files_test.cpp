/*
 * Checks the removal of temporary files left beside a position file: which names count as such,
 * and which entries of a folder really go. The fixture gives each test its own temporary folder,
 * Make fills it with files of a chosen age, and Names lists what remains. Name, age and file type
 * must all fit before an entry is removed.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "report/stale_temp_files.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

class StaleTempFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_temp.Path().empty());
        m_dir = m_temp.Path() + "/";
    }
    // A file with the given age in seconds.
    void Make(const std::string& name, int ageSeconds) {
        // The unnamed stream closes the file at the end of this statement. Closing it later could
        // write the text after the time was set and make the file look new.
        std::ofstream(m_dir + name) << "35.000000, 139.000000\r\n";
        const timespec times[2] = {{std::time(nullptr) - ageSeconds, 0}, {std::time(nullptr) - ageSeconds, 0}};
        ASSERT_EQ(0, ::utimensat(AT_FDCWD, (m_dir + name).c_str(), times, 0));
    }
    std::set<std::string> Names() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_dir)) names.insert(entry.path().filename().string());
        return names;
    }
    TempDir m_temp;
    std::string m_dir;
};

TEST_F(StaleTempFilesTest, NameMatchesOnlyTheTemporaryFilesOwnPattern) {
    // The suffix is a dot and exactly six letters or digits. "tmp.12" has six characters too, but
    // its dot rules it out.
    const struct {
        const char* name;
        bool matches;
    } cases[] = {
        {"~pos.txt.a1B2c3", true},  {"~pos.txt.XXXXXX", true},   {"~pos.txt", false},
        {"~pos.txt.a1B2c", false},  {"~pos.txt.a1B2c3d", false}, {"~pos.txt.a1B2c-", false},
        {"~pos.txt_a1B2c3", false}, {"x~pos.txt.a1B2c3", false}, {"~pos.txt.tmp.12", false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.matches, IsPositionTempName(c.name, "~pos.txt")) << c.name;
}

TEST_F(StaleTempFilesTest, RemovesStaleOnesOfOurPatternOnly) {
    Make("~pos.txt", 100);
    Make("~pos.txt.Ab12Cd", 100);   // left by a kill: removed
    Make("~pos.txt.zz99zz", 100);   // removed
    Make("~pos.txt.fresh1", 0);     // a rewrite in progress: kept
    Make("~pos.txt.bak", 100);      // not our pattern
    Make("other.txt.Ab12Cd", 100);  // not our file
    Make("zantrope.ini", 100);
    ASSERT_EQ(0, ::mkdir((m_dir + "~pos.txt.Dir123").c_str(), 0755));  // a folder of that name
    // The link's target is a regular file 100 s old, so a check that follows links would take the
    // link for a stale file.
    ASSERT_EQ(0, ::symlink("zantrope.ini", (m_dir + "~pos.txt.Lnk123").c_str()));

    EXPECT_EQ(2, RemoveStalePositionTempFiles(m_dir + "~pos.txt"));
    EXPECT_EQ((std::set<std::string>{"~pos.txt", "~pos.txt.fresh1", "~pos.txt.bak", "other.txt.Ab12Cd", "zantrope.ini",
                                     "~pos.txt.Dir123", "~pos.txt.Lnk123"}),
              Names());
    EXPECT_TRUE(fs::exists(m_dir + "zantrope.ini"));
    // A folder that does not exist is no error.
    EXPECT_EQ(0, RemoveStalePositionTempFiles(m_dir + "missing/~pos.txt"));
}

}  // namespace
