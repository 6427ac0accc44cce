#include "platform/editor.h"

#include <cstdlib>
#include <utility>

namespace platform {

namespace fs = std::filesystem;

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
    return !error;
}

namespace {

// A word of the shell that assigns a variable (LC_ALL=C): a name, then "=".
bool is_assignment(std::string_view word)
{
    const std::size_t equals = word.find('=');
    if (equals == std::string_view::npos || equals == 0)
        return false;
    const auto name_character = [](char c, bool first) {
        return c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (!first && c >= '0' && c <= '9');
    };
    for (std::size_t i = 0; i < equals; ++i) {
        if (!name_character(word[i], i == 0))
            return false;
    }
    return true;
}

} // namespace

std::string editor_command(const std::string& editor)
{
    constexpr std::string_view blanks = " \t\n";
    const std::size_t start = editor.find_first_not_of(blanks);
    if (start == std::string::npos || editor.find_first_of(";&|(){}<>") != std::string::npos)
        return editor;
    const std::size_t end = editor.find_first_of(blanks, start);
    const std::string_view first = std::string_view(editor).substr(start, end - start);
    if (first == "exec" || is_assignment(first))
        return editor;
    return "exec " + editor;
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
