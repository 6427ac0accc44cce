/*
 * Picks the operator's editor, builds the shell command that starts it and tells beforehand when
 * its program cannot be found; it also ends the life of the private folder an edit works in. The
 * result of chosen_editor goes to why_editor_cannot_start, which tests the command and uses the
 * variable's name only to word its message. On POSIX, run_editor compares editor_command's result
 * with its argument: an unchanged text means a process group of its own for the shell.
 */
#include "platform/editor.h"

#include "platform/quoting.h"

#include <cstdlib>
#include <utility>

namespace platform {

namespace fs = std::filesystem;

// The source's path is emptied by exchange, as an empty path is what tells the destructor to
// remove nothing; a plain move promises no such value.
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
    // An error also ends the loop, so a folder that cannot be read to its end counts as holding
    // something else. An empty folder gives true.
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
    // Only the part before the first "=" is checked: "A1=x=y" passes, "1A=x" fails on its leading
    // digit.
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
    // With exec before "a; b", a would replace the shell and b would never run.
    if (start == std::string::npos || editor.find_first_of(";&|(){}<>") != std::string::npos)
        return editor;
    const std::size_t end = editor.find_first_of(blanks, start);
    const std::string_view first = std::string_view(editor).substr(start, end - start);
    if (first == "exec" || is_assignment(first))
        return editor;
    return "exec " + editor;
}

ChosenEditor chosen_editor()
{
    for (std::string_view name : { std::string_view("VISUAL"), std::string_view("EDITOR") }) {
        const char* value = std::getenv(std::string(name).c_str());
        // A variable set to nothing counts as unset: an empty VISUAL falls through to EDITOR.
        if (value != nullptr && *value != '\0')
            return { .command = value, .from = name };
    }
    return { .command = detail::system_editor(), .from = {} };
}

std::optional<std::string> why_editor_cannot_start(const ChosenEditor& editor)
{
    const std::string& command = editor.command;
    if (command.find_first_of(";&|(){}<>") != std::string::npos)
        return std::nullopt;
    constexpr std::string_view blanks = " \t\n";
    // The command word: past a leading exec and assignments.
    std::string word;
    for (std::size_t at = command.find_first_not_of(blanks); at != std::string::npos;
         at = command.find_first_not_of(blanks, at)) {
        const std::size_t end = command.find_first_of(blanks, at);
        word = command.substr(at, end - at);
        if (word != "exec" && !is_assignment(word))
            break;
        // "exec LC_ALL=C vi -f" stops at "vi"; "exec" alone must leave the word empty, not be
        // looked up as a program.
        word.clear();
        at = end;
    }
    // Quoted words and the shell's own commands are left to the shell.
    if (word.empty() || word.find_first_of("'\"\\$`") != std::string::npos || word == ":" || detail::can_run(word))
        return std::nullopt;
    const std::string from = editor.from.empty() ? std::string("no VISUAL or EDITOR setting") : std::string(editor.from);
    return "cannot start the editor " + quoted_argument(word) + " (from " + from
        + "): set EDITOR to the editor you use";
}

} // namespace platform
