/*
 * Finds where the whole records of a torn NMEA log or GPX track end, cuts the file there and, for
 * a track, writes the closing tags again. The functions that take bytes decide how much to keep,
 * and the file functions read the end of the file, ask them, and carry the answer out through
 * OpenFile. The bytes read may start far into the file, so offsets in that window are turned back
 * into offsets from the file's start before a cut. WritingList keeps on disk the paths that the
 * next start has to look at.
 */
#include "report/log_repair.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_sync.h"
#include "platform/file_write.h"
#include "platform/format.h"
#include "platform/module_path.h"
#include "report/gpx_track.h"

namespace {

bool EndsWith(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// One line of bytes from at: up to and including its '\n', or the rest when
// there is none.
std::string_view LineAt(std::string_view bytes, std::size_t at) {
    const std::size_t nl = bytes.find('\n', at);
    return bytes.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl + 1 - at);
}

// A line break at the end is not enough, because a page that never reached the disk can leave zero
// bytes in the middle of a line.
bool Whole(std::string_view line) { return !line.empty() && line.back() == '\n' && line.find('\0') == line.npos; }

bool TrackPointLine(std::string_view line) {
    return Whole(line) && line.substr(0, 7) == "<trkpt " && EndsWith(line, "</trkpt>\n");
}

// Reads size bytes of fd from offset; false on an error or a short file.
bool ReadAt(int fd, std::string& out, std::size_t size, off_t offset) {
    out.assign(size, '\0');
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, out.data() + done, size - done, offset + static_cast<off_t>(done));
        // An interrupted read is tried again. A read of 0 bytes means the file ended before size
        // bytes were read, which counts as a failure.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Goes on after a short write from offset + done. An empty text succeeds without writing, which
// the NMEA repair relies on when it only cuts.
bool WriteAt(int fd, std::string_view text, off_t offset) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::pwrite(fd, text.data() + done, text.size() - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// An open file and its length, for mending.
struct OpenFile {
    // O_NONBLOCK keeps the open from waiting on a pipe, and the check below then refuses what is
    // not a regular file. From there on fd is -1 for a file that cannot be used.
    explicit OpenFile(const std::string& path) : fd(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)) {
        struct stat st {};
        if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
            ::close(fd);
            fd = -1;
        }
        size = fd >= 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    }
    ~OpenFile() {
        if (fd >= 0) ::close(fd);
    }
    // A copy would close the same descriptor a second time.
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    // Cuts the file to keep bytes, writes text after them and flushes it.
    bool CutAndWrite(std::uint64_t keep, std::string_view text) {
        // The cut comes first, so no torn bytes can remain behind the new text, and the flush
        // comes last, so it covers both. A failing step skips the later ones but does not undo the
        // earlier ones.
        return ::ftruncate(fd, static_cast<off_t>(keep)) == 0 && WriteAt(fd, text, static_cast<off_t>(keep)) &&
               FlushFileData(fd) == 0;
    }
    int fd;
    std::uint64_t size;
};

// The start of the stretch the mending reads: the whole file when it is
// small, else the start of a line within the last kRepairWindow bytes.
// window receives the bytes from there on; false when they cannot be read
// or hold no line start.
bool ReadTail(const OpenFile& file, std::uint64_t* start, std::string* window) {
    *start = file.size > kRepairWindow ? file.size - kRepairWindow : 0;
    if (!ReadAt(file.fd, *window, static_cast<std::size_t>(file.size - *start), static_cast<off_t>(*start)))
        return false;
    if (*start == 0) return true;
    // The window may begin inside a line, so everything through the first line break is dropped
    // and start moves along with it. For a file of 5,000,000 bytes start is 805,696; with the
    // first line break at index 30 it becomes 805,727. A window that happens to begin at a line
    // start loses that line too, which merely leaves it unchecked and in the file.
    const std::size_t nl = window->find('\n');
    if (nl == std::string::npos) return false;
    window->erase(0, nl + 1);
    *start += nl + 1;
    return true;
}

}  // namespace

// Stops at the first line that fails, even if whole lines follow it, since the file is cut at one
// place. For "$A\r\n$B" the result is 4.
std::size_t WholeNmeaLinesPrefix(std::string_view bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::string_view line = LineAt(bytes, at);
        // The size test protects the index below it from a line that is a lone line feed.
        if (!Whole(line) || line.size() < 2 || line[line.size() - 2] != '\r') break;
        at += line.size();
    }
    return at;
}

// Walks the track line by line and moves good forward only past complete records, so a stop at any
// point leaves a place where the closing tags fit.
GpxMend MendGpxTrack(std::string_view bytes, std::size_t offset) {
    GpxMend mend;
    std::size_t at = 0;
    if (offset == 0) {
        // The head ends with the first segment's start tag.
        const std::size_t head = bytes.find("<trkseg>\n");
        // The start tag must be there, with no zero byte before it and the XML declaration at the
        // very start; otherwise no byte of the text is kept.
        if (head == std::string_view::npos || bytes.substr(0, head).find('\0') != std::string_view::npos ||
            bytes.substr(0, 5) != "<?xml") {
            mend.freshHead = true;
            return mend;
        }
        at = head + 9;
    }
    const std::string& tail = GpxTrackWriter::Tail();
    std::size_t good = at;  // after the last whole record
    while (at < bytes.size()) {
        const std::string_view line = LineAt(bytes, at);
        if (TrackPointLine(line)) {
            at += line.size();
            good = at;
            continue;
        }
        // This tag starts either the closing tags or a break between two segments. Only an exact
        // match of all remaining bytes with the tail makes the track whole.
        if (line == "</trkseg>\n") {
            if (bytes.substr(at) == tail) {
                mend.whole = true;
                return mend;
            }
            // The end tag and the next start tag are taken as one step of 10 + 9 bytes. If the cut
            // fell between them, the closing tags would end the same segment twice.
            if (LineAt(bytes, at + line.size()) == "<trkseg>\n") {
                at += line.size() + 9;
                good = at;
                continue;
            }
        }
        break;
    }
    // keep counts from the start of the file: with offset 1000 and good at 240 it is 1240.
    mend.keep = offset + good;
    return mend;
}

RepairResult RepairNmeaLogFile(const std::string& path) {
    RepairResult result;
    OpenFile file(path);
    if (file.fd < 0) {
        // A missing file is no failure; the result then stays unchanged and no message is made for
        // it.
        result.failed = errno != ENOENT;
        return result;
    }
    std::uint64_t start = 0;
    std::string window;
    if (!ReadTail(file, &start, &window)) {
        result.failed = true;
        return result;
    }
    // For a file of 500 bytes whose last whole line ends at 460, keep is 460 and cutBytes is 40.
    // An empty file gives 0 for both keep and size and is left alone.
    const std::uint64_t keep = start + WholeNmeaLinesPrefix(window);
    if (keep == file.size) return result;
    result.changed = true;
    result.cutBytes = file.size - keep;
    result.failed = !file.CutAndWrite(keep, {});
    return result;
}

RepairResult RepairGpxTrackFile(const std::string& path) {
    RepairResult result;
    OpenFile file(path);
    if (file.fd < 0) {
        result.failed = errno != ENOENT;
        return result;
    }
    if (file.size == 0) return result;  // the writer starts an empty file itself
    std::uint64_t start = 0;
    std::string window;
    bool read = ReadTail(file, &start, &window);
    GpxMend mend;
    if (read && start > 0) {
        // A long track: the head lies before the window; make sure it is whole.
        std::string head;
        // Only freshHead is used from this check, so it does not matter that the piece read may
        // end inside a line. A bad head makes the repair fail here and leaves the file as it is,
        // rather than cutting a long track to nothing.
        read = ReadAt(file.fd, head, static_cast<std::size_t>(std::min<std::uint64_t>(start, 4096)), 0);
        if (read && MendGpxTrack(head).freshHead) read = false;
    }
    if (!read) {
        result.failed = true;
        return result;
    }
    mend = MendGpxTrack(window, static_cast<std::size_t>(start));
    if (mend.whole) return result;
    result.changed = true;
    result.closedAgain = true;
    // Reached only when the window began at the file's start, since a nonzero offset skips the
    // head check.
    if (mend.freshHead) {
        result.cutBytes = file.size;
        result.failed = !file.CutAndWrite(0, GpxTrackWriter::Head(GpxTrackName(path), "") + GpxTrackWriter::Tail());
    } else {
        // This can be 0: a track that ends right after a whole point loses nothing and just gets
        // its closing tags.
        result.cutBytes = file.size - mend.keep;
        result.failed = !file.CutAndWrite(mend.keep, GpxTrackWriter::Tail());
    }
    return result;
}

RepairResult RepairListedFile(const std::string& path) {
    return EndsWith(path, ".gpx") ? RepairGpxTrackFile(path) : RepairNmeaLogFile(path);
}

// failed is tested first, because a repair that fails while writing has already set changed and,
// for a track, closedAgain.
std::string RepairLogLine(const std::string& path, const RepairResult& result) {
    if (result.failed) return Format("途中で途切れたファイルを修復できません: %s\r\n", path.c_str());
    if (result.closedAgain)
        return Format(
            "途中で途切れたGPXファイルを修復しました: %s（末尾の不完全な%lluバイトを削除し、閉じタグを補いました）\r\n",
            path.c_str(), static_cast<unsigned long long>(result.cutBytes));
    return Format("途中で途切れたNMEAファイルを修復しました: %s（末尾の不完全な%lluバイトを削除しました）\r\n",
                  path.c_str(), static_cast<unsigned long long>(result.cutBytes));
}

std::string WritingListPath(const std::string& posFilePath) { return SplitPath(posFilePath).folder + "~writing.txt"; }

std::vector<std::string> WritingList::Read() const {
    std::vector<std::string> paths;
    const int fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return paths;
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // Bounds the memory used for a damaged list: once more than 1 MiB is held, reading stops.
        // A read error ends the loop as well, and the paths read so far are still used.
        if (n <= 0 || text.size() > (1u << 20)) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size();
        // Only whole absolute paths count; a line the cut tore is no path.
        const std::string line = text.substr(at, nl - at);
        // The last test asks for a line break after the path, so "/a/x\n/a/y" yields only "/a/x".
        if (!line.empty() && line.front() == '/' && line.find('\0') == std::string::npos && nl < text.size())
            paths.push_back(line);
        at = nl + 1;
    }
    return paths;
}

// The list is read and rewritten as a whole; a path already on it costs no write. Add has to come
// before the first write to the file itself, or a cut in between leaves that file unlisted.
bool WritingList::Add(const std::string& path) {
    std::vector<std::string> paths = Read();
    if (std::find(paths.begin(), paths.end(), path) != paths.end()) return true;
    paths.push_back(path);
    return Write(paths);
}

// Removes the list file itself, and one that is already gone counts as cleared.
bool WritingList::Clear() {
    if (::unlink(m_path.c_str()) != 0 && errno != ENOENT) return false;
    return true;
}

bool WritingList::Write(const std::vector<std::string>& paths) {
    std::string text;
    for (const std::string& p : paths) text += p + "\n";
    if (!ReplaceFileAtomically(m_path, text, FileSync::Durable)) return false;
    // The rename itself is on the disk only once its folder is.
    const std::string folder = SplitPath(m_path).folder;
    // An empty folder part means the current directory, which open needs written as a dot.
    const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
    return true;
}
