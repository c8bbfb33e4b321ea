// Japanese code page 932 (Windows' Shift_JIS) text, converted with the C
// library's iconv, which knows the code page under the name "CP932". The
// program keeps UTF-8 inside; these turn the text of files written by the
// Windows tool into UTF-8 and back.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The text in UTF-8; false when the bytes are not valid code page 932 text.
bool Cp932ToUtf8(std::string_view cp932, std::string* utf8);

// The text in code page 932; false when the text is not valid UTF-8 or holds
// a character the code page does not have.
bool Utf8ToCp932(std::string_view utf8, std::string* cp932);

// The longest start of a valid UTF-8 text that takes at most maxBytes in code
// page 932, cut between characters. A character the code page does not have
// counts with its UTF-8 length. *cut (optional) tells whether anything was
// left off.
std::string CutToCp932Bytes(std::string_view utf8, std::size_t maxBytes, bool* cut = nullptr);
