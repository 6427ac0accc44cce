#include "platform/dos_names.h"

#include "platform/file.h"

#include <algorithm>
#include <string>
#include <vector>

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

namespace {

// A directory's entries as read once, with what the directory was then:
// a directory beside a million files is read once for all the names a run
// looks for in any case, and again only once it has changed.
struct Listing {
    fs::path dir;
    FileIdentity identity;
    fs::file_time_type modified;
    std::vector<std::string> names;
};

const std::vector<std::string>& entries_of(const fs::path& dir)
{
    static Listing kept;
    static const std::vector<std::string> none;
    std::error_code error;
    const Result<FileIdentity> identity = identity_of(dir);
    const fs::file_time_type modified = fs::last_write_time(dir, error);
    if (!identity || error)
        return none;
    if (kept.dir == dir && same_file(kept.identity, identity.value()) && kept.modified == modified)
        return kept.names;
    kept = { .dir = dir, .identity = identity.value(), .modified = modified, .names = {} };
    fs::directory_iterator entries(dir, error);
    for (; !error && entries != fs::directory_iterator(); entries.increment(error))
        kept.names.push_back(entries->path().filename().string());
    if (error)
        kept.dir.clear();
    return kept.names;
}

} // namespace

fs::path only_entry_matching(const fs::path& dir, std::string_view name, bool& ambiguous)
{
    const fs::path read = dir.empty() ? fs::path(".") : dir;
    const std::vector<std::string>& names = entries_of(read);
    std::string match;
    int matches = 0;
    for (const std::string& entry : names) {
        if (same_ignoring_case(entry, name)) {
            match = entry;
            ++matches;
        }
    }
    ambiguous = matches > 1;
    return matches == 1 ? dir / match : fs::path();
}

} // namespace platform::detail
