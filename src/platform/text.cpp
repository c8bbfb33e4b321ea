/*
 * Converts between UTF-8 and UTF-16, checks and cuts UTF-8 text, and allocates the NUL-terminated
 * wide strings that the interfaces hand out. DecodeUtf8 holds the strict rules for a well-formed
 * character; IsValidUtf8 and Utf8ToUtf16 both step through text with it, so they agree on what is
 * malformed. The two converters put U+FFFD where input is malformed and carry on, while the
 * cutting helpers look only at continuation bits and expect sound text.
 */
#include "platform/text.h"

#include <cstdint>
#include <cstring>
#include <new>

namespace {

void putUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

void putUtf16(std::u16string& out, char32_t c) {
    if (c < 0x10000) {
        out += static_cast<char16_t>(c);
    } else {
        // Above U+FFFF the value less 0x10000 has 20 bits, split ten and ten over a surrogate
        // pair. U+1F600 leaves 0xF600, which gives 0xD83D and 0xDE00.
        c -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (c >> 10));
        out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    }
}

constexpr char32_t kReplacement = 0xFFFD;

}  // namespace

std::string Utf16ToUtf8(std::u16string_view wide) {
    std::string out;
    out.reserve(wide.size());
    for (std::size_t i = 0; i < wide.size(); ++i) {
        char32_t c = wide[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            // The bounds test comes first, so a high surrogate at the very end is replaced instead
            // of reading past the view.
            if (i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
                ++i;
            } else {
                // The index does not move on here: the unit after an unpaired high surrogate is
                // still read as a character of its own.
                c = kReplacement;
            }
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            c = kReplacement;
        }
        putUtf8(out, c);
    }
    return out;
}

std::size_t DecodeUtf8(std::string_view text, std::size_t pos, char32_t* codePoint) {
    if (pos >= text.size()) return 0;
    const auto b = static_cast<unsigned char>(text[pos]);
    // The count of leading one bits gives the length; a continuation byte or 0xF8 and above gives
    // 0.
    const std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || text.size() - pos < len) return 0;
    char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < len; ++k) {
        const auto cb = static_cast<unsigned char>(text[pos + k]);
        if (!IsUtf8Continuation(static_cast<char>(cb))) return 0;
        c = (c << 6) | (cb & 0x3F);
    }
    // Each length has a smallest value it may carry. The bytes C0 80 decode to 0, which is below
    // 0x80, so they are refused as an overlong NUL.
    const bool overlong = (len == 2 && c < 0x80) || (len == 3 && c < 0x800) || (len == 4 && c < 0x10000);
    if (overlong || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    if (codePoint) *codePoint = c;
    return len;
}

bool IsValidUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t len = DecodeUtf8(text, i, nullptr);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

std::size_t Utf8PrefixLength(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return text.size();
    // The text is longer than maxBytes here, so text[n] exists. With "aé" (61 C3 A9) and a limit
    // of 2, text[2] is a continuation byte, n drops to 1, and only "a" is kept.
    std::size_t n = maxBytes;
    while (n > 0 && IsUtf8Continuation(text[n])) --n;
    return n;
}

std::size_t Utf8BoundaryAtOrAfter(std::string_view text, std::size_t pos) {
    while (pos < text.size() && IsUtf8Continuation(text[pos])) ++pos;
    return pos < text.size() ? pos : text.size();
}

// Tests run from the highest lead downwards; a continuation byte (0x80 to 0xBF) falls through to
// 1.
std::size_t Utf8SequenceLength(char lead) {
    const auto c = static_cast<unsigned char>(lead);
    if (c >= 0xF0) return 4;
    if (c >= 0xE0) return 3;
    if (c >= 0xC0) return 2;
    return 1;
}

bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    }
    return true;
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        // Runs of ASCII, nearly all of what comes from receivers, go across
        // as they are.
        std::size_t end = i;
        while (end < utf8.size() && static_cast<unsigned char>(utf8[end]) < 0x80) ++end;
        if (end > i) {
            const std::size_t at = out.size();
            out.resize(at + (end - i));
            for (std::size_t k = i; k < end; ++k) out[at + (k - i)] = static_cast<char16_t>(utf8[k]);
            i = end;
            continue;
        }
        char32_t c = 0;
        const std::size_t len = DecodeUtf8(utf8, i, &c);
        if (len == 0) {
            // One replacement per byte that starts no character.
            putUtf16(out, kReplacement);
            // Only one byte is passed over, so a good character right after a broken lead byte is
            // still found.
            ++i;
            continue;
        }
        putUtf16(out, c);
        i += len;
    }
    return out;
}

BSTR SysAllocString(std::u16string_view text) {
    // One unit more than the text, for the terminator; an empty text still gets an allocated
    // string, and null means that memory ran out.
    auto* p = new (std::nothrow) char16_t[text.size() + 1];
    if (!p) return nullptr;
    if (!text.empty()) std::memcpy(p, text.data(), text.size() * sizeof(char16_t));
    p[text.size()] = 0;
    return p;
}

void SysFreeString(BSTR text) { delete[] text; }
