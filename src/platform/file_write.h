// Writing files whole: the one place where the program's files are written,
// appended to and replaced, with one policy for all of them.
//
// Replacing a file (ReplaceFileAtomically):
// - The text goes to a new temporary file beside the file, "<name>.XXXXXX"
//   (six characters of [A-Za-z0-9]), which is then renamed over it, so that
//   a reader sees the old content or the new one, never a part. Nothing is
//   left behind when that fails.
// - Permissions: a new file gets read and write for everyone less the umask
//   (0666 & ~umask, as any program's new files); a replaced file keeps its
//   permission bits. The temporary file is made with them at once where the
//   umask would take none of them away (so a file replaced with every fix
//   costs no separate change of mode); the umask is read once, and again
//   after NoteUmaskChanged.
// - A symbolic link stays a link: the file it points to is replaced. A link
//   that points nowhere is replaced by the file.
// - Only regular files are replaced; a folder, FIFO or device in the file's
//   place makes the call fail and is left alone.
// - FileSync::Durable (settings, installed copies): the temporary file is
//   flushed to the disk (fsync) before the rename, so that after a crash the
//   file holds the old text or the new one, not nothing.
//   FileSync::Volatile (the position file and its script, rewritten with
//   every fix): no flush. A flush costs a journal commit per write (on an
//   ext4 disk 7-12 ms median, tails past 100 ms; see
//   zantrope_position_write_rate), ten times a second for the whole run,
//   and the next fix rewrites the file anyway. Nor is the new file renamed
//   over the old one: it is swapped with it (RENAME_EXCHANGE) and the old
//   one removed, because ext4 answers a rename over a file with an
//   immediate write of the new file to the disk. A file replaced within the
//   next seconds then never reaches the disk at all. After a crash such a
//   file may be empty; the next fix writes it again. Where the file system
//   cannot swap, the file is renamed.
// - When no temporary file can be made beside the file (a folder the user
//   may not write to, holding a file they may), the existing file is
//   rewritten in place and cut to the new length instead.
//
// Appending (AppendToFile): see below; appends are not flushed either (a
// crash loses at most the newest records, never older ones).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <sys/types.h>

// The write(2) that all file output uses, replaceable so tests can make
// writes fail or come up short. Returns the one in use before.
using FileWriteFunction = ssize_t (*)(int fd, const void* data, std::size_t size);
FileWriteFunction SetFileWriteFunction(FileWriteFunction write);

// Tells file writing that the process's umask was changed (the program
// never changes it; tests do).
void NoteUmaskChanged();

// Writes all bytes to fd, resuming after partial writes and interruptions.
// False when a write fails or writes nothing.
bool WriteAll(int fd, std::string_view bytes);

// Appends bytes to a file, creating it (0666 less the umask) when it is
// missing and never truncating it; no newline translation. The bytes go out
// in one write where the system allows, so lines of one call are not
// interleaved with another writer's. False when the file cannot be opened or
// the bytes cannot all be written. A failed append (a full disk, a quota, an
// I/O error) leaves the file as long as it was before the call: a short
// write is cut off again, so the file only ever holds whole appends and the
// next one starts where this one would have. On failure *error (when given)
// receives the system's error number.
bool AppendToFile(const std::string& path, std::string_view bytes, int* error = nullptr);

// Creates an empty file (0666 less the umask) only where nothing is at path
// yet, not even a symbolic link: of two callers at the same moment only one
// succeeds. 0 when the file was made, else the system's error number
// (EEXIST when something is there).
int CreateNewFile(const std::string& path);

enum class FileSync { Durable, Volatile };

// Replaces the file at path with text, by the policy above. False when that
// fails; the file is then as it was.
bool ReplaceFileAtomically(const std::string& path, std::string_view text, FileSync sync = FileSync::Durable);
