// POSIX only: the system's part of an edit in the operator's editor (see
// editor.h).
#include "platform/editor.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <optional>
#include <cstdlib>
#include <string>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace platform {

namespace fs = std::filesystem;

namespace detail {

bool can_run(const std::string& word)
{
    if (word.find('/') != std::string::npos)
        return ::access(word.c_str(), X_OK) == 0;
    const char* path = std::getenv("PATH");
    const std::string directories = path != nullptr ? path : "/usr/bin:/bin";
    for (std::size_t at = 0; at <= directories.size();) {
        const std::size_t end = std::min(directories.find(':', at), directories.size());
        const std::string dir = end == at ? std::string(".") : directories.substr(at, end - at);
        std::string candidate = dir;
        candidate += '/';
        candidate += word;
        struct stat info {};
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return true;
        at = end + 1;
    }
    return false;
}

// Debian's default editor, where the operator chose none: "editor" (the
// alternatives' choice) where it is on the PATH, else vi.
std::string system_editor()
{
    return can_run("editor") ? "editor" : "vi";
}

} // namespace detail

namespace {

// TMPDIR, else /tmp (also where TMPDIR is empty).
std::string temporary_directory()
{
    const char* base = std::getenv("TMPDIR");
    return base != nullptr && *base != '\0' ? std::string(base) : std::string("/tmp");
}

} // namespace

Result<PrivateFolder> PrivateFolder::make()
{
    // mkdtemp replaces the six X's in place and gives the folder owner-only bits. The name is then
    // 16 characters long, 10 for "pollmaint." and 6 more, which folders_of_ended_edits relies on.
    std::string pattern = temporary_directory() + "/pollmaint.XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
        return system_failure(Step::create, pattern, errno);
    return PrivateFolder(fs::path(pattern));
}

namespace {

// Set in the signal handler and read by run_editor, hence the type: a handler may safely write
// little else.
volatile std::sig_atomic_t received_signal = 0;

extern "C" void note_signal(int signal_number)
{
    received_signal = signal_number;
}

// SIGCHLD only wakes the wait for the editor.
extern "C" void note_child(int) { }

// Waits until the editor has ended or SIGHUP or SIGTERM has come, with
// those and SIGCHLD held outside the wait itself, so that a signal that
// comes at any moment (before the editor even started) ends the wait:
// the editor's wait status, or nothing where a signal came first.
std::optional<int> wait_for_editor_or_signal(pid_t child, const sigset_t& unheld, int& error)
{
    for (;;) {
        int status = 0;
        const pid_t ended = ::waitpid(child, &status, WNOHANG);
        if (ended == child)
            return status;
        if (ended < 0 && errno != EINTR) {
            error = errno;
            return 0;
        }
        if (received_signal != 0)
            return std::nullopt;
        (void)::sigsuspend(&unheld);
    }
}

// Gives the terminal on standard input to `group`, with SIGTTOU held, as
// a background group may not take it otherwise.
void give_terminal(pid_t group)
{
    sigset_t held;
    sigset_t before;
    sigemptyset(&held);
    sigaddset(&held, SIGTTOU);
    ::sigprocmask(SIG_BLOCK, &held, &before);
    (void)::tcsetpgrp(STDIN_FILENO, group);
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
}

// The editor passed the signal and given 10 seconds to save and end, then
// killed; its wait status. `group`: the signals go to the editor's process
// group (the shell's and the editor's), not to the shell alone.
int stop_editor(pid_t child, bool group, int signal_number)
{
    const pid_t to = group ? -child : child;
    (void)::kill(to, signal_number);
    int status = 0;
    bool child_ended = false;
    for (int tenth = 0; tenth < 100; ++tenth) {
        if (!child_ended) {
            const pid_t ended = ::waitpid(child, &status, WNOHANG);
            child_ended = ended == child || (ended < 0 && errno != EINTR);
        }
        // In a group, the editor the shell started may still be saving
        // when the shell has ended: the group is waited for too.
        if (child_ended && (!group || (::kill(to, 0) != 0 && errno == ESRCH)))
            return status;
        ::usleep(100000);
    }
    (void)::kill(to, SIGKILL);
    if (child_ended)
        return status;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

} // namespace

Status run_editor(const std::string& editor, const fs::path& file, int& ended_by, int inherited)
{
    ended_by = 0;
    received_signal = 0;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    // No SA_RESTART: the wait for the editor is interrupted by the signal.
    struct sigaction note {};
    note.sa_handler = note_signal;
    sigemptyset(&note.sa_mask);
    struct sigaction old_int {};
    struct sigaction old_quit {};
    struct sigaction old_hup {};
    struct sigaction old_term {};
    ::sigaction(SIGINT, &ignore, &old_int);
    ::sigaction(SIGQUIT, &ignore, &old_quit);
    ::sigaction(SIGHUP, nullptr, &old_hup);
    ::sigaction(SIGTERM, nullptr, &old_term);
    // A signal the caller ignores (nohup) stays ignored.
    if (old_hup.sa_handler != SIG_IGN)
        ::sigaction(SIGHUP, &note, nullptr);
    if (old_term.sa_handler != SIG_IGN)
        ::sigaction(SIGTERM, &note, nullptr);
    // SIGHUP, SIGTERM and SIGCHLD held from here to the end of the wait,
    // which lets them in only while it waits.
    struct sigaction child_note {};
    child_note.sa_handler = note_child;
    sigemptyset(&child_note.sa_mask);
    struct sigaction old_child {};
    ::sigaction(SIGCHLD, &child_note, &old_child);
    sigset_t held;
    sigset_t unheld;
    sigemptyset(&held);
    sigaddset(&held, SIGHUP);
    sigaddset(&held, SIGTERM);
    sigaddset(&held, SIGCHLD);
    ::sigprocmask(SIG_BLOCK, &held, &unheld);
    const std::string command = editor_command(editor);
    const std::string script = command + " \"$@\"";
    const std::string path = fs::absolute(file).string();
    // Where the shell stays between this program and the editor, both run
    // in a group of their own, which gets the terminal where this
    // program's group has it.
    const bool group = command == editor;
    const bool terminal = group && ::isatty(STDIN_FILENO) == 1 && ::tcgetpgrp(STDIN_FILENO) == ::getpgrp();
    pid_t child = ::fork();
    if (child == 0) {
        if (group)
            (void)::setpgid(0, 0);
        if (terminal)
            give_terminal(::getpgrp());
        ::sigaction(SIGINT, &old_int, nullptr);
        ::sigaction(SIGQUIT, &old_quit, nullptr);
        ::sigaction(SIGHUP, &old_hup, nullptr);
        ::sigaction(SIGTERM, &old_term, nullptr);
        ::sigaction(SIGCHLD, &old_child, nullptr);
        ::sigprocmask(SIG_SETMASK, &unheld, nullptr);
        (void)::signal(SIGXFSZ, SIG_DFL);
        (void)::signal(SIGTTOU, SIG_DFL);
        if (inherited >= 0)
            (void)::fcntl(inherited, F_SETFD, 0);
        ::execl("/bin/sh", "sh", "-c", script.c_str(), editor.c_str(), path.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (child > 0 && group) {
        (void)::setpgid(child, child);
        if (terminal)
            give_terminal(child);
    }
    int status = 0;
    int error = child < 0 ? errno : 0;
    if (child > 0) {
        const std::optional<int> ended = wait_for_editor_or_signal(child, unheld, error);
        status = ended ? *ended : stop_editor(child, group, received_signal);
    }
    ::sigprocmask(SIG_SETMASK, &unheld, nullptr);
    ::sigaction(SIGCHLD, &old_child, nullptr);
    if (terminal)
        give_terminal(::getpgrp());
    ended_by = received_signal;
    ::sigaction(SIGINT, &old_int, nullptr);
    ::sigaction(SIGQUIT, &old_quit, nullptr);
    ::sigaction(SIGHUP, &old_hup, nullptr);
    ::sigaction(SIGTERM, &old_term, nullptr);
    if (error != 0)
        return system_failure(Step::edit, file, error);
    if (ended_by != 0)
        return Failure { Step::edit, file, "the editor was stopped by " + signal_description(ended_by) };
    if (WIFSIGNALED(status))
        return Failure { Step::edit, file, "the editor was ended by signal " + std::to_string(WTERMSIG(status)) };
    if (WEXITSTATUS(status) != 0)
        return Failure { Step::edit, file, "the editor ended with status " + std::to_string(WEXITSTATUS(status)) };
    return {};
}

void end_as_signalled(int signal_number)
{
    (void)::signal(signal_number, SIG_DFL);
    // A blocked signal would only stay pending after raise, so it is unblocked first.
    sigset_t unblocked;
    sigemptyset(&unblocked);
    sigaddset(&unblocked, signal_number);
    ::sigprocmask(SIG_UNBLOCK, &unblocked, nullptr);
    (void)::raise(signal_number);
    // Where the signal does not end the program after all (it is held
    // off), the status a shell gives for it.
    std::_Exit(128 + signal_number);
}

std::string signal_description(int signal_number)
{
    switch (signal_number) {
    case SIGHUP:
        return "a hang-up (SIGHUP)";
    case SIGTERM:
        return "a request to end (SIGTERM)";
    default:
        return "signal " + std::to_string(signal_number);
    }
}

namespace {

// The board a folder's mark names, where the mark is held by no run; the
// mark is held meanwhile, so that no run takes the folder for its own.
std::optional<std::string> board_of_ended_edit(const fs::path& folder)
{
    const fs::path mark = folder / folder_mark_name;
    // O_NOFOLLOW refuses a symbolic link as the mark, and O_NONBLOCK keeps the open from hanging
    // on a FIFO; the fstat below then admits only a regular file of this user's.
    const int descriptor = ::open(mark.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        return std::nullopt;
    File held = File::adopt(descriptor, mark);
    struct stat info {};
    // The lock belongs to the open file, not to the process, so a mark held by a live run, even
    // this one, makes flock fail at once.
    if (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()
        || ::flock(descriptor, LOCK_EX | LOCK_NB) != 0)
        return std::nullopt;
    std::string board(4096, '\0');
    Result<std::size_t> got = held.read(std::span(reinterpret_cast<std::uint8_t*>(board.data()), board.size()));
    // The line end shows that the name was written whole: an empty mark, or one cut short, names
    // no board. For "/bbs\n" got is 5, and the resize leaves "/bbs".
    if (!got || got.value() == 0 || board[got.value() - 1] != '\n')
        return std::nullopt;
    board.resize(got.value() - 1);
    return board;
}

} // namespace

Status PrivateFolder::mark_for(const fs::path& board)
{
    const fs::path mark = path_ / folder_mark_name;
    // O_EXCL makes a second mark in the same folder fail. O_CLOEXEC closes the descriptor in the
    // editor, so an editor that outlives this run does not keep the lock.
    const int descriptor = ::open(mark.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0)
        return system_failure(Step::create, mark, errno);
    File file = File::adopt(descriptor, mark);
    (void)::flock(descriptor, LOCK_EX | LOCK_NB);
    const std::string text = board.string() + "\n";
    if (Status written = file.write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        !written)
        return written;
    // Keeping the file open in mark_ is what holds the lock while the object lives.
    mark_.emplace(std::move(file));
    return {};
}

std::vector<fs::path> folders_of_ended_edits(const fs::path& board)
{
    std::vector<fs::path> ended;
    std::error_code error;
    const fs::path base = temporary_directory();
    for (fs::directory_iterator entries(base, error); !error && entries != fs::directory_iterator();
         entries.increment(error)) {
        const fs::path folder = entries->path();
        const std::string name = folder.filename().string();
        struct stat info {};
        // lstat looks at the entry itself, so a link to a folder is passed over.
        if (!name.starts_with("pollmaint.") || name.size() != 16 || ::lstat(folder.c_str(), &info) != 0
            || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
            continue;
        // No board never equals a text. The comparison is of spelling, so `board` must be written
        // as it was given to mark_for.
        if (board_of_ended_edit(folder) == board.string())
            ended.push_back(folder);
    }
    return ended;
}

bool standard_input_is_terminal()
{
    return ::isatty(0) == 1;
}

FileMode private_mode_in(const fs::path& dir)
{
    struct stat info {};
    // stat is asked only as root; if it fails, or root owns the directory, the file gets this
    // process's own owner and group.
    const bool as_root_elsewhere = ::geteuid() == 0 && ::stat(dir.c_str(), &info) == 0 && info.st_uid != 0;
    if (as_root_elsewhere)
        return FileMode { .owner = info.st_uid, .group = info.st_gid, .bits = 0600, .known = true };
    return FileMode { .owner = ::geteuid(), .group = ::getegid(), .bits = 0600, .known = true };
}

} // namespace platform
