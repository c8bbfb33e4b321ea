// How many columns a UTF-8 text takes in a fixed-pitch font: East Asian wide
// and fullwidth characters (kanji, kana, fullwidth forms) take two, every
// other character one. Used to line up Japanese labels with blanks.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Columns of one code point.
int CodePointColumns(char32_t codePoint);
// Columns of a UTF-8 text. A byte that does not start or belong to a valid
// sequence counts as one column.
std::size_t TextColumns(std::string_view utf8);
// The text followed by blanks up to the given number of columns; a text that
// is already as wide or wider is returned as it is.
std::string PadToColumns(std::string_view utf8, std::size_t columns);
