// POSIX only: finding a DOS name in any case, one directory at a time.
#include "platform/dos_names.h"
#include <algorithm>

namespace platform {

namespace fs = std::filesystem;

namespace {

// One component of a path in any case, as the directory holds it.
fs::path component_in_any_case(const fs::path& dir, std::string_view name, bool& ambiguous)
{
    ambiguous = false;
    fs::path exact = dir / name;
    if (name == "." || name == ".." || detail::exists_as_written(exact))
        return exact;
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
