// Everything that differs between POSIX and Windows for rulesmod: the line
// end written to the console, how a DOS directory text becomes a local
// directory prefix, switching the console to raw bytes, and replacing the
// rules file atomically.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace rulesmod::platform {

#ifdef _WIN32
inline constexpr std::string_view line_end = "\r\n";
#else
inline constexpr std::string_view line_end = "\n";
#endif

// Turns the directory text taken from the path file into a prefix that the
// rules file's name can be put behind: a separator is appended unless the
// text already ends in one. On POSIX, DOS backslashes become slashes. An
// empty text stays empty and means the working directory.
std::string directory_prefix(std::string dos_text);

// The path of the file with the fixed name `name` (always lower case) in
// `dir`. Board directories made by DOS programs hold such files in upper or
// mixed case; where the file does not exist as written but exactly one
// entry of `dir` matches it ignoring case, that entry is used, so it is
// read and replaced under its own name. Otherwise the lower-case name.
std::filesystem::path fixed_file(const std::filesystem::path& dir, std::string_view name);

// Makes the console carry bytes unchanged, so that the programs' own rules
// for line ends and Ctrl-Z apply to standard input and output.
void use_binary_console();

// Replaces the file at `target` with `contents` so that, whatever happens,
// the file holds either its complete old or its complete new content. A
// target that exists but cannot be opened for writing is left alone. On any
// failure no temporary file is left behind.
[[nodiscard]] bool replace_file(const std::filesystem::path& target, std::string_view contents);

} // namespace rulesmod::platform
