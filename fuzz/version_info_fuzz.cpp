// libFuzzer target for the version block reader. The first byte chooses what
// the rest is:
//   even: a version block in memory, checked and then queried as the
//         program queries it for the window's title;
//   odd:  an executable file, whose version section is found, copied out and
//         read from memory.
// How much is done with it follows from a hash of the whole input, so that
// the share holds whatever bytes the corpus favours:
//   one input in eight: all version strings are read, as the program reads
//         them for its title; a file is then also written to an in-memory
//         file and read through its path, and the answers by path must be
//         those from memory;
//   the others: only the search of one field (chosen by the hash) is run.
//         The search tries 540 language and code page tables for each string
//         it does not find at once, so reading all twelve (twice with the
//         path) on every input spent nearly all of the run there, far more
//         than opening the file.
// Besides crashes and sanitizer findings it checks that a block said to be
// valid is valid again without what follows it, that every answer points
// inside the block (a string with its NUL, a translation array of whole
// entries), and that every version string is NUL-terminated within its field.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_checks.h"
#include "platform/version_info.h"
#include "platform/version_strings.h"

namespace {

using fuzz::Check;

std::uint32_t Le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Whether [p, p + n) lies inside [begin, begin + size).
bool Inside(const void* p, std::size_t n, const unsigned char* begin, std::size_t size) {
    const auto* q = static_cast<const unsigned char*>(p);
    return q >= begin && q <= begin + size && n <= static_cast<std::size_t>(begin + size - q);
}

void CheckStrings(const FileVersionStrings& strings) {
    for (const auto& field : strings.fields) {
        const void* nul = std::memchr(field, 0, sizeof field);
        Check(nul != nullptr);
        Check(static_cast<std::size_t>(static_cast<const char*>(nul) - field) <= kVersionFieldMaxBytes);
    }
    (void)FormatVersionTitle(strings);
}

// What the first byte asks for besides the bytes themselves.
struct Mode {
    bool allStrings = false;   // read every version string, not one field's
    unsigned field = 0;        // the field searched otherwise
    bool throughPath = false;  // a file is also read through its path
};

// The search of one field under the block's own translation: the same
// promises as for every field read at once.
void SearchOneField(const std::vector<unsigned char>& block, unsigned field) {
    VersionTranslation translation;
    void* buffer = nullptr;
    unsigned len = 0;
    if (VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", &buffer, &len)) {
        std::uint32_t first = 0;
        std::memcpy(&first, buffer, sizeof first);
        translation = {static_cast<std::uint16_t>(first & 0xFFFFu), static_cast<std::uint16_t>(first >> 16)};
    }
    char out[kVersionFieldBytes];
    std::memset(out, 'x', sizeof out);
    const BOOL found = QueryVersionString(block.data(), kVersionFieldNames[field], translation, out);
    // Terminated within the field (cut to 511 bytes at most); all zero when
    // nothing was found.
    Check(std::memchr(out, 0, sizeof out) != nullptr);
    if (!found) {
        for (char c : out) Check(c == '\0');
    }
}

// Queries a valid block the way the program does, and checks every answer;
// returns the version strings read from it when all are asked for.
FileVersionStrings QueryBlock(const std::vector<unsigned char>& block, const Mode& mode) {
    const std::size_t total = Le32(block.data() + 4);
    void* buffer = nullptr;
    unsigned len = 0;
    std::vector<std::string> keys = {"041103a4", "040904b0", "00000000"};
    if (VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", &buffer, &len)) {
        Check(len > 0 && len % 4 == 0 && Inside(buffer, len, block.data(), total));
        std::uint32_t first = 0;
        std::memcpy(&first, buffer, sizeof first);
        char key[16];
        std::snprintf(key, sizeof key, "%04x%04x", first & 0xFFFFu, first >> 16);
        keys.insert(keys.begin(), key);
    } else {
        Check(buffer == nullptr && len == 0);
    }
    for (const std::string& key : keys) {
        for (const char* name : kVersionFieldNames) {
            const std::string path = "\\StringFileInfo\\" + key + "\\" + name;
            if (!VerQueryValueA(block.data(), path.c_str(), &buffer, &len)) continue;
            Check(len >= 1 && Inside(buffer, len, block.data(), total));
            const char* text = static_cast<const char*>(buffer);
            Check(text[len - 1] == '\0' && std::strlen(text) == len - 1);
        }
    }
    FileVersionStrings strings;
    if (!mode.allStrings) {
        SearchOneField(block, mode.field);
        return strings;
    }
    ReadVersionStringsFromBlock(block.data(), strings);
    CheckStrings(strings);
    return strings;
}

void FuzzBlock(const unsigned char* data, std::size_t size, const Mode& mode) {
    if (!VersionBlockIsValid(data, size)) return;
    const std::size_t total = Le32(data + 4);
    Check(total <= size);
    // Whatever follows the block is not part of it.
    std::vector<unsigned char> block(data, data + total);
    Check(VersionBlockIsValid(block.data(), block.size()));
    QueryBlock(block, mode);
}

void FuzzFile(const unsigned char* data, std::size_t size, const Mode& mode) {
    std::vector<unsigned char> block;
    FileVersionStrings fromMemory;
    if (ReadVersionBlock(data, size, &block)) {
        // A valid block of exactly its own length.
        Check(VersionBlockIsValid(block.data(), block.size()));
        Check(block.size() >= 8 && Le32(block.data() + 4) == block.size());
        fromMemory = QueryBlock(block, mode);
    } else {
        Check(block.empty());
    }
    if (!mode.throughPath) return;

    const int fd = ::memfd_create("version", MFD_CLOEXEC);
    Check(fd >= 0);
    Check(::write(fd, data, size) == static_cast<ssize_t>(size));
    const std::string path = "/proc/self/fd/" + std::to_string(fd);

    DWORD handle = 1;
    const DWORD blockSize = GetFileVersionInfoSizeA(path.c_str(), &handle);
    Check(handle == 0);
    Check(blockSize == block.size());
    if (blockSize > 0) {
        std::vector<unsigned char> copy(blockSize);
        // One byte short is refused; the full size gives the block read from
        // memory.
        Check(!GetFileVersionInfoA(path.c_str(), 0, blockSize - 1, copy.data()));
        Check(GetFileVersionInfoA(path.c_str(), 0, blockSize, copy.data()));
        Check(copy == block);
    }
    FileVersionStrings strings;
    ReadFileVersionStrings(path, strings);
    CheckStrings(strings);
    // The same strings as from memory; none without a block.
    Check(std::memcmp(strings.fields, fromMemory.fields, sizeof strings.fields) == 0);
    if (blockSize == 0) {
        for (const auto& field : strings.fields) Check(field[0] == '\0');
    }
    ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // FNV-1a over the whole input.
    std::uint32_t hash = 2166136261u;
    for (std::size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 16777619u;
    Mode mode;
    mode.allStrings = (hash & 7u) == 0;
    mode.field = (hash >> 3) % kVersionFieldCount;
    if (data[0] % 2 == 0) {
        FuzzBlock(data + 1, size - 1, mode);
    } else {
        mode.throughPath = mode.allStrings;
        FuzzFile(data + 1, size - 1, mode);
    }
    return 0;
}
