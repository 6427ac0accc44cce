// What an edit of a board file in the operator's editor needs from the
// system: a folder of this user's own for the text, the editor run as git
// runs it, and whether standard input is a terminal to ask on.
#pragma once

#include "platform/file.h"
#include "platform/result.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// A new folder in the system's temporary directory (TMPDIR, else /tmp; on
// Windows the user's temporary folder) that only this user may enter; it
// is removed with what it holds when the object goes.
class PrivateFolder {
public:
    static Result<PrivateFolder> make();
    PrivateFolder(PrivateFolder&& other) noexcept;
    PrivateFolder& operator=(PrivateFolder&&) = delete;
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    ~PrivateFolder();
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    // Whether the folder holds nothing but the file `name` (an editor's
    // rescue files, say, would be lost with it).
    [[nodiscard]] bool holds_only(std::string_view name) const;
    // The folder stays when the object goes: it holds what must not be
    // lost.
    void keep() { path_.clear(); }
    // Marks the folder as the edit of `board` for as long as the object
    // lives: a file in it names the board, held locked, so that a later
    // edit of the board can tell the folder of a run that ended without
    // removing it from a live run's (POSIX; nothing on Windows).
    Status mark_for(const std::filesystem::path& board);
    // The descriptor that holds the mark's lock, for the editor to keep
    // open; -1 where there is none.
    [[nodiscard]] int mark_descriptor() const { return mark_ ? mark_->descriptor() : -1; }

private:
    explicit PrivateFolder(std::filesystem::path path) : path_(std::move(path)) { }
    std::filesystem::path path_;
    std::optional<File> mark_;
};

// The mark's name in a folder, which holds_only passes over.
inline constexpr std::string_view folder_mark_name = "pollmaint.board";

// The folders of this user's edits of `board` whose runs ended without
// removing them (killed, or the machine stopped): in the temporary
// directory, marked for `board`, their mark held by no run. A folder of a
// live run, of another board, of another user, or without a mark, is not
// among them. None on Windows.
std::vector<std::filesystem::path> folders_of_ended_edits(const std::filesystem::path& board);

// The editor the operator chose, and the variable it came from: VISUAL,
// else EDITOR, else the system's own ("editor" where it is on the PATH,
// else vi; notepad on Windows), from neither.
struct ChosenEditor {
    std::string command;
    std::string_view from; // "VISUAL", "EDITOR", or empty
};
ChosenEditor chosen_editor();

// Why `editor` cannot be started, decided before it is run, so that an
// editor that itself ends with 127 is not taken for a missing one: its
// command word (after a leading `exec` and assignments) is found neither
// on the PATH nor as a file. Nothing where it can, or where the command
// holds any of `;&|(){}<>` (it is not checked then). POSIX; nothing on
// Windows.
std::optional<std::string> why_editor_cannot_start(const ChosenEditor& editor);

// Runs `editor` on `file` with this program's standard input, output and
// error: through the shell as `/bin/sh -c '<editor> "$@"' <editor> <file>`
// (on Windows `cmd.exe /d /s /c`), with SIGINT and SIGQUIT ignored here
// while it runs, so that a Ctrl-C meant for the editor does not end this
// program. A hang-up or SIGTERM meanwhile does not end it either: the
// signal is passed on to the editor, which is waited for up to 10 seconds
// (then killed), and the signal is given in `ended_by` for the caller to
// keep the edit and then end as the signal would have (end_as_signalled).
// Success when the editor exits with status 0; otherwise why not.
// The editor replaces the shell (`exec` is put before a command whose
// first word is neither `exec` nor an assignment and that holds no list,
// pipeline, group or redirection), so that the signals passed on and the
// exit status are the editor's own; otherwise the shell runs in a process
// group of its own, which is given the terminal where this program's
// group holds it, and the signals go to that group. `inherited`, where
// not -1, is a descriptor the editor keeps open (the folder's mark, whose
// lock says the folder is live while either runs). POSIX; on Windows the
// editor runs as it always did.
Status run_editor(const std::string& editor, const std::filesystem::path& file, int& ended_by, int inherited = -1);

// The command the shell runs for `editor`: with `exec` before it where it
// may replace the shell.
std::string editor_command(const std::string& editor);

// Ends the program as `signal_number` would have, after the caller has
// done what it must.
[[noreturn]] void end_as_signalled(int signal_number);

// The name of a signal that ends a run, for messages: "a hang-up (SIGHUP)".
std::string signal_description(int signal_number);

namespace detail {
// The system's own editor, where the operator chose none.
std::string system_editor();
// Whether `word` names a program that can be run: a file where it holds a
// slash, else one in a directory of the PATH.
bool can_run(const std::string& word);
} // namespace detail

// Whether standard input is a terminal, where a question may be asked.
bool standard_input_is_terminal();

// The owner, group and bits for a file of this user's alone in `dir`: this
// user's, or as root the directory's owner's, with owner-only bits.
FileMode private_mode_in(const std::filesystem::path& dir);

} // namespace platform
