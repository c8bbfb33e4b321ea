/*
 * Checks the two ways text reaches the disk: AppendToFile adds bytes to the end of a log, and
 * WritePositionFile replaces a small coordinate file as a whole. Tests that touch the disk work in
 * a temporary folder and compare the bytes read back with those expected. Running out of space is
 * brought about in two ways: ShortWrites stands in for the write call and fails after a chosen
 * number of bytes, while SmallFileSystem mounts a tiny tmpfs that FillUp really fills. With
 * either, a failed append has to leave the earlier content unchanged.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "report/file_output.h"
#include "support/scoped_file_write.h"
#include "support/temp_dir.h"

namespace {

// Binary mode keeps CR LF and control bytes as they are on disk. A file that cannot be opened
// reads as an empty string, the same as an empty file.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Names come in readdir order, unsorted, so a comparison with more than one expected name would
// need sorting first. A folder that cannot be opened gives an empty list.
std::vector<std::string> ListDir(const std::string& path) {
    std::vector<std::string> names;
    if (DIR* d = opendir(path.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(d);
    }
    return names;
}

mode_t CurrentUmask() {
    // The mask can be read only by setting it, so a throwaway value goes in and the old one is put
    // back at once. The mask belongs to the whole process: a file created by another thread
    // between the two calls would get 022.
    const mode_t mask = umask(022);
    umask(mask);
    return mask;
}

}  // namespace

TEST(AppendToFile, CreatesThenAppendsBytesUntranslated) {
    TempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    const std::string path = dir.Path() + "/log.txt";
    // The length is given because the text holds a NUL, at which the plain constructor would stop
    // after 5 bytes.
    const std::string binary("a\nb\r\n\0c\x1a\xff", 9);
    EXPECT_TRUE(AppendToFile(path, binary));
    EXPECT_TRUE(AppendToFile(path, "tail\r\n"));
    EXPECT_TRUE(AppendToFile(path, ""));
    EXPECT_EQ(binary + "tail\r\n", ReadFile(path));

    struct stat st {};
    ASSERT_EQ(0, stat(path.c_str(), &st));
    // The file must be created with 0666 less the umask: a umask of 022 gives 0644.
    EXPECT_EQ(0666u & ~CurrentUmask(), st.st_mode & 0777u);
}

TEST(AppendToFile, NeverTruncatesAnExistingFile) {
    TempDir dir;
    const std::string path = dir.Path() + "/log.txt";
    std::ofstream(path, std::ios::binary) << "first line\r\n";
    EXPECT_TRUE(AppendToFile(path, "x"));
    EXPECT_EQ("first line\r\nx", ReadFile(path));
}

TEST(AppendToFile, FailsWhenTheFileCannotBeOpened) {
    TempDir dir;
    EXPECT_FALSE(AppendToFile(dir.Path() + "/no/such/folder/log.txt", "x"));
    EXPECT_FALSE(AppendToFile(dir.Path(), "x"));  // a folder
    EXPECT_FALSE(AppendToFile("", "x"));
}

TEST(AppendToFile, LargeTextArrivesWhole) {
    TempDir dir;
    const std::string path = dir.Path() + "/big.txt";
    std::string big;
    // The running alphabet makes a lost or repeated piece show up as a mismatch, where a single
    // repeated letter would show only a wrong length.
    for (int i = 0; i < 100000; ++i) big += static_cast<char>('A' + i % 26);
    EXPECT_TRUE(AppendToFile(path, big));
    EXPECT_EQ(big, ReadFile(path));
}

TEST(AppendToFile, ConcurrentWritersNeverInterleaveWithinOneCall) {
    TempDir dir;
    const std::string path = dir.Path() + "/shared.log";
    // Each record has two lines, so a switch of writers at the line break is caught as well. Both
    // records must have the same length, 404 bytes, because the check below cuts the file into
    // steps of that size.
    const std::string a = std::string(200, 'a') + "\r\n" + std::string(200, 'A') + "\r\n";
    const std::string b = std::string(200, 'b') + "\r\n" + std::string(200, 'B') + "\r\n";
    std::thread ta([&] {
        for (int i = 0; i < 200; ++i) AppendToFile(path, a);
    });
    std::thread tb([&] {
        for (int i = 0; i < 200; ++i) AppendToFile(path, b);
    });
    ta.join();
    tb.join();
    const std::string all = ReadFile(path);
    ASSERT_EQ(200 * (a.size() + b.size()), all.size());
    for (std::size_t at = 0; at < all.size(); at += a.size()) {
        const std::string chunk = all.substr(at, a.size());
        EXPECT_TRUE(chunk == a || chunk == b) << "at " << at;
    }
}

TEST(PositionFile, TextIsLatitudeCommaLongitudeWithCrLf) {
    // Six decimals, rounded and not cut off: 35.6812366 becomes 35.681237. Shorter values are
    // padded with zeros, and a NaN is written as text, not refused.
    struct Case {
        double lat, lon;
        const char* text;
    } cases[] = {
        {35.5, 139.25, "35.500000, 139.250000\r\n"},
        {0.0, 0.0, "0.000000, 0.000000\r\n"},
        {-33.8688, -70.6693, "-33.868800, -70.669300\r\n"},
        {35.6812366, 139.7671249, "35.681237, 139.767125\r\n"},
        {std::numeric_limits<double>::quiet_NaN(), 1.0, "nan, 1.000000\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.text, PositionFileText(c.lat, c.lon));
    }
}

TEST(PositionFile, ReplacesTheWholeFileAndLeavesNoTemporaryBehind) {
    TempDir dir;
    const std::string path = dir.Path() + "/~pos.txt";
    // Longer than the new text, so writing over it without cutting the file would leave a tail
    // behind.
    std::ofstream(path, std::ios::binary) << "a much longer previous content that must vanish\r\n";
    EXPECT_TRUE(WritePositionFile(path, 35.5, 139.25));
    EXPECT_EQ("35.500000, 139.250000\r\n", ReadFile(path));
    EXPECT_TRUE(WritePositionFile(path, -1.0, 2.0));
    EXPECT_EQ("-1.000000, 2.000000\r\n", ReadFile(path));
    EXPECT_EQ(std::vector<std::string>{"~pos.txt"}, ListDir(dir.Path()));

    struct stat st {};
    ASSERT_EQ(0, stat(path.c_str(), &st));
    // The replacement must have the mode of an ordinarily created file. A temporary made with
    // mkstemp, for instance, starts as 0600 and would carry that mode over when renamed.
    EXPECT_EQ(0666u & ~CurrentUmask(), st.st_mode & 0777u);
}

TEST(PositionFile, CreatesAMissingFile) {
    TempDir dir;
    const std::string path = dir.Path() + "/~pos.txt";
    EXPECT_TRUE(WritePositionFile(path, 1.5, 2.5));
    EXPECT_EQ("1.500000, 2.500000\r\n", ReadFile(path));
}

TEST(PositionFile, FailsSilentlyWithoutLeavingATemporary) {
    TempDir dir;
    EXPECT_FALSE(WritePositionFile(dir.Path() + "/missing/~pos.txt", 1.0, 2.0));
    EXPECT_TRUE(ListDir(dir.Path()).empty());

    // The target is a folder that cannot be replaced by a file.
    const std::string folder = dir.Path() + "/~pos.txt";
    ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
    std::ofstream(folder + "/keep", std::ios::binary) << "x";
    EXPECT_FALSE(WritePositionFile(folder, 1.0, 2.0));
    EXPECT_EQ(std::vector<std::string>{"~pos.txt"}, ListDir(dir.Path()));
    std::remove((folder + "/keep").c_str());
}

TEST(PositionFile, AReaderNeverSeesAnEmptyOrPartialFile) {
    TempDir dir;
    const std::string path = dir.Path() + "/~pos.txt";
    const std::string first = PositionFileText(0.0, 0.0);
    // The file must exist before the reader starts, because a missing file reads as an empty
    // string, which is not in the valid set. For the same reason a moment without the file during
    // a replacement counts as bad.
    ASSERT_TRUE(WritePositionFile(path, 0.0, 0.0));
    std::set<std::string> valid{first};
    for (int i = 0; i < 300; ++i) valid.insert(PositionFileText(35.0 + i, 139.0 + i));

    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    std::atomic<int> reads{0};
    std::thread reader([&] {
        while (!done.load()) {
            const std::string text = ReadFile(path);
            if (!valid.count(text)) ++bad;
            ++reads;
        }
    });
    for (int i = 0; i < 300; ++i) EXPECT_TRUE(WritePositionFile(path, 35.0 + i, 139.0 + i));
    done = true;
    reader.join();
    EXPECT_EQ(0, bad.load()) << "of " << reads.load() << " reads";
    // The last round has i = 299, hence 35 + 299 = 334 and 139 + 299 = 438.
    EXPECT_EQ(PositionFileText(334.0, 438.0), ReadFile(path));
}

// ---- A full disk ----------------------------------------------------------

namespace {

// Makes writes come up short: the first write of an append takes at most
// `allow` bytes, the next one fails with ENOSPC, as a file system does when
// it runs out of space part way through.
struct ShortWrites {
    // Static because Write is installed as a plain function and has no object to keep state in.
    // Both values outlast a test, so set them anew before each use.
    static inline std::size_t allow = 0;
    static inline int calls = 0;
    static ssize_t Write(int fd, const void* data, std::size_t size) {
        // The call is counted first, so calls rises even when allow is 0.
        if (calls++ > 0 || allow == 0) {
            errno = ENOSPC;
            return -1;
        }
        // These bytes really land in the file. With allow 10 and a record of 144 bytes, 10 are
        // written and 10 returned, and the next call fails.
        return ::write(fd, data, std::min(size, allow));
    }
};

// 73 bytes, and kRmc has 71, line ends included, so the pair the tests append is 144 bytes.
const std::string kGga = "$GPGGA,033845.00,3540.87416,N,13944.68124,E,1,08,1.0,40.0,M,39.5,M,,*58\r\n";
const std::string kRmc = "$GPRMC,033845.00,A,3540.87416,N,13944.68124,E,0.0,000.0,030124,,,A*6C\r\n";

}  // namespace

TEST(AppendToFile, AFailedAppendLeavesTheFileAsItWas) {
    TempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    struct Case {
        const char* what;
        std::size_t allow;  // bytes the failing append gets out before the error
    } cases[] = {
        {"nothing written", 0},
        {"one byte", 1},
        {"half a sentence", 10},
        {"all but the last byte", kGga.size() + kRmc.size() - 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.Path() + "/nmea.log";
        // Each case starts with a fresh log. The result is ignored because the first case has no
        // file to remove.
        std::remove(path.c_str());
        ASSERT_TRUE(AppendToFile(path, kGga + kRmc));
        {
            ShortWrites::allow = c.allow;
            ShortWrites::calls = 0;
            // Stays inside this block: the append after it has to reach the real write again, and
            // ShortWrites would still refuse it.
            ScopedWriteFunction fault(&ShortWrites::Write);
            EXPECT_FALSE(AppendToFile(path, kGga + kRmc));
            // Shows that the append got as far as the replaced write and did not fail earlier, say
            // on opening the file.
            EXPECT_GE(ShortWrites::calls, 1);
        }
        EXPECT_EQ(kGga + kRmc, ReadFile(path));
        // When space returns the next append starts a line of its own.
        ASSERT_TRUE(AppendToFile(path, kGga));
        EXPECT_EQ(kGga + kRmc + kGga, ReadFile(path));
    }
}

TEST(AppendToFile, AFailedFirstAppendLeavesAnEmptyFile) {
    TempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    const std::string path = dir.Path() + "/nmea.log";
    ShortWrites::allow = 5;
    ShortWrites::calls = 0;
    {
        ScopedWriteFunction fault(&ShortWrites::Write);
        EXPECT_FALSE(AppendToFile(path, kGga));
    }
    EXPECT_EQ("", ReadFile(path));
}

namespace {

// A tmpfs of 64 KiB mounted for one test; unavailable without the right to
// mount (the test is then skipped).
class SmallFileSystem {
public:
    SmallFileSystem() {
        // Without a mount point nothing is mounted, and the error text stays empty.
        if (m_path.empty()) return;
        m_mounted = ::mount("tmpfs", m_path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0700") == 0;
        if (!m_mounted) m_error = std::strerror(errno);
    }
    ~SmallFileSystem() {
        // Runs before the members are destroyed, so the mount is gone before m_dir is. MNT_DETACH
        // unhooks it even while something still has a file open there.
        if (m_mounted) ::umount2(m_path.c_str(), MNT_DETACH);
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;
    bool Mounted() const { return m_mounted; }
    const std::string& Error() const { return m_error; }
    const std::string& Path() const { return m_path; }

private:
    TempDir m_dir{"zantrope-full"};  // the mount point
    // Must stay declared after m_dir, since members are initialised in the order of their
    // declaration.
    std::string m_path = m_dir.Path();
    bool m_mounted = false;
    std::string m_error;
};

// Fills the file system with a file of its own until no byte more fits.
void FillUp(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // A failed ASSERT returns from this function only; the calling test goes on.
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'F');
    // A short write still counts as progress; the loop ends once a write fails or takes nothing.
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    // The last bytes of a partly used page.
    while (::write(fd, block.data(), 1) > 0) {
    }
    ::close(fd);
}

}  // namespace

TEST(AppendToFile, AFullFileSystemLeavesOnlyWholeRecords) {
    SmallFileSystem fs;
    if (!fs.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << fs.Error();
    const std::string log = fs.Path() + "/nmea.log";
    const std::string filler = fs.Path() + "/filler";

    // A log whose last page is partly used, so that the next record only
    // partly fits in it.
    std::string expected;
    // The loop stops when another record would cross a 4096-byte boundary. With 144-byte records
    // that is after 28 of them: 4032 bytes, leaving 64 in the page. The filler cannot use those 64
    // bytes, as the page belongs to the log.
    while (expected.size() % 4096 + (kGga + kRmc).size() <= 4096) {
        ASSERT_TRUE(AppendToFile(log, kGga + kRmc));
        expected += kGga + kRmc;
    }
    FillUp(filler);
    // Repeated because each failure must restore the same length; a leftover from one attempt
    // would show in the comparison that follows it.
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(AppendToFile(log, kGga + kRmc));
        EXPECT_EQ(expected, ReadFile(log));
    }
    // Space returns: the next record follows the last whole one.
    ASSERT_EQ(0, std::remove(filler.c_str()));
    ASSERT_TRUE(AppendToFile(log, kGga + kRmc));
    expected += kGga + kRmc;
    EXPECT_EQ(expected, ReadFile(log));
}

TEST(AppendToFile, TheSmallFileSystemWritesShort) {
    // Shows that the file system used above does write short: the same
    // append through the bare system call leaves part of the record.
    SmallFileSystem fs;
    if (!fs.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << fs.Error();
    const std::string log = fs.Path() + "/nmea.log";
    const std::string record = kGga + kRmc;
    for (std::size_t size = 0; size % 4096 + record.size() <= 4096; size += record.size())
        ASSERT_TRUE(AppendToFile(log, record));
    FillUp(fs.Path() + "/filler");
    const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const ssize_t n = ::write(fd, record.data(), record.size());
    ::close(fd);
    // Some of the record but not the whole must get out: 64 of the 144 bytes fit in the log's last
    // page.
    EXPECT_GT(n, 0);
    EXPECT_LT(n, static_cast<ssize_t>(record.size()));
}
