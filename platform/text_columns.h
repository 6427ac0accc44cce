// How many columns text takes on a terminal, by the programs' own table
// (one Unicode version, the same on every system, where the C library's
// wcwidth is missing on mingw and changes between glibc versions): East
// Asian Wide and Fullwidth characters two columns, nonspacing and
// enclosing marks and format characters none, every other character one.
// And text wrapped to a width in those columns.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The Unicode version the table is made from.
std::string_view column_table_version();

// The columns of one character.
std::size_t character_columns(char32_t c);

// The columns of UTF-8 text; a byte that is no UTF-8 takes one.
std::size_t text_columns(std::string_view utf8);

// `utf8` as lines of at most `width` columns: broken at blanks, each line
// after the first indented by `indent` blanks, a word longer than a line
// left whole on a line of its own.
std::vector<std::string> wrapped(std::string_view utf8, std::size_t width, std::size_t indent);

} // namespace platform
