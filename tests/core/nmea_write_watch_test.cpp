// The NMEA log's output folder failing and working again: the folder and the
// system's reason in the message log, once each way, beside the line for
// every failed write.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/oledate.h"
#include "report/nmea.h"
#include "sensor/memory_report.h"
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

    TempDir temp;
    std::string root;
    std::string folder;
    std::string logPath;
    CPropList flags;
    NmeaWriteWatch watch;
    std::vector<std::string> lines;
    ComPtr<MemoryReport> report = MemoryReport::Create();
};

}  // namespace

TEST_F(NmeaWriteWatchTest, FolderAndReasonOnceWhenFailingStartsAndOnceWhenItWorksAgain) {
    // The folder does not exist: the line for the write, and once the folder
    // with the system's reason.
    Write(0);
    ASSERT_EQ((std::vector<std::string>{kNmeaWriteErrorLine, "NMEAファイルを出力フォルダー" + folder +
                                                                 "に書けません（No such file or directory）\r\n"}),
              lines);
    EXPECT_TRUE(watch.Failing());
    // Failing on: the write's line only.
    Write(1);
    Write(2);
    EXPECT_EQ(4u, lines.size());
    EXPECT_EQ(kNmeaWriteErrorLine, lines[2]);
    EXPECT_EQ(kNmeaWriteErrorLine, lines[3]);

    // The folder is made: once that it works again, then nothing.
    ASSERT_EQ(0, ::mkdir(folder.c_str(), 0755));
    Write(3);
    ASSERT_EQ(5u, lines.size());
    EXPECT_EQ("NMEAファイルを出力フォルダー" + folder + "に書けるようになりました\r\n", lines[4]);
    EXPECT_FALSE(watch.Failing());
    Write(4);
    EXPECT_EQ(5u, lines.size());

    // A file in the folder's place fails with its own reason.
    ASSERT_EQ(0, std::system(("rm -rf '" + folder + "' && touch '" + folder + "'").c_str()));
    Write(5);
    ASSERT_EQ(7u, lines.size());
    EXPECT_EQ("NMEAファイルを出力フォルダー" + folder + "に書けません（Not a directory）\r\n", lines[6]);
}

TEST_F(NmeaWriteWatchTest, WorkingFromTheStartSaysNothing) {
    ASSERT_EQ(0, ::mkdir(folder.c_str(), 0755));
    Write(0);
    Write(1);
    EXPECT_TRUE(lines.empty());
    EXPECT_FALSE(watch.Failing());
}
