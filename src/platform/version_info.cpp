/*
 * Reads a version block out of a named section of a 64-bit ELF file and looks up values in it.
 * ElfFile finds the section, in a file on disk or in memory, and LoadBlock accepts its bytes only
 * after WalkTables has gone through the whole block. GetFileVersionInfoSizeA and
 * GetFileVersionInfoA each load the file afresh; the caller uses the first to size the buffer that
 * the second fills. VerQueryValueA then answers from that buffer with pointers into it, so the
 * buffer must outlive the results.
 */
#include "platform/version_info.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/text.h"

namespace {

// ---------------------------------------------------------------- the block

std::uint16_t Le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

// Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would not fit
// when shifted by 24.
std::uint32_t Le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

bool IsHexDigit(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A bounds-checked walk over a block of known size.
class BlockReader {
public:
    // The data is borrowed, not copied. Every method keeps m_pos at or below m_size, so m_size -
    // m_pos is always the number of bytes left and cannot wrap.
    BlockReader(const unsigned char* data, std::size_t size) : m_data(data), m_size(size) {}

    std::size_t Position() const { return m_pos; }
    bool Skip(std::size_t n) {
        // Comparing with the bytes left, instead of adding n to the position, avoids an overflow
        // for a large n.
        if (n > m_size - m_pos) return false;
        m_pos += n;
        return true;
    }
    bool ReadU16(std::uint16_t* value) {
        if (m_size - m_pos < 2) return false;
        *value = Le16(m_data + m_pos);
        m_pos += 2;
        return true;
    }
    // A NUL-terminated text; the view excludes the NUL.
    bool ReadText(std::string_view* text) {
        // The search is limited to the rest of the block, so a text without its NUL fails and the
        // position stays where it was.
        const void* nul = std::memchr(m_data + m_pos, 0, m_size - m_pos);
        if (!nul) return false;
        const std::size_t length = static_cast<std::size_t>(static_cast<const unsigned char*>(nul) - (m_data + m_pos));
        *text = std::string_view(reinterpret_cast<const char*>(m_data + m_pos), length);
        m_pos += length + 1;
        return true;
    }

private:
    const unsigned char* m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
};

// The fields that follow the magic, all little-endian: the length of the whole block at byte 4,
// the number of translations at 8 and the number of string tables at 10.
struct BlockHeader {
    std::uint32_t total = 0;
    std::uint16_t translations = 0;
    std::uint16_t tables = 0;
};

// The size is tested before any byte is looked at. The block may be shorter than the bytes
// available, as when a section has padding at its end, but never longer.
bool ReadHeader(const unsigned char* data, std::size_t available, BlockHeader* header) {
    if (available < kVersionBlockHeaderSize) return false;
    if (std::memcmp(data, kVersionBlockMagic, sizeof kVersionBlockMagic) != 0) return false;
    header->total = Le32(data + 4);
    header->translations = Le16(data + 8);
    header->tables = Le16(data + 10);
    return header->total >= kVersionBlockHeaderSize && header->total <= available;
}

// Walks every table and string of a block, bounds-checked. The visitor's
// Table(index, key) and String(name, value) return true to stop the walk.
// False when the block is malformed (up to where the walk stopped).
struct NullVisitor {
    // Never stops the walk, so WalkTables goes through every table and string and its result
    // covers the whole block.
    bool Table(unsigned, std::string_view) { return false; }
    bool String(std::string_view, std::string_view) { return false; }
};

// A table is its key, a 16-bit count and that many pairs of NUL-terminated name and value. True
// means only that nothing malformed was met before the walk ended; whether something was found is
// for the visitor to record.
template <class Visitor>
bool WalkTables(const unsigned char* data, std::size_t available, Visitor& visitor) {
    BlockHeader header;
    if (!ReadHeader(data, available, &header)) return false;
    // The reader is bounded by the block's own length, not by the bytes available, so padding is
    // never read as tables.
    BlockReader reader(data, header.total);
    // The translations, four bytes each, lie between the header and the first table.
    if (!reader.Skip(kVersionBlockHeaderSize) || !reader.Skip(std::size_t{4} * header.translations)) return false;
    for (unsigned t = 0; t < header.tables; ++t) {
        std::string_view key;
        if (!reader.ReadText(&key) || key.size() != kVersionTableKeyLength) return false;
        for (char c : key) {
            if (!IsHexDigit(static_cast<unsigned char>(c))) return false;
        }
        std::uint16_t count = 0;
        if (!reader.ReadU16(&count)) return false;
        if (visitor.Table(t, key)) return true;
        for (unsigned i = 0; i < count; ++i) {
            std::string_view name, value;
            // A value may be empty, a name may not.
            if (!reader.ReadText(&name) || name.empty() || !reader.ReadText(&value)) return false;
            if (visitor.String(name, value)) return true;
        }
    }
    return true;
}

// Finds name in the first table filed under key; a later table with the same
// key is not searched.
struct StringFinder {
    // The key and name are views of the caller's text, and value becomes a view into the block
    // itself; nothing is copied.
    std::string_view key;
    std::string_view name;
    bool inTable = false;
    bool found = false;
    std::string_view value;

    bool Table(unsigned, std::string_view tableKey) {
        // Only reached when the next table begins without the name having been found, so found
        // stays false although the walk succeeds.
        if (inTable) return true;  // the matching table has ended
        inTable = EqualsIgnoreAsciiCase(tableKey, key);
        return false;
    }
    bool String(std::string_view n, std::string_view v) {
        // Strings of tables before the matching one are passed over without comparing their names.
        if (!inTable || !EqualsIgnoreAsciiCase(n, name)) return false;
        found = true;
        value = v;
        return true;
    }
};

// ---------------------------------------------------------------- ELF files

// An ELF file read through a descriptor, or one held in memory: both go
// through the same reading of headers and sections.
class ElfFile {
public:
    // The bytes are borrowed and must stay valid as long as this object reads from them. A null
    // pointer leaves m_ok false, and ReadSection then fails.
    ElfFile(const void* bytes, std::size_t size)
        : m_bytes(static_cast<const unsigned char*>(bytes)), m_ok(bytes != nullptr), m_size(size) {}
    explicit ElfFile(const char* path) {
        if (!path) return;
        // O_NONBLOCK: a FIFO given as path must not hang the caller.
        m_fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (m_fd < 0) return;
        struct stat st {};
        // Only a regular file has a size that the bounds checks can rely on. On failure the
        // descriptor stays in m_fd and the destructor closes it.
        if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return;
        m_size = static_cast<std::uint64_t>(st.st_size);
        m_ok = true;
    }
    ~ElfFile() {
        if (m_fd >= 0) ::close(m_fd);
    }
    ElfFile(const ElfFile&) = delete;
    ElfFile& operator=(const ElfFile&) = delete;

    // The bytes of the first section with this name, or false.
    bool ReadSection(std::string_view name, std::size_t maxSize, std::vector<unsigned char>* out) {
        if (!m_ok) return false;
        // 64 bytes is the size of the ELF64 file header, so a shorter file fails at this read.
        unsigned char ident[64];
        if (!ReadAt(0, ident, sizeof ident)) return false;
        if (ident[0] != 0x7F || ident[1] != 'E' || ident[2] != 'L' || ident[3] != 'F') return false;
        if (ident[4] != 2 /* ELFCLASS64 */ || ident[6] != 1 /* EV_CURRENT */) return false;
        // The byte order must be known before U16, U32 or U64 is used on any later field.
        if (ident[5] == 1) {
            m_bigEndian = false;
        } else if (ident[5] == 2) {
            m_bigEndian = true;
        } else {
            return false;
        }
        // From the file header come the offset of the section table, the size of one entry, the
        // number of entries and the index of the section that holds the names.
        const std::uint64_t shoff = U64(ident + 40);
        const std::uint16_t shentsize = U16(ident + 58);
        std::uint64_t shnum = U16(ident + 60);
        std::uint64_t shstrndx = U16(ident + 62);
        // An offset of 0 means that there is no section table. The lower limit on the entry size
        // also keeps the divisions by shentsize below away from zero.
        if (shoff == 0 || shentsize < kSectionHeaderSize) return false;

        // Extended numbering: the real counts live in section header 0.
        if (shnum == 0 || shstrndx == 0xFFFF) {
            Section first;
            if (!ReadSectionHeader(shoff, shentsize, 0, &first)) return false;
            if (shnum == 0) shnum = first.size;
            if (shstrndx == 0xFFFF) shstrndx = first.link;
        }
        // Dividing the bytes left avoids the overflow that shnum * shentsize could have: with 640
        // bytes after shoff and entries of 64, at most 10 sections are accepted.
        if (shoff > m_size || shnum > (m_size - shoff) / shentsize) return false;
        // Index 0 is the reserved null section, so it cannot hold the names.
        if (shstrndx == 0 || shstrndx >= shnum) return false;

        Section strtab;
        std::vector<unsigned char> names;
        if (!ReadSectionHeader(shoff, shentsize, shstrndx, &strtab) ||
            !ReadContents(strtab, kMaxNameTableSize, &names)) {
            return false;
        }
        // Starts at 1 to pass over the null section.
        for (std::uint64_t i = 1; i < shnum; ++i) {
            Section section;
            if (!ReadSectionHeader(shoff, shentsize, i, &section)) return false;
            // A name that starts outside the name table, or has no NUL within it, only rules out
            // that section; the search goes on.
            if (section.name >= names.size()) continue;
            const unsigned char* start = names.data() + section.name;
            const void* nul = std::memchr(start, 0, names.size() - section.name);
            if (!nul) continue;
            const std::string_view sectionName(
                reinterpret_cast<const char*>(start),
                static_cast<std::size_t>(static_cast<const unsigned char*>(nul) - start));
            // The first section of that name decides: if its contents cannot be read, no later one
            // is tried.
            if (sectionName == name) return ReadContents(section, maxSize, out);
        }
        return false;
    }

private:
    static constexpr std::uint16_t kSectionHeaderSize = 64;
    static constexpr std::uint32_t kNoBits = 8;  // SHT_NOBITS: no bytes in the file
    static constexpr std::size_t kMaxNameTableSize = 1024 * 1024;

    struct Section {
        std::uint32_t name = 0;
        std::uint32_t type = 0;
        std::uint64_t offset = 0;
        std::uint64_t size = 0;
        std::uint32_t link = 0;
    };

    std::uint16_t U16(const unsigned char* p) const {
        return m_bigEndian ? static_cast<std::uint16_t>((p[0] << 8) | p[1]) : Le16(p);
    }
    std::uint32_t U32(const unsigned char* p) const {
        if (!m_bigEndian) return Le32(p);
        return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
               (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
    }
    // The halves are read in file order, so which one is the upper half depends on the byte order.
    std::uint64_t U64(const unsigned char* p) const {
        const std::uint64_t a = U32(p), b = U32(p + 4);
        return m_bigEndian ? (a << 32) | b : (b << 32) | a;
    }

    // Exactly size bytes at offset, all inside the file.
    bool ReadAt(std::uint64_t offset, unsigned char* buffer, std::size_t size) {
        // Written as a subtraction so that a huge offset or size from a damaged header cannot wrap
        // round and pass.
        if (offset > m_size || size > m_size - offset) return false;
        if (m_bytes) {
            if (size > 0) std::memcpy(buffer, m_bytes + offset, size);  // an empty section has no buffer
            return true;
        }
        // pread may return fewer bytes than asked for or be interrupted by a signal, so the loop
        // goes on until the buffer is full.
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = ::pread(m_fd, buffer + done, size - done, static_cast<off_t>(offset + done));
            if (n < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            if (n == 0) return false;  // the file shrank
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    bool ReadSectionHeader(std::uint64_t shoff, std::uint16_t shentsize, std::uint64_t index, Section* section) {
        // index * shentsize cannot overflow once the table is known to fit the
        // file; before that (header 0) index is 0.
        if (index > (m_size / shentsize)) return false;
        // Only the first 64 bytes of an entry are read, even where shentsize makes the entries
        // further apart.
        unsigned char raw[kSectionHeaderSize];
        if (shoff > m_size || index * shentsize > m_size - shoff) return false;
        if (!ReadAt(shoff + index * shentsize, raw, sizeof raw)) return false;
        section->name = U32(raw + 0);
        section->type = U32(raw + 4);
        section->offset = U64(raw + 24);
        section->size = U64(raw + 32);
        section->link = U32(raw + 40);
        return true;
    }

    bool ReadContents(const Section& section, std::size_t maxSize, std::vector<unsigned char>* out) {
        // The limit is applied before the buffer is allocated, so a size field in the file cannot
        // demand more memory than maxSize.
        if (section.type == kNoBits || section.size > maxSize) return false;
        if (section.offset > m_size || section.size > m_size - section.offset) return false;
        out->assign(static_cast<std::size_t>(section.size), 0);
        return ReadAt(section.offset, out->data(), out->size());
    }

    const unsigned char* m_bytes = nullptr;  // the file in memory, or null to read m_fd
    int m_fd = -1;
    // Set once the source is usable and m_size is known; ReadSection refuses to start without it.
    bool m_ok = false;
    bool m_bigEndian = false;
    std::uint64_t m_size = 0;
};

// The valid version block of the file, without any padding after it.
bool LoadBlock(ElfFile& file, std::vector<unsigned char>* block) {
    if (!file.ReadSection(kVersionSectionName, kMaxVersionBlockSize, block)) return false;
    if (!VersionBlockIsValid(block->data(), block->size())) return false;
    // Cuts the buffer to the length in the block's header. This must follow the validity check,
    // which shows that the length field exists and is no larger than the buffer.
    block->resize(Le32(block->data() + 4));
    return true;
}

bool LoadBlock(const char* path, std::vector<unsigned char>* block) {
    ElfFile file(path);
    return LoadBlock(file, block);
}

// The parts of "\A\B\C" (the leading backslash is optional), at most
// kMaxParts of them; a path of more parts counts kMaxParts + 1 and keeps the
// first kMaxParts. No allocation: the string lookup runs this hundreds of
// times per version string.
struct SubBlockParts {
    static constexpr std::size_t kMaxParts = 3;
    std::string_view part[kMaxParts];
    std::size_t count = 0;
};

// "\A\B" gives the parts A and B with a count of 2. A single backslash at the end adds no part,
// while two in a row give an empty one. The parts are views into path, which must outlive them.
SubBlockParts SplitSubBlock(std::string_view path) {
    SubBlockParts parts;
    if (!path.empty() && path.front() == '\\') path.remove_prefix(1);
    while (!path.empty()) {
        if (parts.count == SubBlockParts::kMaxParts) {
            // The count becomes 4, which matches neither lookup in VerQueryValueA, so a path that
            // is too long finds nothing.
            ++parts.count;
            break;
        }
        const std::size_t next = path.find('\\');
        parts.part[parts.count++] = path.substr(0, next);
        if (next == std::string_view::npos) break;
        path.remove_prefix(next + 1);
    }
    return parts;
}

}  // namespace

// Bytes after the block's own length are allowed and not examined.
bool VersionBlockIsValid(const void* data, std::size_t size) {
    if (!data) return false;
    NullVisitor visitor;
    return WalkTables(static_cast<const unsigned char*>(data), size, visitor);
}

bool ReadVersionBlock(const void* file, std::size_t size, std::vector<unsigned char>* block) {
    if (!block) return false;
    block->clear();
    ElfFile elf(file, size);
    if (LoadBlock(elf, block)) return true;
    // A failed load may already have put the section's bytes in the vector; the caller gets an
    // empty one instead.
    block->clear();
    return false;
}

// Returns 0 when there is no valid block. The handle is only zeroed, and GetFileVersionInfoA
// ignores it.
DWORD GetFileVersionInfoSizeA(const char* path, DWORD* handle) {
    if (handle) *handle = 0;
    std::vector<unsigned char> block;
    if (!LoadBlock(path, &block)) return 0;
    return static_cast<DWORD>(block.size());
}

BOOL GetFileVersionInfoA(const char* path, DWORD /*handle*/, DWORD len, void* data) {
    if (!data) return FALSE;
    std::vector<unsigned char> block;
    // The file is read again here, so its block is measured against the caller's buffer anew;
    // nothing is copied unless all of it fits.
    if (!LoadBlock(path, &block) || block.size() > len) return FALSE;
    std::memcpy(data, block.data(), block.size());
    return TRUE;
}

// No size is passed in, so the caller must hand over a complete block. On FALSE, whichever outputs
// were given are null and 0.
BOOL VerQueryValueA(const void* block, const char* subBlock, void** buffer, unsigned* len) {
    if (buffer) *buffer = nullptr;
    if (len) *len = 0;
    if (!block || !subBlock || !buffer || !len) return FALSE;
    const auto* data = static_cast<const unsigned char*>(block);
    BlockHeader header;
    // The block carries its own length; a block from GetFileVersionInfoA has
    // been checked against the bytes it was read from.
    if (std::memcmp(data, kVersionBlockMagic, sizeof kVersionBlockMagic) != 0) return FALSE;
    if (!ReadHeader(data, Le32(data + 4), &header)) return FALSE;

    const SubBlockParts split = SplitSubBlock(subBlock);
    const std::string_view* parts = split.part;
    if (split.count == 2 && EqualsIgnoreAsciiCase(parts[0], "VarFileInfo") &&
        EqualsIgnoreAsciiCase(parts[1], "Translation")) {
        // Each translation takes four bytes, so two of them give a length of 8. A block without
        // any reports failure, not an empty result.
        const std::size_t bytes = std::size_t{4} * header.translations;
        if (bytes == 0 || kVersionBlockHeaderSize + bytes > header.total) return FALSE;
        *buffer = const_cast<unsigned char*>(data + kVersionBlockHeaderSize);
        *len = static_cast<unsigned>(bytes);
        return TRUE;
    }
    // The second part is the table's key and the third the string's name, both compared without
    // regard to ASCII case. The length returned counts the closing NUL, so a value of "1.2" gives
    // 4.
    if (split.count == 3 && EqualsIgnoreAsciiCase(parts[0], "StringFileInfo") && !parts[2].empty()) {
        StringFinder finder;
        finder.key = parts[1];
        finder.name = parts[2];
        // Both tests are needed: the walk also succeeds when it reaches the end without a match.
        if (!WalkTables(data, header.total, finder) || !finder.found) return FALSE;
        *buffer = const_cast<char*>(finder.value.data());
        *len = static_cast<unsigned>(finder.value.size() + 1);
        return TRUE;
    }
    return FALSE;
}
