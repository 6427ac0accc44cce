// POSIX only: finding a DOS name in any case, one directory at a time.
#include "platform/dos_names.h"

#include <algorithm>
#include <string>

namespace platform {

namespace fs = std::filesystem;

namespace {

// The name in the other case: "pollresp.dat" as "POLLRESP.DAT".
std::string swapped_case(std::string_view name)
{
    std::string other(name);
    std::transform(other.begin(), other.end(), other.begin(), [](char c) {
        if (c >= 'a' && c <= 'z')
            return static_cast<char>(c - 'a' + 'A');
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return other;
}

// One component of a path in any case, as the directory holds it. Where
// the name as written and the same name in the other case both reach a
// file, the file system folds case (FAT, NTFS, many network shares; FUSE
// drivers may give each spelling a file number of its own) or holds two
// files: the directory's own spelling is taken, so that a replacement
// renames over the name the file has (POLLRESP.DAT stays POLLRESP.DAT).
fs::path component_in_any_case(const fs::path& dir, std::string_view name, bool& ambiguous)
{
    ambiguous = false;
    fs::path exact = dir / name;
    if (name == "." || name == "..")
        return exact;
    if (detail::exists_as_written(exact)) {
        const std::string other = swapped_case(name);
        if (other == name || !detail::exists_as_written(dir / other))
            return exact;
        fs::path spelled = detail::only_entry_matching(dir, name, ambiguous);
        ambiguous = false;
        return spelled.empty() ? exact : spelled;
    }
    fs::path match = detail::only_entry_matching(dir, name, ambiguous);
    return match.empty() ? exact : match;
}

bool is_dos_separator(char c)
{
    return c == '\\' || c == '/';
}

} // namespace

FixedName fixed_file(const fs::path& dir, std::string_view name)
{
    FixedName fixed;
    fixed.path = component_in_any_case(dir, name, fixed.ambiguous);
    return fixed;
}

fs::path resolve_dos_directory(const fs::path& work_dir, std::string_view dos_text)
{
    fs::path current = !dos_text.empty() && is_dos_separator(dos_text.front()) ? fs::path("/") : work_dir;
    while (!dos_text.empty()) {
        std::size_t end = 0;
        while (end < dos_text.size() && !is_dos_separator(dos_text[end]))
            ++end;
        if (end > 0) {
            bool ambiguous = false;
            current = component_in_any_case(current, dos_text.substr(0, end), ambiguous);
        }
        dos_text.remove_prefix(std::min(end + 1, dos_text.size()));
    }
    return current;
}

} // namespace platform
