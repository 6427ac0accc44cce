// Names as DOS programs wrote them. Board directories made by DOS programs
// hold their files and directories in upper or mixed case, and the game's
// path file names its directory with backslashes; both are found here on a
// file system where case matters.
#pragma once

#include <filesystem>
#include <string_view>

namespace platform {

struct FixedName {
    std::filesystem::path path;
    // More than one entry matched ignoring case and none exactly, so the
    // lower-case name (which does not exist) was taken.
    bool ambiguous = false;
};

// The file with the fixed name `name` (always lower case) in `dir`: the name
// as written if it exists, else the one entry of `dir` that matches it
// ignoring case, else the name as written, so a new file is created in
// lower case.
FixedName fixed_file(const std::filesystem::path& dir, std::string_view name);

// The directory named by a DOS directory text such as `GAME\VORK\` or
// `C:\BBS\`, relative to `work_dir` unless it is absolute: each component as
// written if it exists, else the one entry of its directory that matches it
// ignoring case, else as written (and so missing). An empty text is
// `work_dir` itself.
std::filesystem::path resolve_dos_directory(const std::filesystem::path& work_dir, std::string_view dos_text);

namespace detail {
// The entry of `dir` named `name` in any case, where there is exactly one;
// `ambiguous` tells that there were several.
std::filesystem::path only_entry_matching(const std::filesystem::path& dir, std::string_view name, bool& ambiguous);
bool exists_as_written(const std::filesystem::path& path);
} // namespace detail

} // namespace platform
