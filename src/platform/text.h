// UTF-8 inside the program; UTF-16 where the sensor interfaces hand out
// wide text (friendly names, values converted to text).
#pragma once

#include <string>
#include <string_view>

// Invalid sequences become U+FFFD; never throws on bad input.
std::string Utf16ToUtf8(std::u16string_view wide);
std::u16string Utf8ToUtf16(std::string_view utf8);

// The platform's string type for names handed out by interfaces: a NUL
// terminated UTF-16 string allocated by SysAllocString, freed by SysFreeString.
using BSTR = char16_t*;
BSTR SysAllocString(std::u16string_view text);
void SysFreeString(BSTR text);
