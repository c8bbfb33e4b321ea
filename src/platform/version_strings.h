// The version strings of an executable and the version title of the main
// window ("<ProductName> ver.<ProductVersion>").
//
// The strings are looked up under the language and code page that the
// block's first translation entry names; when a string is not filed there,
// every code page and language of the fallback tables is tried in turn.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/com.h"

enum class VersionField : int {
    ProductName,
    ProductVersion,
    OriginalFilename,
    FileDescription,
    FileVersion,
    CompanyName,
    LegalCopyright,
    LegalTrademarks,
    InternalName,
    PrivateBuild,
    SpecialBuild,
    Comments,
};

inline constexpr std::size_t kVersionFieldCount = 12;
// Each field is a 512-byte buffer holding at most 510 bytes of UTF-8 and a
// NUL; a longer string is cut, never in the middle of a character.
inline constexpr std::size_t kVersionFieldBytes = 512;
inline constexpr std::size_t kVersionFieldMaxBytes = 510;

// The version-resource names of the fields, in field order.
inline constexpr std::array<const char*, kVersionFieldCount> kVersionFieldNames = {
    "ProductName",    "ProductVersion",  "OriginalFilename", "FileDescription", "FileVersion",  "CompanyName",
    "LegalCopyright", "LegalTrademarks", "InternalName",     "PrivateBuild",    "SpecialBuild", "Comments",
};

// Code pages and languages tried, code page by code page, when a string is not
// filed under the block's own translation.
inline constexpr std::array<std::uint16_t, 12> kFallbackCodePages = {0,    932,  949,  950,  1200, 1250,
                                                                     1251, 1252, 1253, 1254, 1255, 1256};
inline constexpr std::array<std::uint16_t, 45> kFallbackLanguages = {
    0x0401, 0x0402, 0x0403, 0x0404, 0x0405, 0x0406, 0x0407, 0x0408, 0x0409, 0x040A, 0x040B, 0x040C,
    0x040D, 0x040E, 0x040F, 0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, 0x0418,
    0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F, 0x0420, 0x0421, 0x0804, 0x0807, 0x0809,
    0x080A, 0x080C, 0x0810, 0x0813, 0x0814, 0x0816, 0x081A, 0x0C0C, 0x100C,
};

struct FileVersionStrings {
    // All bytes 0 for a string that is missing or empty.
    char fields[kVersionFieldCount][kVersionFieldBytes] = {};

    std::string_view Get(VersionField field) const;
};

struct VersionTranslation {
    std::uint16_t language = 0;
    std::uint16_t codePage = 0;
};

// Looks up name in a loaded version block: first under translation, then
// through the fallback tables. Returns TRUE with the value in out (cut to 511
// bytes, never in the middle of a character), or FALSE with out empty.
// queryCount, when given, is increased by the number of block queries made.
BOOL QueryVersionString(const void* block, const char* name, VersionTranslation translation,
                        char (&out)[kVersionFieldBytes], unsigned* queryCount = nullptr);

// Clears record and fills it from a loaded version block. A block without a
// translation entry leaves the record empty. queryCount as above.
void ReadVersionStringsFromBlock(const void* block, FileVersionStrings& record, unsigned* queryCount = nullptr);

// Clears record and fills it from the version block of the executable file
// at exePath; a file without a readable block leaves it empty.
void ReadFileVersionStrings(const std::string& exePath, FileVersionStrings& record);

// "%s ver.%s" of ProductName and ProductVersion (" ver." when both are empty).
std::string FormatVersionTitle(const FileVersionStrings& record);

// The version title of the executable at exePath.
std::string VersionTitle(const std::string& exePath);

// What --version prints for the executable at exePath: "<ProductName>
// <ProductVersion>" ("Zantrope" when the file names no product).
std::string VersionLine(const std::string& exePath);
