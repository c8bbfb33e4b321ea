/*
 * Checks the PROPVARIANT helpers for text conversion, clearing, copying and buffers, then the
 * UTF-8 and UTF-16 conversions and BSTR allocation. ToText runs PropVariantToString and then
 * Utf16ToUtf8, so both must work for the text checks to pass. Variants holding strings, vectors or
 * buffers are cleared before reuse because the Init functions overwrite their target without
 * freeing it; plain numbers are simply overwritten.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/propvariant.h"
#include "platform/text.h"

namespace {

// Comparing raw bytes also covers padding and unused union members, so a leftover pointer or
// number shows even when the tag is already reset.
bool AllZero(const PROPVARIANT& v) {
    const unsigned char zero[sizeof(PROPVARIANT)] = {};
    return std::memcmp(&v, zero, sizeof zero) == 0;
}

std::string ToText(const PROPVARIANT& v) {
    std::u16string wide;
    EXPECT_EQ(S_OK, PropVariantToString(v, wide));
    return Utf16ToUtf8(wide);
}

TEST(PropVariant, ToStringOfEachType) {
    PROPVARIANT v;
    PropVariantInit(&v);
    EXPECT_EQ("", ToText(v));

    InitPropVariantFromInt32(-42, &v);
    EXPECT_EQ("-42", ToText(v));
    InitPropVariantFromUInt32(4294967295u, &v);
    EXPECT_EQ("4294967295", ToText(v));
    PropVariantInit(&v);
    v.vt = VT_I2;
    v.iVal = -32768;
    EXPECT_EQ("-32768", ToText(v));
    InitPropVariantFromDouble(35.681236, &v);
    EXPECT_EQ("35.681236", ToText(v));
    // The sum is 0.30000000000000004 as a double, so expecting 0.3 requires rounding to fewer than
    // 17 significant digits.
    InitPropVariantFromDouble(0.1 + 0.2, &v);
    EXPECT_EQ("0.3", ToText(v));
    PropVariantInit(&v);
    v.vt = VT_R4;
    v.fltVal = 0.1f;
    EXPECT_EQ("0.1", ToText(v));
    InitPropVariantFromBoolean(true, &v);
    EXPECT_EQ("TRUE", ToText(v));
    InitPropVariantFromBoolean(false, &v);
    EXPECT_EQ("FALSE", ToText(v));

    InitPropVariantFromString(u"東京都\r\n千代田区", &v);
    EXPECT_EQ("東京都\r\n千代田区", ToText(v));
    PropVariantClear(&v);

    const std::uint8_t bytes[] = {1, 2, 255};
    InitPropVariantFromBuffer(bytes, sizeof bytes, &v);
    EXPECT_EQ("1; 2; 255", ToText(v));
    PropVariantClear(&v);

    PropVariantInit(&v);
    v.vt = VT_LPWSTR;  // a text with no storage reads as empty
    EXPECT_EQ("", ToText(v));
}

TEST(PropVariant, UnknownTagFailsWithEmptyText) {
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = 0x7FFF;
    // Old text is put in first so that an empty result proves the failing call cleared it.
    std::u16string text = u"old";
    EXPECT_TRUE(FAILED(PropVariantToString(v, text)));
    EXPECT_TRUE(text.empty());
}

TEST(PropVariant, ClearFreesAndZeroesEveryByte) {
    PROPVARIANT v;
    InitPropVariantFromString(u"text", &v);
    EXPECT_EQ(S_OK, PropVariantClear(&v));
    EXPECT_TRUE(AllZero(v));
    EXPECT_EQ(S_OK, PropVariantClear(&v));  // clearing twice is harmless
    InitPropVariantFromDoubleVector({1.0, 2.0}, &v);
    PropVariantClear(&v);
    EXPECT_TRUE(AllZero(v));
    // A double owns no storage, but its eight payload bytes must be zeroed too.
    InitPropVariantFromDouble(1.5, &v);
    PropVariantClear(&v);
    EXPECT_TRUE(AllZero(v));
    EXPECT_EQ(S_OK, PropVariantClear(nullptr));
}

// Copies own their storage: clearing the source leaves the copy intact.
TEST(PropVariant, CopyIsDeep) {
    // Neither variant is initialised, so the copy must treat its target as raw memory; a target
    // with storage has to be cleared beforehand.
    PROPVARIANT source, copy;
    InitPropVariantFromString(u"緯度", &source);
    ASSERT_EQ(S_OK, PropVariantCopy(&copy, &source));
    EXPECT_NE(source.pwszVal, copy.pwszVal);
    PropVariantClear(&source);
    EXPECT_EQ("緯度", ToText(copy));
    PropVariantClear(&copy);

    InitPropVariantFromInt32Vector({5, 12}, &source);
    ASSERT_EQ(S_OK, PropVariantCopy(&copy, &source));
    EXPECT_NE(source.caub.pElems, copy.caub.pElems);
    PropVariantClear(&source);
    // caub counts bytes here: two 32-bit values give 8, and the second starts at offset 4.
    ASSERT_EQ(8u, copy.caub.cElems);
    std::int32_t second;
    std::memcpy(&second, copy.caub.pElems + 4, 4);
    EXPECT_EQ(12, second);
    PropVariantClear(&copy);

    InitPropVariantFromDouble(-7.25, &source);
    ASSERT_EQ(S_OK, PropVariantCopy(&copy, &source));
    EXPECT_EQ(VT_R8, copy.vt);
    EXPECT_EQ(-7.25, copy.dblVal);

    EXPECT_EQ(E_POINTER, PropVariantCopy(nullptr, &source));
    EXPECT_EQ(E_POINTER, PropVariantCopy(&copy, nullptr));
}

TEST(PropVariant, BufferArguments) {
    PROPVARIANT v;
    EXPECT_EQ(E_POINTER, InitPropVariantFromBuffer(nullptr, 4, &v));
    // v was uninitialised, so these zeros were written by the failing call, and a later clear
    // finds nothing to free.
    EXPECT_TRUE(AllZero(v));
    ASSERT_EQ(S_OK, InitPropVariantFromBuffer(nullptr, 0, &v));
    EXPECT_EQ(VT_VECTOR | VT_UI1, v.vt);
    EXPECT_EQ(0u, v.caub.cElems);
    PropVariantClear(&v);
}

TEST(Text, Utf8AndUtf16RoundTrip) {
    const std::string samples[] = {"", "ASCII 123", "日時(UTC)       ：", "ｽﾃｰﾀｽ確認", "\xF0\x9F\x98\x80 U+1F600"};
    for (const std::string& s : samples) EXPECT_EQ(s, Utf16ToUtf8(Utf8ToUtf16(s))) << s;
    // A character beyond the basic plane takes a surrogate pair.
    EXPECT_EQ(u"\xD83D\xDE00", Utf8ToUtf16("\xF0\x9F\x98\x80"));
    // U+1F600 minus 0x10000 is 0xF600; its upper ten bits, 0x3D, give 0xD83D and its lower ten,
    // 0x200, give 0xDE00.
    EXPECT_EQ("\xF0\x9F\x98\x80", Utf16ToUtf8(u"\xD83D\xDE00"));
}

TEST(Text, InvalidSequencesBecomeReplacementCharacters) {
    struct Utf8Case {
        std::string in;
        std::u16string out;
    };
    // The expected text has one U+FFFD for each rejected byte. Literals are split after a hex
    // escape because a following A or B would be read as another hex digit.
    const Utf8Case utf8Cases[] = {
        {"A\xFF"
         "B",
         u"A\uFFFDB"},
        {"\x80", u"\uFFFD"},
        {"\xC0\x80", u"\uFFFD\uFFFD"},                      // overlong NUL
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},            // an encoded surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
        {"\xE7\xB7", u"\uFFFD\uFFFD"},                      // cut short at the end
    };
    for (const Utf8Case& c : utf8Cases) EXPECT_EQ(c.out, Utf8ToUtf16(c.in));
    // A cut-short sequence before valid text loses none of that text.
    const std::u16string cut = Utf8ToUtf16(
        "\xE7\xB7"
        "A");
    ASSERT_FALSE(cut.empty());
    EXPECT_EQ(u'A', cut.back());
    // What stands before the A must be replacement characters, but their number is left open.
    for (std::size_t i = 0; i + 1 < cut.size(); ++i) EXPECT_EQ(u'\uFFFD', cut[i]);

    struct Utf16Case {
        std::u16string in;
        std::string out;
    };
    const Utf16Case utf16Cases[] = {
        {u"\xD83D", "\xEF\xBF\xBD"},  // lone high surrogate at the end
        {u"\xDE00"
         "A",
         "\xEF\xBF\xBD"
         "A"},  // lone low surrogate
        {u"\xD83D"
         "A",
         "\xEF\xBF\xBD"
         "A"},  // high surrogate without its pair
    };
    for (const Utf16Case& c : utf16Cases) EXPECT_EQ(c.out, Utf16ToUtf8(c.in));
}

TEST(Text, SysAllocStringCopiesAndTerminates) {
    BSTR s = SysAllocString(u"GPS");
    ASSERT_NE(nullptr, s);
    // The string is read up to its terminator, so equality checks both the copy and its end.
    EXPECT_EQ(std::u16string(u"GPS"), std::u16string(s));
    SysFreeString(s);
    SysFreeString(nullptr);
}

}  // namespace
