#include "platform/file_write.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace {

ssize_t SystemWrite(int fd, const void* data, std::size_t size) { return ::write(fd, data, size); }

std::atomic<FileWriteFunction> g_write{&SystemWrite};

// The process's umask as far as it is known: read once from the kernel's
// status of the process (Linux 4.7 and later) and again after
// NoteUmaskChanged; -1 while unknown.
constexpr int kUmaskUnknown = -1;
constexpr int kUmaskUnread = -2;
std::atomic<int> g_umask{kUmaskUnread};

int ReadUmask() {
    std::FILE* status = std::fopen("/proc/self/status", "re");
    if (!status) return kUmaskUnknown;
    int mask = kUmaskUnknown;
    char line[256];
    while (std::fgets(line, sizeof line, status)) {
        unsigned value = 0;
        if (std::sscanf(line, "Umask: %o", &value) == 1) {
            mask = static_cast<int>(value & 0777);
            break;
        }
    }
    std::fclose(status);
    return mask;
}

int CurrentUmask() {
    int mask = g_umask.load(std::memory_order_relaxed);
    if (mask == kUmaskUnread) {
        mask = ReadUmask();
        g_umask.store(mask, std::memory_order_relaxed);
    }
    return mask;
}

// Whether a new file made with mode gets exactly mode: no bit of it is
// taken away by the umask.
bool UmaskKeeps(mode_t mode) {
    const int mask = CurrentUmask();
    return mask >= 0 && (mode & static_cast<mode_t>(mask)) == 0;
}

// The file a replacement writes: the file a symbolic link points to, else
// the path itself (also for a link that points nowhere); with what stat says
// of it (exists false when there is nothing there yet).
struct Target {
    std::string path;
    bool exists = false;
    struct stat st {};
};

Target ReplacementTarget(const std::string& path) {
    Target target{path};
    if (::lstat(path.c_str(), &target.st) != 0) return target;
    if (S_ISLNK(target.st.st_mode)) {
        if (char* real = ::realpath(path.c_str(), nullptr)) {
            target.path = real;
            std::free(real);
        }
        target.exists = ::stat(target.path.c_str(), &target.st) == 0;
        return target;
    }
    target.exists = true;
    return target;
}

// Puts temp in target's place. A file rewritten with every fix is swapped in
// (RENAME_EXCHANGE) and the old one removed: a plain rename over an existing
// file makes ext4 start writing the new file to the disk at once (its guard
// for programs that replace files without fsync), which costs a disk write
// and a wait per fix for data the next fix replaces. A reader sees the same
// as with a rename: the old file or the new one. Where the swap fails (a
// file system that cannot swap, a file gone meanwhile), it is renamed.
bool PutInPlace(const std::string& temp, const Target& target, FileSync sync) {
    if (sync == FileSync::Volatile && target.exists) {
        if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.path.c_str(), RENAME_EXCHANGE) == 0) {
            ::unlink(temp.c_str());  // now the old file
            return true;
        }
    }
    return ::rename(temp.c_str(), target.path.c_str()) == 0;
}

// A new temporary file "<target>.XXXXXX" with the given mode (less the
// umask); -1 with errno when none can be made.
int CreateTempBeside(const std::string& target, mode_t mode, std::string* temp) {
    static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::minstd_rand random{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kChars - 2);
    for (int attempt = 0; attempt < 100; ++attempt) {
        *temp = target + '.';
        for (int i = 0; i < 6; ++i) *temp += kChars[pick(random)];
        const int fd = ::open(temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

// The fallback when no file can be created beside target: overwrite it and
// cut it to the new length. A crash in between can leave it half written,
// which the folder leaves no way to avoid.
bool RewriteInPlace(const std::string& target, std::string_view text, FileSync sync) {
    const int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (ok) ok = WriteAll(fd, text);
    if (ok) ok = ::ftruncate(fd, static_cast<off_t>(text.size())) == 0;
    if (ok && sync == FileSync::Durable) ok = ::fsync(fd) == 0;
    if (::close(fd) != 0) ok = false;
    return ok;
}

}  // namespace

FileWriteFunction SetFileWriteFunction(FileWriteFunction write) {
    return g_write.exchange(write ? write : &SystemWrite);
}

void NoteUmaskChanged() { g_umask.store(kUmaskUnread, std::memory_order_relaxed); }

namespace {

// WriteAll, telling how many bytes went out before a failure.
bool WriteAllCounted(int fd, std::string_view bytes, std::size_t* done) {
    const FileWriteFunction write = g_write.load(std::memory_order_relaxed);
    *done = 0;
    while (!bytes.empty()) {
        const ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
        *done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

bool WriteAll(int fd, std::string_view bytes) {
    std::size_t done = 0;
    return WriteAllCounted(fd, bytes, &done);
}

bool AppendToFile(const std::string& path, std::string_view bytes, int* error) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (error) *error = errno;
        return false;
    }
    errno = 0;
    std::size_t done = 0;
    const bool written = WriteAllCounted(fd, bytes, &done);
    // A write that wrote nothing leaves errno 0: the disk is full.
    const int writeError = written ? 0 : (errno != 0 ? errno : ENOSPC);
    if (!written && done > 0) {
        // A write that stopped part way (no space left after some bytes
        // went out) would otherwise leave half a record, and the next append
        // would be glued onto it: the bytes that went out are cut off again.
        // Every write went to the end (O_APPEND), so they are the file's last.
        struct stat st {};
        if (::fstat(fd, &st) == 0 && st.st_size >= static_cast<off_t>(done))
            (void)::ftruncate(fd, st.st_size - static_cast<off_t>(done));
    }
    const bool closed = ::close(fd) == 0;
    const int closeError = closed ? 0 : errno;
    // A close that fails reports a write the system could not complete
    // (on network file systems the error may only show here): the bytes
    // may be partly in the file, so it is cut back as well.
    if (written && !closed) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && st.st_size >= static_cast<off_t>(bytes.size()))
            (void)::truncate(path.c_str(), st.st_size - static_cast<off_t>(bytes.size()));
    }
    if (error) *error = written ? closeError : writeError;
    return written && closed;
}

int CreateNewFile(const std::string& path) {
    // O_EXCL makes the test and the creation one step, and refuses a link
    // in the file's place instead of following it.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return errno;
    return ::close(fd) == 0 ? 0 : errno;
}

bool ReplaceFileAtomically(const std::string& path, std::string_view text, FileSync sync) {
    if (path.empty()) return false;
    const Target target = ReplacementTarget(path);
    if (target.exists && !S_ISREG(target.st.st_mode)) return false;

    // A new file gets the usual 0666 less the umask from the system. An
    // existing file's permission bits are given to the temporary file when
    // it is made, where the umask keeps them all (as it does for a file this
    // program made itself); otherwise they are set after it is made, and
    // until then the temporary file is the owner's alone.
    const mode_t keep = target.st.st_mode & 07777;
    const bool setMode = target.exists && (keep > 0777 || !UmaskKeeps(keep));
    std::string temp;
    const int fd = CreateTempBeside(target.path, !target.exists ? 0666 : setMode ? 0600 : keep, &temp);
    if (fd < 0) return target.exists && RewriteInPlace(target.path, text, sync);

    bool ok = WriteAll(fd, text);
    if (ok && setMode) ok = ::fchmod(fd, keep) == 0;
    if (ok && sync == FileSync::Durable) ok = ::fsync(fd) == 0;
    if (::close(fd) != 0) ok = false;
    if (ok) ok = PutInPlace(temp, target, sync);
    if (!ok) ::unlink(temp.c_str());
    return ok;
}
