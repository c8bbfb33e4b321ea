/*
 * Measures UTF-8 text in fixed-pitch columns and pads it with blanks. TextColumns walks the text
 * with Decode, which gives a code point and the bytes to move on by, and adds up what
 * CodePointColumns finds for each in the sorted table kWide. Decode moves on by at least one byte
 * even on malformed input, so the walk ends on any text.
 */
#include "platform/text_width.h"

#include <algorithm>
#include <iterator>

namespace {

// Both ends belong to the range. The ranges must stay sorted and apart, because the lookup is a
// binary search that examines a single candidate.
struct Range {
    char32_t first, last;
};

// East Asian wide (W) and fullwidth (F) code points, in order.
constexpr Range kWide[] = {
    // Unicode 14.0.0, made by tools/make_east_asian_width.py.
    {0x01100, 0x0115F}, {0x0231A, 0x0231B}, {0x02329, 0x0232A}, {0x023E9, 0x023EC}, {0x023F0, 0x023F0},
    {0x023F3, 0x023F3}, {0x025FD, 0x025FE}, {0x02614, 0x02615}, {0x02648, 0x02653}, {0x0267F, 0x0267F},
    {0x02693, 0x02693}, {0x026A1, 0x026A1}, {0x026AA, 0x026AB}, {0x026BD, 0x026BE}, {0x026C4, 0x026C5},
    {0x026CE, 0x026CE}, {0x026D4, 0x026D4}, {0x026EA, 0x026EA}, {0x026F2, 0x026F3}, {0x026F5, 0x026F5},
    {0x026FA, 0x026FA}, {0x026FD, 0x026FD}, {0x02705, 0x02705}, {0x0270A, 0x0270B}, {0x02728, 0x02728},
    {0x0274C, 0x0274C}, {0x0274E, 0x0274E}, {0x02753, 0x02755}, {0x02757, 0x02757}, {0x02795, 0x02797},
    {0x027B0, 0x027B0}, {0x027BF, 0x027BF}, {0x02B1B, 0x02B1C}, {0x02B50, 0x02B50}, {0x02B55, 0x02B55},
    {0x02E80, 0x0303E}, {0x03041, 0x03247}, {0x03250, 0x04DBF}, {0x04E00, 0x0A4C6}, {0x0A960, 0x0A97C},
    {0x0AC00, 0x0D7A3}, {0x0F900, 0x0FAD9}, {0x0FE10, 0x0FE19}, {0x0FE30, 0x0FE6B}, {0x0FF01, 0x0FF60},
    {0x0FFE0, 0x0FFE6}, {0x16FE0, 0x1B2FB}, {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF}, {0x1F18E, 0x1F18E},
    {0x1F191, 0x1F19A}, {0x1F200, 0x1F320}, {0x1F32D, 0x1F335}, {0x1F337, 0x1F37C}, {0x1F37E, 0x1F393},
    {0x1F3A0, 0x1F3CA}, {0x1F3CF, 0x1F3D3}, {0x1F3E0, 0x1F3F0}, {0x1F3F4, 0x1F3F4}, {0x1F3F8, 0x1F43E},
    {0x1F440, 0x1F440}, {0x1F442, 0x1F4FC}, {0x1F4FF, 0x1F53D}, {0x1F54B, 0x1F54E}, {0x1F550, 0x1F567},
    {0x1F57A, 0x1F57A}, {0x1F595, 0x1F596}, {0x1F5A4, 0x1F5A4}, {0x1F5FB, 0x1F64F}, {0x1F680, 0x1F6C5},
    {0x1F6CC, 0x1F6CC}, {0x1F6D0, 0x1F6D2}, {0x1F6D5, 0x1F6DF}, {0x1F6EB, 0x1F6EC}, {0x1F6F4, 0x1F6FC},
    {0x1F7E0, 0x1F7F0}, {0x1F90C, 0x1F93A}, {0x1F93C, 0x1F945}, {0x1F947, 0x1F9FF}, {0x1FA70, 0x1FAF6},
    {0x20000, 0x3134A},
};

// The code point of the sequence at text[i] and its length in bytes; a
// malformed sequence is one byte of U+FFFD.
char32_t Decode(std::string_view text, std::size_t i, std::size_t& length) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    // Stays 1 on every early return, so after a malformed sequence the caller resumes at the very
    // next byte.
    length = 1;
    if (lead < 0x80) return lead;
    std::size_t n = 0;
    char32_t cp = 0;
    // C0 and C1 could only begin overlong forms, and F5 and above only values past U+10FFFF, so
    // none of them is accepted as a lead byte.
    if (lead >= 0xC2 && lead <= 0xDF) {
        n = 1;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        n = 2;
        cp = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        n = 3;
        cp = lead & 0x07;
    } else {
        return 0xFFFD;
    }
    // The last byte needed is at i + n; a sequence cut off by the end of the text is malformed.
    if (i + n >= text.size()) return 0xFFFD;
    for (std::size_t k = 1; k <= n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0xFFFD;
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF.
    if ((n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0xFFFD;
    length = n + 1;
    return cp;
}

}  // namespace

int CodePointColumns(char32_t codePoint) {
    // Finds the first range that starts after the code point, so the one before it is the only
    // range that can contain it. For U+3042 that is 3041 to 3247, giving 2; U+3248 lands on the
    // same range but lies past its end, giving 1.
    const Range* it = std::upper_bound(std::begin(kWide), std::end(kWide), codePoint,
                                       [](char32_t cp, const Range& r) { return cp < r.first; });
    // Below the first range there is no earlier entry to step back to; ASCII leaves here.
    if (it == std::begin(kWide)) return 1;
    --it;
    return codePoint <= it->last ? 2 : 1;
}

std::size_t TextColumns(std::string_view utf8) {
    std::size_t columns = 0;
    for (std::size_t i = 0; i < utf8.size();) {
        std::size_t length = 1;
        columns += static_cast<std::size_t>(CodePointColumns(Decode(utf8, i, length)));
        i += length;
    }
    return columns;
}

std::string PadToColumns(std::string_view utf8, std::size_t columns) {
    std::string out(utf8);
    const std::size_t used = TextColumns(utf8);
    // The test also keeps the unsigned subtraction from wrapping when the text is already wider
    // than asked.
    if (used < columns) out.append(columns - used, ' ');
    return out;
}
