#include "platform/text.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using namespace std::string_view_literals;

TEST(Utf8, ValidationFollowsTheStandardsWellFormedTable) {
    const struct {
        std::string_view bytes;
        bool valid;
    } cases[] = {
        {""sv, true},
        {"plain ASCII\r\n"sv, true},
        {"\0"sv, true},                // NUL is a character
        {"\xC2\x80"sv, true},          // U+0080, the first two-byte one
        {"\xDF\xBF"sv, true},          // U+07FF
        {"\xE0\xA0\x80"sv, true},      // U+0800
        {"\xE3\x81\x82"sv, true},      // あ
        {"\xED\x9F\xBF"sv, true},      // U+D7FF, just below the surrogates
        {"\xEE\x80\x80"sv, true},      // U+E000, just above them
        {"\xEF\xBF\xBD"sv, true},      // U+FFFD
        {"\xF0\x90\x80\x80"sv, true},  // U+10000
        {"\xF4\x8F\xBF\xBF"sv, true},  // U+10FFFF, the last one
        {"\x80"sv, false},             // a continuation alone
        {"a\xBF"sv, false},
        {"\xC0\x80"sv, false},          // overlong NUL
        {"\xC1\xBF"sv, false},          // overlong 0x7F
        {"\xE0\x9F\xBF"sv, false},      // overlong U+07FF
        {"\xF0\x8F\xBF\xBF"sv, false},  // overlong U+FFFF
        {"\xED\xA0\x80"sv, false},      // U+D800, a surrogate
        {"\xED\xBF\xBF"sv, false},      // U+DFFF
        {"\xF4\x90\x80\x80"sv, false},  // U+110000
        {"\xF5\x80\x80\x80"sv, false},
        {"\xF8\x88\x80\x80\x80"sv, false},  // five-byte form
        {"\xFE"sv, false},
        {"\xFF"sv, false},
        {"\xE3\x81"sv, false},  // cut short at the end
        {"\xE3\x81"
         "a"sv,
         false},  // cut short inside
        {"\xF0\x9F\x98"sv, false},
        {"ok \xE3\x81\x82 then \xC3"sv, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.valid, IsValidUtf8(c.bytes)) << testing::PrintToString(std::string(c.bytes));
        // The conversion to UTF-16 decodes with the same rules: what is
        // valid comes back unchanged, what is not gets a replacement.
        const std::string round = Utf16ToUtf8(Utf8ToUtf16(c.bytes));
        if (c.valid) {
            EXPECT_EQ(std::string(c.bytes), round);
        } else {
            EXPECT_NE(std::string::npos, round.find("\xEF\xBF\xBD")) << testing::PrintToString(std::string(c.bytes));
        }
    }
}

TEST(Utf8, DecodeGivesLengthAndCodePoint) {
    char32_t cp = 0;
    EXPECT_EQ(1u, DecodeUtf8("A", 0, &cp));
    EXPECT_EQ(U'A', cp);
    EXPECT_EQ(3u, DecodeUtf8("x\xE3\x81\x82", 1, &cp));
    EXPECT_EQ(U'\u3042', cp);
    EXPECT_EQ(4u, DecodeUtf8("\xF0\x9F\x98\x80", 0, &cp));
    EXPECT_EQ(U'\U0001F600', cp);
    EXPECT_EQ(0u, DecodeUtf8("\xE3\x81", 0, &cp));
    EXPECT_EQ(0u, DecodeUtf8("abc", 3, &cp));  // past the end
}

TEST(Utf8, PrefixIsNeverCutInsideACharacter) {
    const std::string text = "a\xE3\x81\x82\xF0\x9F\x98\x80z";  // a あ 😀 z: 1 + 3 + 4 + 1 bytes
    const struct {
        std::size_t maxBytes, length;
    } cases[] = {
        {0, 0}, {1, 1}, {2, 1}, {3, 1}, {4, 4}, {5, 4}, {7, 4}, {8, 8}, {9, 9}, {100, 9},
    };
    for (const auto& c : cases) EXPECT_EQ(c.length, Utf8PrefixLength(text, c.maxBytes)) << c.maxBytes;
    // Stray continuation bytes at the front: the cut falls back to nothing.
    EXPECT_EQ(0u, Utf8PrefixLength("\x80\x80\x80x", 2));
}

TEST(Utf8, BoundaryAtOrAfterSkipsTheRestOfACharacter) {
    const std::string text = "a\xE3\x81\x82z";
    const struct { std::size_t pos, boundary; } cases[] = {{0, 0}, {1, 1}, {2, 4}, {3, 4}, {4, 4}, {5, 5}, {9, 5}};
    for (const auto& c : cases) EXPECT_EQ(c.boundary, Utf8BoundaryAtOrAfter(text, c.pos)) << c.pos;
    EXPECT_EQ(3u, Utf8BoundaryAtOrAfter("\x80\x80\x80", 0));  // none starts: the end
}

TEST(Utf8, SequenceLengthFromTheLeadByte) {
    const struct {
        char lead;
        std::size_t length;
    } cases[] = {{'a', 1},    {'\x7F', 1}, {'\x80', 1}, {'\xBF', 1}, {'\xC2', 2},
                 {'\xDF', 2}, {'\xE0', 3}, {'\xEF', 3}, {'\xF0', 4}, {'\xFF', 4}};
    for (const auto& c : cases)
        EXPECT_EQ(c.length, Utf8SequenceLength(c.lead)) << int(static_cast<unsigned char>(c.lead));
}

TEST(AsciiCase, OnlyAsciiLettersCompareWithoutCase) {
    const struct {
        std::string_view a, b;
        bool equal;
    } cases[] = {
        {"GENERAL", "general", true},
        {"General", "gENERAL", true},
        {"", "", true},
        {"LOG", "LOGS", false},
        {"@[`{", "@[`{", true},
        {"@", "`", false},  // 0x40 and 0x60 differ by the case bit but are no letters
        {"[", "{", false},
        {"\xC3\x89", "\xC3\xA9", false},  // É and é: not ASCII
        {"\xE3\x81\x82", "\xE3\x81\x82", true},
        {"a\0b"sv, "A\0B"sv, true},
        {"a\0b"sv, "A\0C"sv, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.equal, EqualsIgnoreAsciiCase(c.a, c.b)) << c.a << " / " << c.b;
        EXPECT_EQ(c.equal, EqualsIgnoreAsciiCase(c.b, c.a)) << c.b << " / " << c.a;
    }
    static_assert(AsciiLower('Q') == 'q' && AsciiLower('q') == 'q' && AsciiLower('@') == '@' && AsciiLower('[') == '[');
}

}  // namespace
