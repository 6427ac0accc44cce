// Runs a built program the way an operator's script does: in a given
// working directory, with given bytes on standard input, collecting the
// exact bytes of standard output and the exit status.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

// A fresh directory, removed with everything in it at the end of the test.
class TempDir {
public:
    TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    [[nodiscard]] std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Whether this system has file-size limits, other users and POSIX
// permission bits; the tests that need them are skipped elsewhere.
bool has_posix_file_controls();

#define SKIP_WITHOUT_POSIX_FILE_CONTROLS()                                                                          \
    if (!test_support::has_posix_file_controls())                                                                   \
    GTEST_SKIP() << "needs POSIX file-size limits, users or permission bits"

struct RunOptions {
    // Run as a user other than the owner of the files (nobody when the
    // tests run as root), so that a read-only file is read-only for it.
    bool unprivileged = false;
    // Largest file the program may write, in bytes; SIGXFSZ as a shell
    // leaves it (the programs ignore it, so that a write past the limit
    // fails as on a full disk).
    std::optional<unsigned long> file_size_limit;
    // Standard output: a pipe that is read (the default), a pipe whose
    // reading end is closed before the program starts, or /dev/full.
    enum class Output { collected, closed_pipe, full_device } output = Output::collected;
    // Standard input: the given bytes (the default), closed, a directory,
    // which cannot be read, or /dev/null, as cron gives it (the last two
    // POSIX only).
    enum class Input { given, closed, directory, null_device } input = Input::given;
    // Seconds after which a program that hangs is ended by SIGALRM.
    unsigned timeout_seconds = 0;
    // The program's arguments.
    std::vector<std::string> arguments;
};

inline RunOptions as_other_user()
{
    RunOptions options;
    options.unprivileged = true;
    return options;
}

inline RunOptions with_file_size_limit(unsigned long bytes)
{
    RunOptions options;
    options.file_size_limit = bytes;
    return options;
}

struct RunResult {
    // Standard output. On Windows the console's "\r\n" line ends are
    // checked and given as "\n", so one expected text serves every platform.
    std::string output;
    // Standard error, as written.
    std::string errors;
    int status = -1;
    // The program's peak resident memory (POSIX only).
    long peak_kib = 0;
};

RunResult run_program(const std::string& executable, const std::filesystem::path& dir, std::string_view input,
    const RunOptions& options = {});

// The program run with `arguments` and no input.
inline RunResult run_with_arguments(const std::string& executable, const std::filesystem::path& dir,
    std::vector<std::string> arguments)
{
    RunOptions options;
    options.arguments = std::move(arguments);
    return run_program(executable, dir, "", options);
}

// A program started in the background, for signalling or killing it at a
// chosen moment or running it beside another. Its standard output and
// error are kept in files and given by finish().
class BackgroundRun {
public:
    BackgroundRun(const std::string& executable, const std::filesystem::path& dir, std::string_view input,
        const RunOptions& options = {});
    BackgroundRun(const BackgroundRun&) = delete;
    BackgroundRun& operator=(const BackgroundRun&) = delete;
    ~BackgroundRun();
    void kill();
    // Sends a signal (POSIX only).
    void send(int signal_number);
    // The exit status, or 128 plus the signal that ended it.
    int wait();
    // Waits, and gives the output, errors and status.
    RunResult finish();
    // What the program has written to standard output so far.
    std::string output_so_far() const;

private:
    // The running process and where its output goes, as each system has
    // them.
    struct Process;
    std::unique_ptr<Process> process_;
};

// A directory of the test run's own, removed with everything in it when the
// test program ends.
class ScratchDir {
public:
    // Made open to every user when `for_everyone` is set.
    explicit ScratchDir(bool for_everyone = false);
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    ~ScratchDir();
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A copy of the program that every user can run, also when the checkout
// lies where only its owner can go (such as root's home).
std::string reachable_copy(const std::string& executable);

// True when the tests run as root and so need another user for read-only files.
bool running_as_root();

std::string read_file(const std::filesystem::path& path);

// What the file at `path` holds, or "(none)" where there is none.
inline std::string content_or_none(const std::filesystem::path& path)
{
    return std::filesystem::exists(path) ? read_file(path) : std::string("(none)");
}
void write_file(const std::filesystem::path& path, std::string_view bytes);
// The names of the entries of `dir`, so a test can see that no temporary
// file was left behind.
std::set<std::string> entries_of(const std::filesystem::path& dir);
// Makes `path` unwritable for the user that runs the program with
// `unprivileged` set.
void make_read_only(const std::filesystem::path& path);

} // namespace test_support
