/*
 * Counts display columns by decoding UTF-8 one character at a time.
 */
#include "support/text_columns.h"

std::size_t Columns(std::string_view utf8) {
    std::size_t cols = 0;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        const std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
        for (std::size_t k = 1; k < len && i + k < utf8.size(); ++k)
            c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        // ASCII and half-width forms take one column, the rest two: EF BD B1 decodes to 0xFF71 and
        // counts one.
        cols += (c < 0x80 || (c >= 0xFF61 && c <= 0xFF9F)) ? 1 : 2;
        i += len;
    }
    return cols;
}
