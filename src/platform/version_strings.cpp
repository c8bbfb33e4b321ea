/*
 * Reads the version block of an executable into a record of fixed-size text fields and builds the
 * title and version line from it. ReadFileVersionStrings loads the block into a temporary buffer,
 * decodes its first translation entry and looks the strings up one by one, searching the fallback
 * tables for those not filed there. Failures are not reported: the record is zeroed first, so
 * whatever could not be read stays empty.
 */
#include "platform/version_strings.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "platform/format.h"
#include "platform/text.h"
#include "platform/version_info.h"

namespace {

// Copies the NUL-terminated text src into dst (dstSize bytes), cut to at most
// maxBytes bytes, and terminates it.
void CopyCut(char* dst, std::size_t dstSize, const char* src, std::size_t maxBytes) {
    const std::size_t limit = maxBytes < dstSize - 1 ? maxBytes : dstSize - 1;
    const std::size_t length = std::strlen(src);
    const std::size_t n = Utf8PrefixLength(std::string_view(src, length), limit);
    std::memcpy(dst, src, n);
    std::memset(dst + n, 0, dstSize - n);
}

// Makes one lookup under one language and code page. An empty value still has length 1, its NUL,
// so it counts as found and ends the caller's search. out is written on success and left alone on
// failure.
bool QueryOne(const void* block, const char* name, std::uint16_t language, std::uint16_t codePage,
              char (&out)[kVersionFieldBytes], unsigned* queryCount) {
    // The search makes hundreds of these per string: the path is built on
    // the stack unless the name is unusually long.
    char path[96];
    // snprintf returns the length the full path needs, so 96 or more means it was cut and has to
    // be built again as a string. The fixed parts take 25 bytes, which leaves room for a name of
    // 70.
    const int written = std::snprintf(path, sizeof path, "\\StringFileInfo\\%04x%04x\\%s",
                                      static_cast<unsigned>(language), static_cast<unsigned>(codePage), name);
    if (written < 0) path[0] = '\0';  // no such path: the query fails
    std::string longPath;
    if (static_cast<std::size_t>(written) >= sizeof path) {
        longPath = Format("\\StringFileInfo\\%04x%04x\\%s", static_cast<unsigned>(language),
                          static_cast<unsigned>(codePage), name);
    }
    void* value = nullptr;
    unsigned length = 0;
    if (queryCount) ++*queryCount;
    if (!VerQueryValueA(block, longPath.empty() ? path : longPath.c_str(), &value, &length) || !value || length == 0)
        return false;
    // The value is NUL-terminated inside the block; length bounds it as well.
    const char* text = static_cast<const char*>(value);
    const std::size_t textLength = strnlen(text, length);
    const std::size_t n = Utf8PrefixLength(std::string_view(text, textLength), kVersionFieldBytes - 1);
    std::memcpy(out, text, n);
    std::memset(out + n, 0, kVersionFieldBytes - n);
    return true;
}

}  // namespace

std::string_view FileVersionStrings::Get(VersionField field) const {
    const auto index = static_cast<std::size_t>(field);
    // A negative field turns into a huge index in the cast, so this one comparison covers both
    // ends. The view returned below points into the record and must not outlive it.
    if (index >= kVersionFieldCount) return {};
    return std::string_view(fields[index], strnlen(fields[index], kVersionFieldBytes));
}

BOOL QueryVersionString(const void* block, const char* name, VersionTranslation translation,
                        char (&out)[kVersionFieldBytes], unsigned* queryCount) {
    std::memset(out, 0, kVersionFieldBytes);
    if (!block || !name) return FALSE;
    if (QueryOne(block, name, translation.language, translation.codePage, out, queryCount)) return TRUE;
    // At worst this adds 12 * 45 = 540 queries to the one above.
    for (std::uint16_t codePage : kFallbackCodePages) {
        for (std::uint16_t language : kFallbackLanguages) {
            if (QueryOne(block, name, language, codePage, out, queryCount)) return TRUE;
        }
    }
    std::memset(out, 0, kVersionFieldBytes);
    return FALSE;
}

void ReadVersionStringsFromBlock(const void* block, FileVersionStrings& record, unsigned* queryCount) {
    std::memset(record.fields, 0, sizeof record.fields);
    if (!block) return;
    void* value = nullptr;
    unsigned length = 0;
    if (queryCount) ++*queryCount;
    // A block without any translation entry has nothing to start from.
    if (!VerQueryValueA(block, "\\VarFileInfo\\Translation", &value, &length) || !value || length < 4) return;
    std::uint32_t entry = 0;
    std::memcpy(&entry, value, sizeof entry);
    // For 0x03A40411 this gives language 0x0411 and code page 0x03A4 (932), so the first path
    // tried is \StringFileInfo\041103a4\ProductName.
    const VersionTranslation translation{static_cast<std::uint16_t>(entry & 0xFFFF),
                                         static_cast<std::uint16_t>(entry >> 16)};
    for (std::size_t i = 0; i < kVersionFieldCount; ++i) {
        char work[kVersionFieldBytes] = {};
        QueryVersionString(block, kVersionFieldNames[i], translation, work, queryCount);
        // work can hold 511 bytes, one more than a field may keep, so a 600-byte ASCII value is
        // cut to 511 by the query and to 510 here.
        if (work[0] != '\0') CopyCut(record.fields[i], kVersionFieldBytes, work, kVersionFieldMaxBytes);
    }
}

void ReadFileVersionStrings(const std::string& exePath, FileVersionStrings& record) {
    std::memset(record.fields, 0, sizeof record.fields);
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeA(exePath.c_str(), &handle);
    if (size == 0) return;
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[size]);
    if (!buffer) return;
    // The file is read again here. If its block has outgrown size since the first call, this fails
    // and the record stays empty.
    if (!GetFileVersionInfoA(exePath.c_str(), 0, size, buffer.get())) return;
    ReadVersionStringsFromBlock(buffer.get(), record);
}

std::string FormatVersionTitle(const FileVersionStrings& record) {
    const std::string name(record.Get(VersionField::ProductName));
    const std::string version(record.Get(VersionField::ProductVersion));
    return Format("%s ver.%s", name.c_str(), version.c_str());
}

std::string VersionTitle(const std::string& exePath) {
    FileVersionStrings record;
    ReadFileVersionStrings(exePath, record);
    return FormatVersionTitle(record);
}

std::string VersionLine(const std::string& exePath) {
    FileVersionStrings record;
    ReadFileVersionStrings(exePath, record);
    std::string line(record.Get(VersionField::ProductName));
    if (line.empty()) line = "Zantrope";
    return line + " " + std::string(record.Get(VersionField::ProductVersion));
}
