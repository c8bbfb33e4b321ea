// The NMEA log's output folder failing and working again: the folder and the
// system's reason in the message log when failing starts and after each
// error line, the error lines at most one a second with the count of the
// writes they stand for, and once that it works again.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/oledate.h"
#include "platform/system_error.h"
#include "report/nmea.h"
#include "sensor/memory_report.h"
#include "support/scoped_file_write.h"
#include "support/temp_dir.h"

namespace {

CGis Fix(int second) {
    CGis g(0);
    g.m_valid = TRUE;
    g.m_utc = OleDate(2016, 10, 2, 12, 0, second);
    g.m_local = g.m_utc;
    g.m_lat = 35.0;
    g.m_lon = 139.0 + second / 1000.0;
    return g;
}

class NmeaWriteWatchTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(temp.Path().empty());
        root = temp.Path();
        folder = root + "/out";
        logPath = folder + "/nmea_20161002_120000.log";
    }
    void Write(int second) {
        NmeaLogFile log = NmeaLogFile::AtPath(logPath);
        NmeaHost host{flags, log, [this](const std::string& line) { lines.push_back(line); }, &watch};
        WriteNmea(host, Fix(second), report.Get(), FALSE, DerivedMotion{});
    }
    std::string Cannot(int error) const {
        return "NMEAファイルを出力フォルダー" + folder + "に書けません（" + SystemErrorText(error) + "）\r\n";
    }

    TempDir temp;
    std::string root;
    std::string folder;
    std::string logPath;
    CPropList flags;
    // The watch's clock, moved on by the tests.
    NmeaWriteWatch::Clock::time_point now{std::chrono::hours(1)};
    NmeaWriteWatch watch{[this] { return now; }};
    std::vector<std::string> lines;
    ComPtr<MemoryReport> report = MemoryReport::Create();
};

}  // namespace

TEST_F(NmeaWriteWatchTest, FolderAndReasonWhenFailingStartsAndOnceWhenItWorksAgain) {
    using std::chrono::milliseconds;
    // The folder does not exist: the line for the write, and the folder
    // with the system's reason.
    Write(0);
    ASSERT_EQ((std::vector<std::string>{kNmeaWriteErrorLine, Cannot(ENOENT)}), lines);
    EXPECT_TRUE(watch.Failing());
    // Failing on within the second: counted, not told.
    now += milliseconds(400);
    Write(1);
    now += milliseconds(400);
    Write(2);
    EXPECT_EQ(2u, lines.size());

    // The folder is made: the two failed writes not told yet, then once
    // that it works again, then nothing.
    ASSERT_EQ(0, ::mkdir(folder.c_str(), 0755));
    Write(3);
    ASSERT_EQ(4u, lines.size());
    EXPECT_EQ("NMEAファイル出力エラー（2回）\r\n", lines[2]);
    EXPECT_EQ("NMEAファイルを出力フォルダー" + folder + "に書けるようになりました\r\n", lines[3]);
    EXPECT_FALSE(watch.Failing());
    Write(4);
    EXPECT_EQ(4u, lines.size());

    // A file in the folder's place fails with its own reason, told at once
    // although the last error line was told less than a second ago.
    ASSERT_EQ(0, std::system(("rm -rf '" + folder + "' && touch '" + folder + "'").c_str()));
    Write(5);
    ASSERT_EQ(6u, lines.size());
    EXPECT_EQ(kNmeaWriteErrorLine, lines[4]);
    EXPECT_EQ(Cannot(ENOTDIR), lines[5]);
    // And a reason that changes while failing goes on, too.
    ASSERT_EQ(0, std::system(("rm -f '" + folder + "'").c_str()));
    now += milliseconds(10);
    Write(6);
    EXPECT_EQ((std::vector<std::string>{kNmeaWriteErrorLine, Cannot(ENOENT)}),
              std::vector<std::string>(lines.begin() + 6, lines.end()));
}

namespace {

// A disk that is full: every write fails with ENOSPC.
ssize_t FullDisk(int, const void*, std::size_t) {
    errno = ENOSPC;
    return -1;
}

}  // namespace

// A full disk under a receiver at 20 Hz for three seconds: an error line at
// the first failed write and then one a second, each with the count of the
// writes it stands for and followed by the folder and reason; the end of
// receiving tells the rest. The counts add up to the 60 failed writes.
TEST_F(NmeaWriteWatchTest, FullDiskAt20HzIsToldOnceASecondWithCounts) {
    ASSERT_EQ(0, ::mkdir(folder.c_str(), 0755));
    const ScopedWriteFunction full(&FullDisk);
    for (int i = 0; i < 60; ++i) {
        Write(i);
        now += std::chrono::milliseconds(50);
    }
    const std::string reason = Cannot(ENOSPC);
    EXPECT_EQ((std::vector<std::string>{kNmeaWriteErrorLine, reason, "NMEAファイル出力エラー（20回）\r\n", reason,
                                        "NMEAファイル出力エラー（20回）\r\n", reason}),
              lines);
    watch.Flush([this](const std::string& line) { lines.push_back(line); });
    ASSERT_EQ(8u, lines.size());
    EXPECT_EQ("NMEAファイル出力エラー（19回）\r\n", lines[6]);
    EXPECT_EQ(reason, lines.back());
    // Nothing left to tell.
    watch.Flush([this](const std::string& line) { lines.push_back(line); });
    EXPECT_EQ(8u, lines.size());
}

TEST_F(NmeaWriteWatchTest, WorkingFromTheStartSaysNothing) {
    ASSERT_EQ(0, ::mkdir(folder.c_str(), 0755));
    Write(0);
    Write(1);
    EXPECT_TRUE(lines.empty());
    EXPECT_FALSE(watch.Failing());
}
