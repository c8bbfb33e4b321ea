// Widths of texts in a fixed-pitch font, as cp932 lays them out.
#pragma once

#include <cstddef>
#include <string_view>

// Columns of UTF-8 text: one per ASCII or half-width katakana character,
// two for every other character (its cp932 size).
std::size_t Columns(std::string_view utf8);
