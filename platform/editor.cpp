/*
 * Manages the life of an edit's private folder and picks the editor from the environment. An empty
 * path means that the object owns no folder, so the destructor removes nothing.
 */
#include "platform/editor.h"

#include <cstdlib>
#include <utility>

namespace platform {

namespace fs = std::filesystem;

// A moved-from path need not be empty, so it is emptied here; otherwise both objects would remove
// the folder.
PrivateFolder::PrivateFolder(PrivateFolder&& other) noexcept
    : path_(std::exchange(other.path_, {}))
    , mark_(std::move(other.mark_))
{
}

PrivateFolder::~PrivateFolder()
{
    std::error_code ignored;
    if (!path_.empty())
        fs::remove_all(path_, ignored);
}

bool PrivateFolder::holds_only(std::string_view name) const
{
    std::error_code error;
    for (fs::directory_iterator entries(path_, error); !error && entries != fs::directory_iterator();
         entries.increment(error)) {
        const fs::path entry = entries->path().filename();
        if (entry != fs::path(name) && entry != fs::path(folder_mark_name))
            return false;
    }
    // A folder that could not be read to its end counts as holding something else.
    return !error;
}

std::string chosen_editor()
{
    for (const char* name : { "VISUAL", "EDITOR" }) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0')
            return value;
    }
    return std::string(detail::system_editor);
}

} // namespace platform
