// Version information carried inside the executable file.
//
// Linux executables have no version resource, so the program carries a
// version block of its own in an ELF section named ZANTROPE_VERSION_SECTION
// (see res/version_resource.h for the builder and the program's own block).
// The functions below read it back from the FILE, the way the Windows version
// functions read a version resource, and answer the same queries.
//
// Layout of a version block (all integers little-endian, no padding):
//
//   offset  size  content
//   0       4     magic "ZVER"
//   4       4     total length of the block in bytes, header included
//   8       2     T, number of translation entries
//   10      2     S, number of string tables
//   12      4*T   translation entries: low 16 bits language, high 16 bits
//                 code page (0x03A40411 is Japanese, code page 932)
//   ...           S string tables, one after the other, each:
//                   8 hexadecimal digits naming language and code page
//                   ("041103a4"), then a NUL;
//                   2 bytes: P, the number of strings;
//                   P pairs of NUL-terminated UTF-8 texts: name, value
//                   (the name is never empty; the value may be)
//
// Bytes after the last table and before the total length are ignored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/com.h"

#define ZANTROPE_VERSION_SECTION ".zantrope.version"

inline constexpr std::string_view kVersionSectionName = ZANTROPE_VERSION_SECTION;
inline constexpr unsigned char kVersionBlockMagic[4] = {'Z', 'V', 'E', 'R'};
inline constexpr std::size_t kVersionBlockHeaderSize = 12;
inline constexpr std::size_t kVersionTableKeyLength = 8;
// Larger sections are not read.
inline constexpr std::size_t kMaxVersionBlockSize = 1024 * 1024;

// Whether size bytes at data hold a complete, well-formed version block.
bool VersionBlockIsValid(const void* data, std::size_t size);

// The version block of an ELF file held in memory (size bytes at file),
// without any padding after it: what GetFileVersionInfoA copies out of the
// same file on disk. false, with block empty, when the file has no valid
// block or is not a well-formed ELF64 file.
bool ReadVersionBlock(const void* file, std::size_t size, std::vector<unsigned char>* block);

// Size in bytes of the version block of the ELF file at path, or 0 when the
// file has none, cannot be read, or is not a well-formed ELF64 file. *handle,
// when given, is set to 0.
DWORD GetFileVersionInfoSizeA(const char* path, DWORD* handle);

// Copies the version block of the file into data, which holds len bytes.
// FALSE when the file has no valid block or len is too small for it.
BOOL GetFileVersionInfoA(const char* path, DWORD handle, DWORD len, void* data);

// Looks up a value in a block loaded by GetFileVersionInfoA (or built by the
// block builder). Understood sub-blocks, names compared case-insensitively:
//   "\VarFileInfo\Translation"        the translation entries as an array of
//                                     32-bit values; *len = size in bytes
//                                     (FALSE when the block has none)
//   "\StringFileInfo\<key>\<Name>"   the NUL-terminated value of Name in the
//                                     first string table filed under key
//                                     (8 hexadecimal digits); *len = length
//                                     in bytes with the terminating NUL
// *buffer points into the block. The translation array need not be aligned:
// copy it out with memcpy.
BOOL VerQueryValueA(const void* block, const char* subBlock, void** buffer, unsigned* len);
