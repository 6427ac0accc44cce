#include "platform/new_folder.h"

#include "platform/file.h"
#include "platform/replacement.h"
#include "platform/replacement_recovery.h"
#include "platform/replacement_steps.h"

#include <utility>

namespace platform {

namespace fs = std::filesystem;

namespace {

// Every name a file of the folder may stand under while it is made: its
// own, its lock's, the lock's private name, the intermediate.
std::vector<fs::path> names_of_making(const fs::path& folder, const std::vector<std::string>& file_names)
{
    std::vector<fs::path> names;
    for (const std::string& file : file_names) {
        const ReplacementNames made = own_file_names(folder / file);
        names.push_back(made.target);
        names.push_back(made.lock);
        names.push_back(detail::private_name_of(made.lock));
        names.push_back(detail::intermediate_of(made));
    }
    return names;
}

// Why what stands at `folder` is not a dead run's private folder to
// remove, or nothing.
std::optional<std::string> not_ours(const fs::path& folder)
{
    Result<NameFacts> facts = facts_of_name(folder);
    if (!facts)
        return std::nullopt;
    if (!facts.value().directory || facts.value().symbolic_link)
        return "it is no folder";
    if (facts.value().owner && facts.value().owner != running_user())
        return "it is another user's";
    return std::nullopt;
}

Status remove_folder(const fs::path& folder, const std::vector<std::string>& file_names)
{
    for (const fs::path& name : names_of_making(folder, file_names)) {
        if (Status removed = detail::remove_name(name); !removed)
            return removed;
    }
    return detail::remove_directory(folder);
}

} // namespace

Status check_new_folder(const fs::path& dir, std::string_view private_name)
{
    const fs::path folder = dir / private_name;
    if (std::optional<std::string> why = not_ours(folder))
        return Failure { Step::create, folder, "left as it is: " + *why + "; remove it" };
    return {};
}

Result<NewFolder> NewFolder::make(const fs::path& dir, std::string_view private_name,
    std::vector<std::string> file_names)
{
    if (!facts_of_name(dir)) {
        if (Status made = detail::make_directory(dir, false); !made)
            return made.failure();
        // The archive directory's own name is durable before anything
        // in it is counted on.
        if (Status synced = detail::sync_directory_of(dir); !synced)
            return synced.failure();
    }
    const fs::path folder = dir / private_name;
    if (Status ours = check_new_folder(dir, private_name); !ours)
        return ours.failure();
    if (facts_of_name(folder)) {
        // Only a run that died while it made its folder leaves one here.
        if (Status removed = remove_folder(folder, file_names); !removed)
            return Failure { Step::create, folder,
                "left as it is: a run that ended left it, and it holds more than that run's files; remove it" };
    }
    if (Status made = detail::make_directory(folder, true); !made)
        return made.failure();
    return NewFolder(folder, std::move(file_names));
}

NewFolder::NewFolder(NewFolder&& other) noexcept
    : path_(std::exchange(other.path_, fs::path()))
    , file_names_(std::move(other.file_names_))
{
}

NewFolder::~NewFolder()
{
    if (!path_.empty())
        (void)remove_folder(path_, file_names_);
}

Result<fs::path> NewFolder::commit(std::span<const std::string> names)
{
    const fs::path dir = directory_of(path_);
    if (Status given = detail::give_bits_of_directory(path_, dir); !given)
        return given.failure();
    // The files' names in the folder are durable before the folder's own.
    if (Status synced = detail::sync_directory_of(path_ / "."); !synced)
        return synced.failure();
    for (const std::string& name : names) {
        const fs::path taken = dir / name;
        if (facts_of_name(taken))
            continue;
        Status renamed = detail::rename_directory(path_, taken);
        if (!renamed && facts_of_name(taken))
            continue;
        if (!renamed)
            return renamed.failure();
        path_.clear();
        if (Status synced = detail::sync_directory_of(taken); !synced)
            return synced.failure();
        return taken;
    }
    return Failure { Step::create, dir, "every name for the folder is taken" };
}

} // namespace platform
