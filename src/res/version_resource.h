// Builder of version blocks (layout in platform/version_info.h) and the
// program's own block.
//
// The builder is constexpr, so the program's block is complete at compile
// time and can be placed as initialised bytes in its own ELF section
// (ZANTROPE_PLACE_VERSION_BLOCK). The same writer builds blocks at run time
// (BuildVersionBlockBytes), which the tests use for crafted blocks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "platform/version_info.h"

struct VersionStringEntry {
    std::string_view name;
    std::string_view value;
};

struct VersionStringTable {
    std::string_view key;  // 8 hexadecimal digits: language, then code page ("041103a4")
    std::span<const VersionStringEntry> strings;
};

struct VersionBlockContents {
    std::span<const std::uint32_t> translations;
    std::span<const VersionStringTable> tables;
};

// A translation entry: language in the low 16 bits, code page in the high.
constexpr std::uint32_t MakeVersionTranslation(std::uint16_t language, std::uint16_t codePage) {
    return static_cast<std::uint32_t>(language) | (static_cast<std::uint32_t>(codePage) << 16);
}

namespace version_block_detail {

constexpr bool HasNul(std::string_view s) {
    for (char c : s) {
        if (c == '\0') return true;
    }
    return false;
}

constexpr bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Writes the block through put(byte); returns the number of bytes written.
template <class Put>
constexpr std::size_t Write(const VersionBlockContents& contents, std::uint32_t total, Put put) {
    std::size_t written = 0;
    auto byte = [&](unsigned value) {
        put(static_cast<unsigned char>(value & 0xFF));
        ++written;
    };
    auto u16 = [&](std::uint32_t v) {
        byte(v);
        byte(v >> 8);
    };
    auto u32 = [&](std::uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    };
    auto text = [&](std::string_view s) {
        for (char c : s) byte(static_cast<unsigned char>(c));
        byte(0);
    };
    for (unsigned char m : kVersionBlockMagic) byte(m);
    u32(total);
    u16(static_cast<std::uint32_t>(contents.translations.size()));
    u16(static_cast<std::uint32_t>(contents.tables.size()));
    for (std::uint32_t t : contents.translations) u32(t);
    for (const VersionStringTable& table : contents.tables) {
        text(table.key);
        u16(static_cast<std::uint32_t>(table.strings.size()));
        for (const VersionStringEntry& entry : table.strings) {
            text(entry.name);
            text(entry.value);
        }
    }
    return written;
}

}  // namespace version_block_detail

// Whether the contents can be written: at most 65535 translations, tables and
// strings per table, keys of 8 hexadecimal digits, non-empty names, no NUL
// in any text, and a total that fits kMaxVersionBlockSize.
constexpr bool VersionBlockContentsAreValid(const VersionBlockContents& contents) {
    if (contents.translations.size() > 0xFFFF || contents.tables.size() > 0xFFFF) return false;
    std::size_t total = kVersionBlockHeaderSize + 4 * contents.translations.size();
    for (const VersionStringTable& table : contents.tables) {
        if (table.key.size() != kVersionTableKeyLength || table.strings.size() > 0xFFFF) return false;
        for (char c : table.key) {
            if (!version_block_detail::IsHexDigit(c)) return false;
        }
        total += kVersionTableKeyLength + 1 + 2;
        for (const VersionStringEntry& entry : table.strings) {
            if (entry.name.empty() || version_block_detail::HasNul(entry.name) ||
                version_block_detail::HasNul(entry.value)) {
                return false;
            }
            total += entry.name.size() + 1 + entry.value.size() + 1;
            if (total > kMaxVersionBlockSize) return false;
        }
    }
    return total <= kMaxVersionBlockSize;
}

// Size of the block for contents, 0 when the contents are not valid.
constexpr std::size_t VersionBlockSize(const VersionBlockContents& contents) {
    if (!VersionBlockContentsAreValid(contents)) return 0;
    return version_block_detail::Write(contents, 0, [](unsigned char) {});
}

// The block for contents at compile time; N must be VersionBlockSize(contents).
template <std::size_t N>
constexpr std::array<unsigned char, N> BuildVersionBlock(const VersionBlockContents& contents) {
    static_assert(N >= kVersionBlockHeaderSize, "N must be VersionBlockSize(contents) of valid contents");
    std::array<unsigned char, N> out{};
    std::size_t at = 0;
    version_block_detail::Write(contents, static_cast<std::uint32_t>(N), [&](unsigned char b) {
        if (at < N) out[at] = b;
        ++at;
    });
    return out;
}

// The same block at run time; empty when the contents are not valid.
inline std::vector<unsigned char> BuildVersionBlockBytes(const VersionBlockContents& contents) {
    const std::size_t size = VersionBlockSize(contents);
    std::vector<unsigned char> out;
    if (size == 0) return out;
    out.reserve(size);
    version_block_detail::Write(contents, static_cast<std::uint32_t>(size),
                                [&out](unsigned char b) { out.push_back(b); });
    return out;
}

// ---------------------------------------------------------------- the program's own block

// Japanese, code page 932: the string table below is filed under "041103a4".
inline constexpr std::uint32_t kProgramVersionTranslations[] = {MakeVersionTranslation(0x0411, 932)};

// The product and its version, the same in every executable of it.
inline constexpr std::string_view kProductName = "Zantrope";
inline constexpr std::string_view kProductVersion = "1.01";

inline constexpr VersionStringEntry kProgramVersionStrings[] = {
    {"ProductName", kProductName},    {"ProductVersion", kProductVersion},
    {"FileVersion", kProductVersion}, {"OriginalFilename", "zantrope"},
    {"InternalName", "zantrope"},     {"FileDescription", "GPS position viewer and NMEA logger"},
};

inline constexpr VersionStringTable kProgramVersionTables[] = {{"041103a4", kProgramVersionStrings}};

inline constexpr VersionBlockContents kProgramVersionContents{kProgramVersionTranslations, kProgramVersionTables};

static_assert(VersionBlockContentsAreValid(kProgramVersionContents));

inline constexpr auto kProgramVersionBlock =
    BuildVersionBlock<VersionBlockSize(kProgramVersionContents)>(kProgramVersionContents);

// ---------------------------------------------------------------- the decoding tool's block

inline constexpr VersionStringEntry kDecodeVersionStrings[] = {
    {"ProductName", kProductName},       {"ProductVersion", kProductVersion},
    {"FileVersion", kProductVersion},    {"OriginalFilename", "zantrope-decode"},
    {"InternalName", "zantrope-decode"}, {"FileDescription", "NMEA 0183 decoder printing gpsd-style JSON"},
};

inline constexpr VersionStringTable kDecodeVersionTables[] = {{"041103a4", kDecodeVersionStrings}};

inline constexpr VersionBlockContents kDecodeVersionContents{kProgramVersionTranslations, kDecodeVersionTables};

static_assert(VersionBlockContentsAreValid(kDecodeVersionContents));

inline constexpr auto kDecodeVersionBlock =
    BuildVersionBlock<VersionBlockSize(kDecodeVersionContents)>(kDecodeVersionContents);

// Defines a constant holding block in the version section of the object file
// being built, kept even though nothing refers to it. One per executable.
#define ZANTROPE_PLACE_VERSION_BLOCK(variable, block)                         \
    [[gnu::section(ZANTROPE_VERSION_SECTION), gnu::used,                      \
      gnu::retain]] constinit const std::array<unsigned char, (block).size()> \
        variable = (block)
