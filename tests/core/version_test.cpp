/*
 * Checks how a block of version strings is built, looked up and read back out of an ELF file.
 * Hand-made blocks from Block go straight to the lookup functions, where the number of queries
 * pins down the search order as well as the result. ElfImage then wraps such a block in a small
 * object file, which VersionFileTest writes to a temporary folder and reads back whole, varied,
 * cut short or corrupted. Failure has one visible form throughout: a size of 0, empty strings and
 * the bare title " ver.". The last test reads the block linked into the running test program
 * itself.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/version_strings.h"
#include "platform/module_path.h"
#include "platform/version_info.h"
#include "res/version_resource.h"
#include "support/temp_dir.h"

// The test program carries the program's own version block, the way the
// zantrope executable does, so that the whole path from the compile-time
// builder through the linker to the reader is exercised.
namespace {
// The test on the running program at the end of the file reads this block back from the executable
// on disk, so it fails if the block is not placed here.
ZANTROPE_PLACE_VERSION_BLOCK(testProgramVersionBlock, kProgramVersionBlock);
}  // namespace

namespace {

// Evaluated while compiling: a size function that disagrees with the bytes built stops the build
// before any test can run.
static_assert(kProgramVersionBlock.size() == VersionBlockSize(kProgramVersionContents));
static_assert(kProgramVersionBlock[0] == 'Z' && kProgramVersionBlock[3] == 'R');

// Builds the bytes of a block from literal lists. The result is a vector of its own, so a test can
// cut it or change bytes in it without touching another block.
std::vector<unsigned char> Block(std::initializer_list<std::uint32_t> translations,
                                 std::initializer_list<VersionStringTable> tables) {
    // The vectors keep the entries in named storage until the bytes have been built from them.
    const std::vector<std::uint32_t> t(translations);
    const std::vector<VersionStringTable> s(tables);
    return BuildVersionBlockBytes(VersionBlockContents{t, s});
}

// The order matters: DirectHitFindsEveryStringAtTheFirstQuery compares entry i with VersionField
// i, so an entry moved here without the same move in the enumeration fails there. Comments comes
// last with the value "c", which the truncation and search tests rely on.
const VersionStringEntry kAllTwelve[] = {
    {"ProductName", "Zantrope"},  {"ProductVersion", "1.01"},  {"OriginalFilename", "zantrope"},
    {"FileDescription", "GPS"},   {"FileVersion", "1.01.0.7"}, {"CompanyName", "Example"},
    {"LegalCopyright", "(C) Ex"}, {"LegalTrademarks", "none"}, {"InternalName", "zan"},
    {"PrivateBuild", "pb"},       {"SpecialBuild", "sb"},      {"Comments", "c"},
};

// A translation holds the language in its low 16 bits and the code page in its high 16 bits: 932
// is 0x03A4, which gives 0x03A40411. A table key writes the same pair as text with the language
// first, "041103a4".
const std::uint32_t kJapanese932 = MakeVersionTranslation(0x0411, 932);
const std::uint32_t kEnglish1252 = MakeVersionTranslation(0x0409, 1252);

// The block's translation names the very table that holds the strings, so the search over other
// pairs is not entered. A lookup that asked twice for a string would still return the right
// values; only the count shows it.
TEST(VersionStrings, DirectHitFindsEveryStringAtTheFirstQuery) {
    const auto block = Block({kJapanese932}, {{"041103a4", kAllTwelve}});
    FileVersionStrings record;
    unsigned queries = 0;
    ReadVersionStringsFromBlock(block.data(), record, &queries);
    // One query for the translation, then one per string.
    EXPECT_EQ(1u + kVersionFieldCount, queries);
    for (std::size_t i = 0; i < kVersionFieldCount; ++i) {
        EXPECT_EQ(kAllTwelve[i].value, record.Get(static_cast<VersionField>(i))) << kVersionFieldNames[i];
    }
    EXPECT_EQ("Zantrope ver.1.01", FormatVersionTitle(record));
}

// The translation says 0409 with code page 1252 while the only table is stored under 0411 with
// 932, so the strings can be reached only through the fallback search.
TEST(VersionStrings, MismatchedTranslationIsFoundByTheSearchAtQuery62) {
    const auto block = Block({kEnglish1252}, {{"041103a4", kAllTwelve}});
    // The direct query under 040904e4 fails. The search then tries the 45
    // languages with code page 0 (45 queries) and then languages 0x0401 to
    // 0x0411 with code page 932 (17 queries): the 62nd query of the search
    // finds the string, which is the 63rd query for that name overall.
    char out[kVersionFieldBytes];
    unsigned queries = 0;
    EXPECT_EQ(TRUE, QueryVersionString(block.data(), "ProductName", {0x0409, 1252}, out, &queries));
    EXPECT_STREQ("Zantrope", out);
    // One failed direct query, then 45 + 17 = 62 queries of the search.
    EXPECT_EQ(1u + 62u, queries);

    FileVersionStrings record;
    queries = 0;
    ReadVersionStringsFromBlock(block.data(), record, &queries);
    // The search starts again from its first pair for each name and does not remember the pair
    // that worked before. With twelve names that makes 1 + 12 * 63 = 757 queries, the first being
    // for the translation.
    EXPECT_EQ(1u + kVersionFieldCount * 63u, queries);
    EXPECT_EQ("Zantrope ver.1.01", FormatVersionTitle(record));
    EXPECT_EQ("c", record.Get(VersionField::Comments));
}

// Two tables hold the name, and the block lists 041203a4 first. The search still answers from
// 04010000, so its own order of pairs decides and not the order of the tables in the block.
TEST(VersionStrings, SearchTriesEveryLanguageOfACodePageBeforeTheNextCodePage) {
    const VersionStringEntry korean932[] = {{"ProductName", "from 041203a4"}};
    const VersionStringEntry arabic0[] = {{"ProductName", "from 04010000"}};
    const VersionStringEntry last[] = {{"ProductName", "from 100c04e8"}};
    const auto block = Block({kEnglish1252}, {{"041203a4", korean932}, {"04010000", arabic0}});
    char out[kVersionFieldBytes];
    unsigned queries = 0;
    ASSERT_EQ(TRUE, QueryVersionString(block.data(), "ProductName", {0x0409, 1252}, out, &queries));
    EXPECT_STREQ("from 04010000", out);
    // The direct query fails and the first pair of the search, language 0x0401 with code page 0,
    // succeeds.
    EXPECT_EQ(2u, queries);

    // The very last pair of the tables (language 0x100C, code page 1256).
    const auto lastBlock = Block({kEnglish1252}, {{"100c04e8", last}});
    queries = 0;
    ASSERT_EQ(TRUE, QueryVersionString(lastBlock.data(), "ProductName", {0x0409, 1252}, out, &queries));
    EXPECT_STREQ("from 100c04e8", out);
    // 12 code pages by 45 languages are 540 pairs; the hit on the last of them comes after the one
    // direct query, at 541.
    EXPECT_EQ(1u + 12u * 45u, queries);

    // Not found anywhere: every pair was asked, and the buffer is empty.
    std::memset(out, 'x', sizeof out);
    // The buffer was filled with 'x' just before, so leftovers of an earlier result would show in
    // the comparison below.
    queries = 0;
    EXPECT_EQ(FALSE, QueryVersionString(lastBlock.data(), "Comments", {0x0409, 1252}, out, &queries));
    EXPECT_EQ(1u + 540u, queries);
    // The whole buffer is compared, not just the string up to its first NUL: a failed query clears
    // it to the last byte.
    EXPECT_EQ(std::string(kVersionFieldBytes, '\0'), std::string(out, sizeof out));
}

// The title is the product name, " ver." and the product version, and a part that was not found
// contributes nothing while " ver." stays.
TEST(VersionStrings, TitleForMissingAndEmptyStrings) {
    const VersionStringEntry emptyVersion[] = {{"ProductName", "Zantrope"}, {"ProductVersion", ""}};
    const VersionStringEntry onlyVersion[] = {{"ProductVersion", "1.01"}};
    const struct {
        const char* what;
        std::vector<unsigned char> block;
        const char* title;
    } cases[] = {
        {"empty ProductVersion", Block({kJapanese932}, {{"041103a4", emptyVersion}}), "Zantrope ver."},
        {"no ProductName", Block({kJapanese932}, {{"041103a4", onlyVersion}}), " ver.1.01"},
        {"no strings at all", Block({kJapanese932}, {}), " ver."},
        // Nothing to start the lookup from: the record stays empty.
        {"no translation entry", Block({}, {{"041103a4", kAllTwelve}}), " ver."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FileVersionStrings record;
        // The record starts out full of 'x', which proves that reading overwrites fields it finds
        // no string for. Without this, a reader that skipped them could pass by luck.
        std::memset(record.fields, 'x', sizeof record.fields);
        ReadVersionStringsFromBlock(c.block.data(), record);
        EXPECT_EQ(c.title, FormatVersionTitle(record));
        // Starts at 2 because fields 0 and 1 are ProductName and ProductVersion, which the title
        // has already covered.
        for (std::size_t i = 2; i < kVersionFieldCount; ++i) {
            EXPECT_EQ("", record.Get(static_cast<VersionField>(i)));
        }
    }
}

// Two limits apply. A single query fills its buffer with up to 511 bytes and a NUL, while a record
// field keeps at most 510 bytes, and fewer where the cut would split a UTF-8 character.
TEST(VersionStrings, LongValuesAreCutTo510Bytes) {
    const std::string long600(600, 'n');
    const std::string exact511(511, 'v');
    const std::string exact510(510, 'f');
    // 509 ASCII bytes and a 3-byte character: byte 510 is inside the character.
    const std::string straddling = std::string(509, 'd') + "\xE5\x8F\x97" + "tail";
    // The lengths lie around the record's limit: 600 is far over, 511 is one over, 510 just fits,
    // and the last would be cut inside a character.
    const VersionStringEntry strings[] = {{"ProductName", long600},
                                          {"ProductVersion", exact511},
                                          {"FileVersion", exact510},
                                          {"FileDescription", straddling}};
    const auto block = Block({kJapanese932}, {{"041103a4", strings}});

    char out[kVersionFieldBytes];
    ASSERT_EQ(TRUE, QueryVersionString(block.data(), "ProductName", {0x0411, 932}, out));
    // The query alone cuts 600 bytes to 511; the record below shortens the same value by one more
    // byte.
    EXPECT_EQ(std::string(511, 'n'), out);

    FileVersionStrings record;
    ReadVersionStringsFromBlock(block.data(), record);
    EXPECT_EQ(std::string(510, 'n'), record.Get(VersionField::ProductName));
    EXPECT_EQ(std::string(510, 'v'), record.Get(VersionField::ProductVersion));
    EXPECT_EQ(exact510, record.Get(VersionField::FileVersion));
    // A plain cut at 510 would leave the lone lead byte 0xE5 at the end, so the cut falls back to
    // 509 and drops the character whole.
    EXPECT_EQ(std::string(509, 'd'), record.Get(VersionField::FileDescription));
    // Both bytes after the 510 kept ones must be NUL, so the 511th byte that the query delivers
    // does not survive in the record.
    EXPECT_EQ('\0', record.fields[static_cast<int>(VersionField::ProductName)][510]);
    EXPECT_EQ('\0', record.fields[static_cast<int>(VersionField::ProductName)][511]);
}

TEST(VersionInfo, QueriesUnderstoodByTheBlock) {
    const VersionStringEntry first[] = {{"ProductName", "first"}};
    // This table's key differs from the first one's only in the case of a letter, so both count as
    // the same key. Its Comments string therefore cannot be reached, as the cases below show.
    const VersionStringEntry second[] = {{"ProductName", "second"}, {"Comments", "only in the second"}};
    const auto block =
        Block({kJapanese932, kEnglish1252}, {{"041103A4", first}, {"041103a4", second}, {"040904e4", kAllTwelve}});
    ASSERT_TRUE(VersionBlockIsValid(block.data(), block.size()));

    void* value = nullptr;
    unsigned len = 0;
    ASSERT_EQ(TRUE, VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", &value, &len));
    // The length is in bytes: two translations of 4 bytes each.
    ASSERT_EQ(8u, len);
    std::uint32_t entries[2];
    // Copied out instead of read through a cast pointer, so the test does not depend on how the
    // value is aligned inside the block.
    std::memcpy(entries, value, sizeof entries);
    EXPECT_EQ(kJapanese932, entries[0]);
    EXPECT_EQ(kEnglish1252, entries[1]);
    EXPECT_EQ(0x0411u, entries[0] & 0xFFFF);
    EXPECT_EQ(932u, entries[0] >> 16);

    const struct {
        const char* subBlock;
        const char* expected;  // nullptr: not found
    } cases[] = {
        {"\\StringFileInfo\\041103a4\\ProductName", "first"},   // the first table under a key decides
        {"\\stringfileinfo\\041103A4\\PRODUCTNAME", "first"},   // names compare case-insensitively
        {"StringFileInfo\\040904e4\\FileVersion", "1.01.0.7"},  // leading backslash optional
        {"\\StringFileInfo\\041103a4\\Comments", nullptr},      // the second table is not searched
        {"\\StringFileInfo\\041103a4", nullptr},
        {"\\StringFileInfo\\041103a4\\", nullptr},
        {"\\StringFileInfo\\041103a4\\ProductName\\x", nullptr},
        {"\\StringFileInfo\\04110000\\ProductName", nullptr},
        {"\\VarFileInfo", nullptr},
        {"\\", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.subBlock);
        // Both outputs start with values that no failed query may leave behind, so the checks for
        // null and 0 show that they were really reset.
        value = reinterpret_cast<void*>(0x1);
        len = 99;
        const BOOL found = VerQueryValueA(block.data(), c.subBlock, &value, &len);
        if (c.expected) {
            ASSERT_EQ(TRUE, found);
            EXPECT_STREQ(c.expected, static_cast<const char*>(value));
            // The length of a string value counts its closing NUL: "first" gives 6.
            EXPECT_EQ(std::strlen(c.expected) + 1, len);
        } else {
            EXPECT_EQ(FALSE, found);
            EXPECT_EQ(nullptr, value);
            EXPECT_EQ(0u, len);
        }
    }
    EXPECT_EQ(FALSE, VerQueryValueA(nullptr, "\\VarFileInfo\\Translation", &value, &len));
    EXPECT_EQ(FALSE, VerQueryValueA(block.data(), nullptr, &value, &len));
}

// Refusal shows in three ways that must agree: the contents are reported invalid, their size is 0
// and no bytes are built. A caller can rely on any one of them.
TEST(VersionInfo, BuilderRefusesWhatTheLayoutCannotHold) {
    const VersionStringEntry ok[] = {{"ProductName", "x"}};
    const VersionStringEntry emptyName[] = {{"", "x"}};
    // The explicit length 3 keeps the NUL and the 'b'; built from the literal alone, the string
    // would end after 'a'. Values are stored with a closing NUL, so one inside a value would end
    // it early for a reader.
    const std::string withNul("a\0b", 3);
    const VersionStringEntry nulValue[] = {{"ProductName", withNul}};
    // No translations and no tables are still valid contents, so the refusals below come from the
    // faulty entry and not from the empty translation list they also have.
    EXPECT_TRUE(VersionBlockContentsAreValid(VersionBlockContents{{}, {}}));
    const struct {
        const char* what;
        std::vector<VersionStringTable> tables;
    } cases[] = {
        {"short key", {{"041103a", ok}}},
        {"long key", {{"041103a40", ok}}},
        {"key not hexadecimal", {{"0411O3a4", ok}}},
        {"empty name", {{"041103a4", emptyName}}},
        {"NUL in a value", {{"041103a4", nulValue}}},
    };
    // The key in "key not hexadecimal" has the right length of 8 but contains the letter O instead
    // of a zero, so it is the digits that are tested there and not the length.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const VersionBlockContents contents{{}, c.tables};
        EXPECT_FALSE(VersionBlockContentsAreValid(contents));
        EXPECT_EQ(0u, VersionBlockSize(contents));
        EXPECT_TRUE(BuildVersionBlockBytes(contents).empty());
    }
}

// The constexpr builder and the run-time builder must give the same bytes, because the other tests
// use run-time blocks to stand for the one compiled into the program.
TEST(VersionInfo, CompileTimeAndRunTimeBuildersAgree) {
    const std::vector<unsigned char> runtime = BuildVersionBlockBytes(kProgramVersionContents);
    const std::vector<unsigned char> compiled(kProgramVersionBlock.begin(), kProgramVersionBlock.end());
    EXPECT_EQ(runtime, compiled);
    ASSERT_TRUE(VersionBlockIsValid(compiled.data(), compiled.size()));
    FileVersionStrings record;
    ReadVersionStringsFromBlock(compiled.data(), record);
    EXPECT_EQ("Zantrope ver.1.01", FormatVersionTitle(record));
    EXPECT_EQ("1.01", record.Get(VersionField::FileVersion));
}

TEST(VersionInfo, EveryTruncationOrBadCountOfABlockIsInvalid) {
    const auto block = Block({kJapanese932}, {{"041103a4", kAllTwelve}});
    ASSERT_TRUE(VersionBlockIsValid(block.data(), block.size()));
    // Runs over the sizes from 0 to one byte less than the block, so the cut falls once at each
    // position, including inside the header, the key and the strings.
    for (std::size_t size = 0; size < block.size(); ++size) {
        // A copy of exactly size bytes, so that reading past it is caught.
        const std::vector<unsigned char> cut(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(size));
        EXPECT_FALSE(VersionBlockIsValid(cut.data(), cut.size())) << size;
    }
    // Writes the low size bytes of value at offset at, lowest byte first, the order in which the
    // block stores its numbers.
    auto put = [](std::vector<unsigned char>& b, std::size_t at, std::uint32_t value, int size) {
        for (int i = 0; i < size; ++i)
            b[at + static_cast<std::size_t>(i)] = static_cast<unsigned char>(value >> (8 * i));
    };
    // Offsets in this block: header 0-11, one translation 12-15, the table's
    // key 16-24, its string count 25-26.
    const struct {
        const char* what;
        std::size_t offset;
        std::uint32_t value;
        int size;
    } mutations[] = {
        {"magic", 0, 'X', 1},
        {"total below the header", 4, 11, 4},
        {"total beyond the bytes", 4, static_cast<std::uint32_t>(block.size() + 1), 4},
        {"more translations than bytes", 8, 0xFFFF, 2},
        {"more tables than bytes", 10, 2, 2},
        {"key not hexadecimal", 16, 'g', 1},
        {"key without its NUL", 24, '0', 1},
        {"more strings than bytes", 25, 13, 2},
    };
    // Each change is made on a fresh copy, so a refusal can be traced to that one field. The
    // counts are just too high for this block: 2 tables where it holds one, and 13 strings where
    // the table has twelve.
    for (const auto& m : mutations) {
        SCOPED_TRACE(m.what);
        std::vector<unsigned char> bad = block;
        put(bad, m.offset, m.value, m.size);
        EXPECT_FALSE(VersionBlockIsValid(bad.data(), bad.size()));
    }
    // A last value without its NUL.
    std::vector<unsigned char> unterminated = block;
    ASSERT_FALSE(unterminated.empty());
    // The last byte of the block is the NUL after the value of Comments, "c". With it replaced, a
    // reader looking for the end of that string would run past the block.
    unterminated[unterminated.size() - 1] = 'x';
    EXPECT_FALSE(VersionBlockIsValid(unterminated.data(), unterminated.size()));
}

// ------------------------------------------------------------------ ELF files

// A minimal relocatable ELF64 file (little-endian): header, section name
// table, the version section, then the section header table with the null
// section, .shstrtab and ZANTROPE_VERSION_SECTION.
struct ElfImage {
    // The whole file. The offsets below point into it, so that a test can damage one chosen field
    // after Make has built a good image.
    std::vector<unsigned char> bytes;
    std::size_t blockOffset = 0;
    std::size_t shoff = 0;
    std::size_t nameOffset = 0;  // of the version section's name in .shstrtab

    // Stores the low size bytes of value in little-endian order. It does not grow the vector, so
    // the range must already lie inside bytes.
    void Put(std::size_t at, std::uint64_t value, int size) {
        for (int i = 0; i < size; ++i)
            bytes[at + static_cast<std::size_t>(i)] = static_cast<unsigned char>(value >> (8 * i));
    }
    // Offset of a field of section header index.
    std::size_t Section(int index, std::size_t field) const {
        // A section header is 64 bytes in ELF64. The field offsets used here are 0 name, 4 type, 8
        // flags, 24 file offset, 32 size and 40 link; field 24 of section 2 is at shoff + 152.
        return shoff + 64u * static_cast<unsigned>(index) + field;
    }

    // Lays the file out front to back: the header in bytes 0 to 63, the names at 64, the block
    // right after them, then the section headers. padding adds zero bytes that belong to the
    // section but not to the block.
    static ElfImage Make(const std::vector<unsigned char>& block, std::size_t padding = 0) {
        ElfImage elf;
        // The length is given because the literal begins with a NUL. Offset 0 is thus the empty
        // name, ".shstrtab" starts at 1, and the version section's name starts at 11.
        std::string names = std::string("\0.shstrtab\0", 11);
        elf.nameOffset = names.size();
        names += std::string(kVersionSectionName);
        names += '\0';
        const std::size_t namesOffset = 64;
        elf.blockOffset = namesOffset + names.size();
        const std::size_t sectionSize = block.size() + padding;
        // Rounds up to a multiple of 8 for the header table: an end at 201 becomes 208, and an end
        // at 208 stays.
        elf.shoff = (elf.blockOffset + sectionSize + 7) / 8 * 8;
        // Three headers fill the file exactly to its end. The zeros serve as the null section 0,
        // as the padding and as the fields not set below.
        elf.bytes.assign(elf.shoff + 3 * 64, 0);
        // The ELF magic, then 64-bit class, little-endian data and ELF version 1.
        const unsigned char ident[] = {0x7F, 'E', 'L', 'F', 2, 1, 1};
        std::memcpy(elf.bytes.data(), ident, sizeof ident);
        elf.Put(16, 1, 2);   // e_type: relocatable
        elf.Put(18, 62, 2);  // e_machine: x86-64
        elf.Put(20, 1, 4);   // e_version
        // e_shoff, the file offset of the section header table.
        elf.Put(40, elf.shoff, 8);
        elf.Put(52, 64, 2);  // e_ehsize
        elf.Put(58, 64, 2);  // e_shentsize
        elf.Put(60, 3, 2);   // e_shnum
        elf.Put(62, 1, 2);   // e_shstrndx
        std::memcpy(elf.bytes.data() + namesOffset, names.data(), names.size());
        std::memcpy(elf.bytes.data() + elf.blockOffset, block.data(), block.size());
        // .shstrtab
        elf.Put(elf.Section(1, 0), 1, 4);
        elf.Put(elf.Section(1, 4), 3, 4);  // SHT_STRTAB
        elf.Put(elf.Section(1, 24), namesOffset, 8);
        elf.Put(elf.Section(1, 32), names.size(), 8);
        // the version section
        elf.Put(elf.Section(2, 0), elf.nameOffset, 4);
        elf.Put(elf.Section(2, 4), 1, 4);  // SHT_PROGBITS
        elf.Put(elf.Section(2, 8), 2, 8);  // SHF_ALLOC
        elf.Put(elf.Section(2, 24), elf.blockOffset, 8);
        // The padding is included, so the section may be longer than the total the block states
        // for itself.
        elf.Put(elf.Section(2, 32), sectionSize, 8);
        return elf;
    }
};

// Gives each test its own folder and one file path in it. Write replaces that file, so a test can
// go through many images under the same path.
class VersionFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no file is written under a
        // path without a folder.
        ASSERT_FALSE(m_temp.Path().empty());
        m_dir = m_temp.Path() + "/";
        m_path = m_temp.File("logger");
    }
    // Writes only the first size bytes, which is how the truncation test cuts a file; size must
    // not exceed bytes.size().
    void Write(const std::vector<unsigned char>& bytes, std::size_t size) {
        std::ofstream out(m_path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(size));
    }
    void Write(const std::vector<unsigned char>& bytes) { Write(bytes, bytes.size()); }

    TempDir m_temp;
    std::string m_dir;
    std::string m_path;
};

TEST_F(VersionFileTest, ReadsTheBlockBackFromAnElfFile) {
    // Translation and table key differ on purpose, so reading the title from a file also goes
    // through the fallback search.
    const auto block = Block({kEnglish1252}, {{"041103a4", kAllTwelve}});
    Write(ElfImage::Make(block).bytes);
    // A value other than 0, so that the check below shows the handle was written.
    DWORD handle = 77;
    EXPECT_EQ(block.size(), GetFileVersionInfoSizeA(m_path.c_str(), &handle));
    EXPECT_EQ(0u, handle);

    // Ten bytes more than needed: a buffer larger than the block is accepted, and the block is
    // placed at its start.
    std::vector<unsigned char> loaded(block.size() + 10, 0xEE);
    ASSERT_EQ(TRUE, GetFileVersionInfoA(m_path.c_str(), 0, static_cast<DWORD>(loaded.size()), loaded.data()));
    EXPECT_TRUE(std::equal(block.begin(), block.end(), loaded.begin()));
    // A buffer too small for the block is refused, not overrun.
    EXPECT_EQ(FALSE, GetFileVersionInfoA(m_path.c_str(), 0, static_cast<DWORD>(block.size() - 1), loaded.data()));
    EXPECT_EQ(FALSE, GetFileVersionInfoA(m_path.c_str(), 0, static_cast<DWORD>(block.size()), nullptr));

    EXPECT_EQ("Zantrope ver.1.01", VersionTitle(m_path));
    FileVersionStrings record;
    ReadFileVersionStrings(m_path, record);
    EXPECT_EQ("Example", record.Get(VersionField::CompanyName));
}

TEST_F(VersionFileTest, AcceptedVariantsOfTheFile) {
    const auto block = Block({kJapanese932}, {{"041103a4", kAllTwelve}});
    const struct {
        const char* what;
        std::size_t padding;
        std::function<void(ElfImage&)> change;
    } cases[] = {
        {"plain", 0, [](ElfImage&) {}},
        {"section longer than the block", 13, [](ElfImage&) {}},
        {"section count in header 0", 0,
         [](ElfImage& e) {
             // In ELF, a count of 0 in the file header means that the real number of sections is
             // in the size field of section header 0.
             e.Put(60, 0, 2);
             e.Put(e.Section(0, 32), 3, 8);
         }},
        {"name table index in header 0", 0,
         [](ElfImage& e) {
             // In ELF, the index 0xFFFF means that the real index of the name table is in the link
             // field of section header 0.
             e.Put(62, 0xFFFF, 2);
             e.Put(e.Section(0, 40), 1, 4);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ElfImage elf = ElfImage::Make(block, c.padding);
        c.change(elf);
        Write(elf.bytes);
        EXPECT_EQ(block.size(), GetFileVersionInfoSizeA(m_path.c_str(), nullptr));
        EXPECT_EQ("Zantrope ver.1.01", VersionTitle(m_path));
        // The same file held in memory gives the same block.
        std::vector<unsigned char> fromMemory;
        EXPECT_TRUE(ReadVersionBlock(elf.bytes.data(), elf.bytes.size(), &fromMemory));
        // The block comes back at its own length, without the 13 bytes of padding in the second
        // case.
        EXPECT_EQ(block, fromMemory);
    }
}

// The section header table ends at the file's last byte, so even a cut of a single byte damages
// it. No cut may yield part of a block.
TEST_F(VersionFileTest, EveryTruncationGivesAnEmptyRecord) {
    const auto block = Block({kJapanese932}, {{"041103a4", kAllTwelve}});
    const ElfImage elf = ElfImage::Make(block);
    for (std::size_t size = 0; size < elf.bytes.size(); ++size) {
        Write(elf.bytes, size);
        ASSERT_EQ(0u, GetFileVersionInfoSizeA(m_path.c_str(), nullptr)) << size;
        // Starts non-empty, so that the check below proves a failed read clears the vector.
        std::vector<unsigned char> fromMemory = {1};
        ASSERT_FALSE(ReadVersionBlock(elf.bytes.data(), size, &fromMemory)) << size;
        ASSERT_TRUE(fromMemory.empty()) << size;
        FileVersionStrings record;
        ReadFileVersionStrings(m_path, record);
        ASSERT_EQ(" ver.", FormatVersionTitle(record)) << size;
    }
}

TEST_F(VersionFileTest, CorruptFilesGiveAnEmptyRecord) {
    const auto block = Block({kJapanese932}, {{"041103a4", kAllTwelve}});
    // Sixteen below 2^64, so adding a length to it wraps around: with the 192 bytes of the three
    // headers the sum is 176, which lies inside the file. A bounds check that adds offset and size
    // would accept it.
    const std::uint64_t huge = 0xFFFFFFFFFFFFFFF0ull;
    // One field is damaged per case. Some values miss by little: entries of 65 bytes need 195 for
    // three headers where 192 are left. Cases that take the file's whole length as a size fail
    // because the section or table does not start at offset 0.
    const struct {
        const char* what;
        std::function<void(ElfImage&)> change;
    } cases[] = {
        {"not ELF", [](ElfImage& e) { e.bytes[1] = 'X'; }},
        {"32-bit class", [](ElfImage& e) { e.bytes[4] = 1; }},
        {"unknown byte order", [](ElfImage& e) { e.bytes[5] = 3; }},
        {"unknown ELF version", [](ElfImage& e) { e.bytes[6] = 0; }},
        {"no section headers", [](ElfImage& e) { e.Put(40, 0, 8); }},
        {"section headers past the end", [](ElfImage& e) { e.Put(40, e.bytes.size(), 8); }},
        {"section header offset overflows", [&](ElfImage& e) { e.Put(40, huge, 8); }},
        {"section header entries too small", [](ElfImage& e) { e.Put(58, 32, 2); }},
        {"section header entries too large for the file", [](ElfImage& e) { e.Put(58, 65, 2); }},
        {"more sections than the file holds", [](ElfImage& e) { e.Put(60, 0xFFFE, 2); }},
        {"huge count in header 0",
         [](ElfImage& e) {
             e.Put(60, 0, 2);
             // Multiplied by 64 bytes per header, 2^60 wraps to 0 in 64 bits, so a check on the
             // product alone would find that the table fits.
             e.Put(e.Section(0, 32), 1ull << 60, 8);
         }},
        {"name table index out of range", [](ElfImage& e) { e.Put(62, 3, 2); }},
        {"no name table", [](ElfImage& e) { e.Put(62, 0, 2); }},
        {"name table index in header 0 out of range",
         [](ElfImage& e) {
             e.Put(62, 0xFFFF, 2);
             e.Put(e.Section(0, 40), 0xFFFFFFFF, 4);
         }},
        {"name table past the end", [](ElfImage& e) { e.Put(e.Section(1, 32), e.bytes.size(), 8); }},
        {"name table offset overflows", [&](ElfImage& e) { e.Put(e.Section(1, 24), huge, 8); }},
        {"name offset out of range", [](ElfImage& e) { e.Put(e.Section(2, 0), 0xFFFFFFFF, 4); }},
        {"section name cut by the name table's end", [](ElfImage& e) { e.Put(e.Section(1, 32), e.nameOffset + 5, 8); }},
        {"section past the end", [](ElfImage& e) { e.Put(e.Section(2, 32), e.bytes.size(), 8); }},
        {"section offset overflows", [&](ElfImage& e) { e.Put(e.Section(2, 24), huge, 8); }},
        {"section size overflows", [&](ElfImage& e) { e.Put(e.Section(2, 32), huge, 8); }},
        {"section without file bytes", [](ElfImage& e) { e.Put(e.Section(2, 4), 8, 4); }},
        {"empty version section", [](ElfImage& e) { e.Put(e.Section(2, 32), 0, 8); }},
        {"block magic", [](ElfImage& e) { e.bytes[e.blockOffset] = 'X'; }},
        {"block longer than its section", [](ElfImage& e) { e.Put(e.blockOffset + 4, e.bytes.size(), 4); }},
        {"block claims a second table", [](ElfImage& e) { e.Put(e.blockOffset + 10, 2, 2); }},
        {"section cut before the block's last NUL", [&](ElfImage& e) { e.Put(e.Section(2, 32), block.size() - 1, 8); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh image for each case, so that damage from one does not carry over to the next.
        ElfImage elf = ElfImage::Make(block);
        c.change(elf);
        Write(elf.bytes);
        EXPECT_EQ(0u, GetFileVersionInfoSizeA(m_path.c_str(), nullptr));
        std::vector<unsigned char> fromMemory = {1};
        EXPECT_FALSE(ReadVersionBlock(elf.bytes.data(), elf.bytes.size(), &fromMemory));
        EXPECT_TRUE(fromMemory.empty());
        // Larger than the block, so a refusal cannot be put down to the buffer's size.
        std::vector<unsigned char> buffer(block.size() + 64);
        EXPECT_EQ(FALSE, GetFileVersionInfoA(m_path.c_str(), 0, static_cast<DWORD>(buffer.size()), buffer.data()));
        FileVersionStrings record;
        std::memset(record.fields, 'x', sizeof record.fields);
        ReadFileVersionStrings(m_path, record);
        EXPECT_EQ(" ver.", FormatVersionTitle(record));
        EXPECT_EQ("", record.Get(VersionField::Comments));
    }
}

// These paths hold no version data for reasons outside the block's format. They must end in the
// same empty record and title as a corrupt file, so callers need no separate handling.
TEST_F(VersionFileTest, FilesWithoutAVersionSection) {
    const struct {
        const char* what;
        std::string path;
    } cases[] = {
        {"an ELF program without the section", "/bin/true"},
        {"a missing file", m_dir + "missing"},
        {"a folder", m_dir},
        {"an empty path", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(0u, GetFileVersionInfoSizeA(c.path.c_str(), nullptr));
        FileVersionStrings record;
        ReadFileVersionStrings(c.path, record);
        for (std::size_t i = 0; i < kVersionFieldCount; ++i) {
            EXPECT_EQ("", record.Get(static_cast<VersionField>(i)));
        }
        EXPECT_EQ(" ver.", VersionTitle(c.path));
    }
    // A null path gives 0, like a file that cannot be read.
    EXPECT_EQ(0u, GetFileVersionInfoSizeA(nullptr, nullptr));
}

// Covers what the made-up images cannot: a block put into a real executable by the linker and
// found again through the program's own path.
TEST(VersionTitle, OfTheRunningProgramFromItsOwnFile) {
    const std::string exe = GetModuleFileName();
    ASSERT_FALSE(exe.empty());
    EXPECT_EQ(kProgramVersionBlock.size(), GetFileVersionInfoSizeA(exe.c_str(), nullptr));
    EXPECT_EQ("Zantrope ver.1.01", VersionTitle(exe));
    FileVersionStrings record;
    ReadFileVersionStrings(exe, record);
    EXPECT_EQ("1.01", record.Get(VersionField::FileVersion));
    // The name comes from the block and not from the path, so it is "zantrope" although the test
    // program is the file being read.
    EXPECT_EQ("zantrope", record.Get(VersionField::OriginalFilename));
}

}  // namespace
