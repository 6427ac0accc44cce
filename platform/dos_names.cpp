/*
 * Finds names in a directory without regard to the case of ASCII letters, and tests whether a name
 * exists exactly as spelled. The POSIX lookup tests the exact spelling first and scans the
 * directory when that alone does not settle the name.
 */
#include "platform/dos_names.h"

#include <algorithm>

namespace platform::detail {

namespace fs = std::filesystem;

namespace {

char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same_ignoring_case(std::string_view a, std::string_view b)
{
    return a.size() == b.size()
        && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

} // namespace

bool exists_as_written(const fs::path& path)
{
    std::error_code error;
    // symlink_status does not follow a link, so a link whose target is gone still counts as
    // existing.
    return fs::symlink_status(path, error).type() != fs::file_type::not_found && !error;
}

fs::path only_entry_matching(const fs::path& dir, std::string_view name, bool& ambiguous)
{
    ambiguous = false;
    fs::path match;
    int matches = 0;
    std::error_code error;
    fs::directory_iterator entries(dir.empty() ? fs::path(".") : dir, error);
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
        if (same_ignoring_case(entries->path().filename().string(), name)) {
            match = dir / entries->path().filename();
            ++matches;
        }
    }
    ambiguous = matches > 1;
    // Several matches give an empty path, as none does; only `ambiguous` tells them apart.
    return matches == 1 ? match : fs::path();
}

} // namespace platform::detail
