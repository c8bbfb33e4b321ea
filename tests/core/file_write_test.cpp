// The one policy by which the program writes, appends to and replaces its
// files (settings, installed copies, NMEA log, position file).
#include "platform/file_write.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "report/file_output.h"
#include "report/stale_temp_files.h"
#include "support/scoped_file_write.h"
#include "support/temp_dir.h"

namespace {

// Reads in binary so that \r\n arrives unchanged. A file that cannot be opened reads as an empty
// string, so a missing file fails a comparison with expected text instead of stopping the test.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The test's folder, with its names listed in order.
class Folder {
public:
    std::string operator/(const std::string& name) const { return m_dir.File(name); }
    // directory_iterator gives names in no fixed order, hence the sort; in byte order "~pos.txt"
    // follows the lower-case names. Links and FIFOs are listed too, and a temporary file left
    // behind shows up as one name too many.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(m_dir.Path()))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    TempDir m_dir{"zantrope-write"};
};

// Sets the umask for one scope and puts the old one back at its end. The umask belongs to the
// whole process, so without the restore it would reach into later tests. NoteUmaskChanged runs
// after each change, when the new value is already in force.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : m_previous(::umask(mask)) { NoteUmaskChanged(); }
    ~ScopedUmask() {
        ::umask(m_previous);
        NoteUmaskChanged();
    }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t m_previous;
};

// Follows symbolic links, so a link gives its target's mode. A failed stat returns 07777, which no
// test here expects, so it fails the comparison.
mode_t ModeOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 07777;
    return st.st_mode & 07777;
}

// Every way the program makes a new file gives it 0666 less the umask.
TEST(FileWritePolicy, NewFilesGetReadAndWriteForEveryoneLessTheUmask) {
    for (const mode_t mask : {mode_t{002}, mode_t{022}, mode_t{077}}) {
        Folder dir;
        ScopedUmask umask(mask);
        ASSERT_TRUE(ReplaceFileAtomically(dir / "settings.ini", "[A]\r\n", FileSync::Durable));
        ASSERT_TRUE(ReplaceFileAtomically(dir / "script.js", "x", FileSync::Volatile));
        ASSERT_TRUE(AppendToFile(dir / "log.nmea", "$GP\r\n"));
        ASSERT_TRUE(WritePositionFile(dir / "~pos.txt", 35.0, 139.0));
        for (const char* name : {"settings.ini", "script.js", "log.nmea", "~pos.txt"}) {
            // 0666 less the mask: 002 leaves 0664, 022 leaves 0644 and 077 leaves 0600.
            EXPECT_EQ(0666u & ~mask, ModeOf(dir / name)) << name << " under umask 0" << std::oct << mask;
        }
    }
}

// Whether or not the umask would take bits of the mode away.
TEST(FileWritePolicy, AReplacedFileKeepsItsMode) {
    for (const mode_t mask : {mode_t{022}, mode_t{077}, mode_t{0}})
        for (const mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0604}, mode_t{0666}, mode_t{0444}}) {
            for (const FileSync sync : {FileSync::Durable, FileSync::Volatile}) {
                Folder dir;
                ScopedUmask umask(mask);
                const std::string path = dir / "file";
                std::ofstream(path) << "old and longer text";
                // chmod sets the exact mode whatever the umask, while ofstream's own creation is
                // subject to it. A new file under 077 would get 0600, so keeping 0666 there takes
                // more than creating a replacement.
                ASSERT_EQ(0, ::chmod(path.c_str(), mode));
                ASSERT_TRUE(ReplaceFileAtomically(path, "new", sync));
                EXPECT_EQ("new", ReadFile(path));
                EXPECT_EQ(mode, ModeOf(path)) << std::oct << mode << " under umask 0" << mask;
                EXPECT_EQ(std::vector<std::string>{"file"}, dir.Names());
            }
        }
}

// The target lives in another folder, so the test can tell where temporary files and the new text
// go. The relative link is resolved from the link's own folder, which relies on both test folders
// sharing one parent.
TEST(FileWritePolicy, ASymbolicLinkStaysAndItsTargetIsReplaced) {
    Folder dir;
    Folder elsewhere;
    const std::string target = elsewhere / "real.txt";
    std::ofstream(target) << "old";
    ASSERT_EQ(0, ::chmod(target.c_str(), 0640));
    const struct {
        std::string link, pointsTo;
    } links[] = {
        {dir / "absolute", target},
        {dir / "relative", "../" + std::filesystem::path(target).parent_path().filename().string() + "/real.txt"}};
    int n = 0;
    for (const auto& l : links) {
        ASSERT_EQ(0, ::symlink(l.pointsTo.c_str(), l.link.c_str())) << l.link;
        // The text changes each round, "text 1" then "text 2", so the second link cannot pass on
        // what the first one wrote.
        const std::string text = "text " + std::to_string(++n);
        ASSERT_TRUE(ReplaceFileAtomically(l.link, text)) << l.link;
        struct stat st {};
        // lstat looks at the link itself; stat would follow it and report a regular file even with
        // the link still there.
        ASSERT_EQ(0, ::lstat(l.link.c_str(), &st));
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << l.link;
        EXPECT_EQ(text, ReadFile(target));
        EXPECT_EQ(0640u, ModeOf(target));
    }
    // The position file through a link, as a web server's folder may hold it.
    const std::string pos = dir / "~pos.txt";
    ASSERT_EQ(0, ::symlink(target.c_str(), pos.c_str()));
    ASSERT_TRUE(WritePositionFile(pos, 1.5, 2.5));
    struct stat st {};
    ASSERT_EQ(0, ::lstat(pos.c_str(), &st));
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ("1.500000, 2.500000\r\n", ReadFile(target));
    EXPECT_EQ((std::vector<std::string>{"absolute", "relative", "~pos.txt"}), dir.Names());
    EXPECT_EQ(std::vector<std::string>{"real.txt"}, elsewhere.Names());
}

TEST(FileWritePolicy, ALinkToNothingIsReplacedByTheFile) {
    Folder dir;
    const std::string link = dir / "dangling";
    // The folder "missing" does not exist either, so there is no target to replace and the link
    // itself gives way.
    ASSERT_EQ(0, ::symlink("missing/nowhere.txt", link.c_str()));
    ASSERT_TRUE(ReplaceFileAtomically(link, "here"));
    struct stat st {};
    ASSERT_EQ(0, ::lstat(link.c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ("here", ReadFile(link));
}

TEST(FileWritePolicy, OnlyRegularFilesAreReplaced) {
    Folder dir;
    const std::string folder = dir / "folder";
    ASSERT_EQ(0, ::mkdir(folder.c_str(), 0755));
    EXPECT_FALSE(ReplaceFileAtomically(folder, "x"));
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    // Opening a FIFO for writing normally waits until a reader appears, and none does here, so the
    // refusal has to come before such an open.
    EXPECT_FALSE(ReplaceFileAtomically(fifo, "x"));
    struct stat st {};
    ASSERT_EQ(0, ::lstat(fifo.c_str(), &st));
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_FALSE(ReplaceFileAtomically(dir / "missing/file", "x"));
    EXPECT_FALSE(ReplaceFileAtomically("", "x"));
    EXPECT_EQ((std::vector<std::string>{"fifo", "folder"}), dir.Names());
}

// Writes through the seam: failing ones, short ones, and where they go.
struct Writes {
    static inline std::atomic<int> mode{0};  // 0 fail, 1 one byte at a time, 2 write nothing
    static inline std::string lastPath;
    // Has the signature of the system's write, and the current mode decides its result. The path
    // is looked up while the descriptor is open, because the temporary file loses that name once
    // it takes the place of the real one.
    static ssize_t Write(int fd, const void* data, std::size_t size) {
        lastPath = PathOfFd(fd);
        if (mode == 0) {
            errno = ENOSPC;
            return -1;
        }
        if (mode == 2) return 0;
        // Passes on at most one byte, and zero when asked for zero. The 23 bytes of "35.500000,
        // 139.250000\r\n" thus need at least 23 calls, each resuming where the last one stopped.
        return ::write(fd, data, size < 1 ? size : 1);
    }
};

// A write that fails, or one that writes nothing (which the system reports
// as 0 bytes written, not as an error), fails the replacement and the append.
TEST(FileWritePolicy, AFailedWriteLeavesTheOldFileAndNoTemporary) {
    for (const int mode : {0, 2})
        for (const FileSync sync : {FileSync::Durable, FileSync::Volatile}) {
            SCOPED_TRACE(mode);
            Folder dir;
            const std::string path = dir / "~pos.txt";
            const std::string log = dir / "nmea.log";
            std::ofstream(path) << "1.000000, 2.000000\r\n";
            std::ofstream(log) << "$GP\r\n";
            {
                // The inner block ends the seam before the files are read back and listed.
                ScopedWriteFunction seam(&Writes::Write);
                Writes::mode = mode;
                EXPECT_FALSE(ReplaceFileAtomically(path, "3.000000, 4.000000\r\n", sync));
                EXPECT_FALSE(WritePositionFile(path, 3.0, 4.0));
                EXPECT_FALSE(AppendToFile(log, "$GPGGA\r\n"));
            }
            EXPECT_EQ("1.000000, 2.000000\r\n", ReadFile(path));
            EXPECT_EQ("$GP\r\n", ReadFile(log));
            EXPECT_EQ((std::vector<std::string>{"nmea.log", "~pos.txt"}), dir.Names());
        }
}

TEST(FileWritePolicy, ShortWritesAreResumedIntoATemporaryTheCleanupKnows) {
    Folder dir;
    const std::string path = dir / "~pos.txt";
    {
        ScopedWriteFunction seam(&Writes::Write);
        Writes::mode = 1;
        ASSERT_TRUE(WritePositionFile(path, 35.5, 139.25));
    }
    EXPECT_EQ("35.500000, 139.250000\r\n", ReadFile(path));
    // The temporary file was "<name>.XXXXXX" beside the file: the pattern
    // that the stale temporary files' cleanup removes after a crash.
    const std::filesystem::path written(Writes::lastPath);
    EXPECT_EQ(std::filesystem::path(path).parent_path(), written.parent_path());
    EXPECT_TRUE(IsPositionTempName(written.filename().string(), "~pos.txt")) << Writes::lastPath;
    EXPECT_EQ(std::vector<std::string>{"~pos.txt"}, dir.Names());
}

}  // namespace
