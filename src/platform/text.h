// UTF-8 inside the program; UTF-16 where the sensor interfaces hand out
// wide text (friendly names, values converted to text).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Invalid sequences become U+FFFD; never throws on bad input.
std::string Utf16ToUtf8(std::u16string_view wide);
std::u16string Utf8ToUtf16(std::string_view utf8);

// Whether the bytes are well-formed UTF-8: no stray or missing continuation
// bytes, no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(std::string_view text);

// The well-formed character at text[pos]: its length in bytes (1 to 4) with
// its code point in *codePoint (when given), or 0 when none starts there.
std::size_t DecodeUtf8(std::string_view text, std::size_t pos, char32_t* codePoint = nullptr);

// Whether the byte continues a UTF-8 character (10xxxxxx).
constexpr bool IsUtf8Continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Length of the longest prefix of text of at most maxBytes that does not cut
// a character in two (a cut falls back to the start of the character).
std::size_t Utf8PrefixLength(std::string_view text, std::size_t maxBytes);

// The first position at or after pos where a character starts (text.size()
// when none does): where a text cut from the front goes on.
std::size_t Utf8BoundaryAtOrAfter(std::string_view text, std::size_t pos);

// The length that the lead byte of a UTF-8 character announces (1 for an
// ASCII or stray byte), without looking at the bytes that follow.
std::size_t Utf8SequenceLength(char lead);

// ASCII letters compared without regard to case; every other byte as is.
constexpr char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b);

// The platform's string type for names handed out by interfaces: a NUL
// terminated UTF-16 string allocated by SysAllocString, freed by SysFreeString.
using BSTR = char16_t*;
BSTR SysAllocString(std::u16string_view text);
void SysFreeString(BSTR text);
