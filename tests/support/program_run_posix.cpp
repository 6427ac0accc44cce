/*
 * Runs programs with fork and execv on POSIX systems and makes the temporary directories the tests
 * work in. Either kind of run puts the input in an unlinked file, forks, and lets exec_child set
 * up the child before the program takes over. A foreground run drains a pipe and then reaps the
 * child; a background run points output and errors at nameless files that can be read at any time.
 * When the tests are root, an unprivileged run changes user, so its program and directories must
 * lie on paths that user can pass through.
 */
#include "program_run.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <grp.h>
#include <map>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace test_support {

namespace fs = std::filesystem;

namespace {

constexpr uid_t nobody = 65534;

// Whether every user may pass through `dir` and each directory above it.
bool searchable_by_everyone(const fs::path& dir)
{
    std::error_code error;
    fs::path walked = fs::absolute(dir, error);
    // Climbs towards the root: for /a/b it checks /a/b, then /a, then /. The root is its own
    // parent, which ends the walk; one directory closed to others is enough to refuse.
    for (; !error; walked = walked.parent_path()) {
        struct stat info {};
        if (::stat(walked.c_str(), &info) != 0 || (info.st_mode & S_IXOTH) == 0)
            return false;
        if (walked == walked.parent_path())
            return true;
    }
    return false;
}

// Where the tests make their directories: TMPDIR, or /tmp. Where that is
// private (libpam-tmpdir gives each login a TMPDIR of mode 700) and the
// tests run as root, whose runs as another user must reach their
// fixtures, a directory of this test program's own in /tmp that every
// user may pass through, removed when the program ends.
class TestBase {
public:
    TestBase()
    {
        const char* given = std::getenv("TMPDIR");
        base_ = given != nullptr && *given != '\0' ? given : "/tmp";
        if (::geteuid() != 0 || searchable_by_everyone(base_))
            return;
        std::string pattern = "/tmp/boardtest-base.XXXXXX";
        // mkdtemp writes the chosen name over the X's and makes the directory with mode 0700; 0711
        // then lets others pass through it by name without listing it.
        if (::mkdtemp(pattern.data()) == nullptr || ::chmod(pattern.c_str(), 0711) != 0)
            throw std::runtime_error("cannot create a directory in /tmp that other users may pass through");
        base_ = pattern;
        own_ = true;
    }
    TestBase(const TestBase&) = delete;
    TestBase& operator=(const TestBase&) = delete;
    ~TestBase()
    {
        std::error_code ignored;
        if (own_)
            fs::remove_all(base_, ignored);
    }
    [[nodiscard]] const fs::path& path() const { return base_; }

private:
    fs::path base_;
    bool own_ = false;
};

fs::path make_temp_dir()
{
    // One base serves the whole program. It is complete before the constructor of a static
    // ScratchDir, which calls this function, can finish, so that directory is destroyed first,
    // while the base still exists.
    static const TestBase base;
    std::string pattern = (base.path() / "boardtest.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot create a temporary directory");
    return pattern;
}

// An open file with `contents` and no name, read from its start.
int temp_file_descriptor(std::string_view contents)
{
    fs::path dir = make_temp_dir();
    fs::path file = dir / "stream";
    write_file(file, contents);
    int fd = ::open(file.c_str(), O_RDWR);
    // The open descriptor keeps the file alive after its name is gone, so nothing is left to clean
    // up later. `fd` is checked afterwards so that the directory goes in either case.
    fs::remove_all(dir);
    if (fd < 0)
        throw std::runtime_error("cannot open a stream file");
    return fd;
}

// Read without moving the offset, which a running child shares.
std::string contents_of(int fd)
{
    std::string text;
    char chunk[4096];
    ssize_t got;
    while ((got = ::pread(fd, chunk, sizeof chunk, static_cast<off_t>(text.size()))) > 0)
        text.append(chunk, static_cast<std::size_t>(got));
    return text;
}

// An exit with 3 gives 3; an end by SIGKILL, signal 9, gives 128 + 9 = 137, as a shell reports it.
int status_of(int wait_status)
{
    return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
}

// Standard output as the options ask: `collected` is the caller's.
int output_descriptor(const RunOptions& options, int collected)
{
    switch (options.output) {
    case RunOptions::Output::collected:
        return collected;
    case RunOptions::Output::closed_pipe: {
        int ends[2];
        if (::pipe(ends) != 0)
            throw std::runtime_error("cannot create a pipe");
        ::close(ends[0]);
        return ends[1];
    }
    case RunOptions::Output::full_device:
        // Writes to /dev/full fail with ENOSPC. If the open itself fails, the -1 makes dup2 fail
        // in the child, which ends with 127.
        return ::open("/dev/full", O_WRONLY);
    }
    return collected;
}

// Runs in the child and never returns: it becomes the program or leaves through _exit, which skips
// the exit-time removal of directories the parent still needs. Status 127 means the streams or the
// start failed, 126 that the change of user did. As chdir comes first, a relative `executable` is
// looked up from `dir`.
[[noreturn]] void exec_child(const std::string& executable, const fs::path& dir, int input_fd, int output_fd,
    int errors_fd, const RunOptions& options)
{
    if (::chdir(dir.c_str()) != 0 || ::dup2(input_fd, 0) < 0 || ::dup2(output_fd, 1) < 0
        || ::dup2(errors_fd, 2) < 0)
        ::_exit(127);
    if (options.input == RunOptions::Input::closed)
        ::close(0);
    if (options.input == RunOptions::Input::directory || options.input == RunOptions::Input::null_device) {
        // Descriptor 0 is still taken by the given input, so open returns another number and
        // closing `replacement` leaves standard input in place.
        int replacement = options.input == RunOptions::Input::directory ? ::open(".", O_RDONLY | O_DIRECTORY)
                                                                         : ::open("/dev/null", O_RDONLY);
        if (replacement < 0 || ::dup2(replacement, 0) < 0)
            ::_exit(127);
        ::close(replacement);
    }
    ::signal(SIGPIPE, SIG_DFL);
    // Sixty seconds of processor time stop a program that spins; one that sleeps uses none, which
    // is where the alarm below helps. Both outlast execv.
    rlimit cpu { 60, 60 };
    ::setrlimit(RLIMIT_CPU, &cpu);
    if (options.file_size_limit) {
        // SIGXFSZ as a shell leaves it: the programs ignore it themselves.
        ::signal(SIGXFSZ, SIG_DFL);
        rlimit size { *options.file_size_limit, *options.file_size_limit };
        ::setrlimit(RLIMIT_FSIZE, &size);
    }
    if (options.timeout_seconds != 0)
        ::alarm(options.timeout_seconds);
    if (options.unprivileged && ::geteuid() == 0) {
        // Groups go first and the user last, since after setuid the process no longer has the
        // right to change its groups.
        if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0)
            ::_exit(126);
    }
    std::vector<char*> argv { const_cast<char*>(executable.c_str()) };
    for (const std::string& argument : options.arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    ::execv(executable.c_str(), argv.data());
    ::_exit(127);
}

std::string program_for(const std::string& executable, const RunOptions& options)
{
    return options.unprivileged && ::geteuid() == 0 ? reachable_copy(executable) : executable;
}

} // namespace

std::string reachable_copy(const std::string& executable)
{
    static std::map<std::string, std::string> copies;
    static const ScratchDir dir(true);
    auto found = copies.find(executable);
    if (found != copies.end())
        return found->second;
    fs::path copy = dir.path() / fs::path(executable).filename();
    fs::copy_file(executable, copy, fs::copy_options::overwrite_existing);
    fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec
            | fs::perms::others_read | fs::perms::others_exec);
    return copies[executable] = copy.string();
}

ScratchDir::ScratchDir(bool for_everyone) : path_(make_temp_dir())
{
    if (for_everyone)
        fs::permissions(path_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec
                | fs::perms::others_read | fs::perms::others_exec);
}

ScratchDir::~ScratchDir()
{
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

bool has_posix_file_controls()
{
    return true;
}

TempDir::TempDir() : path_(make_temp_dir())
{
    // Reachable and writable for the unprivileged user as well: what it may
    // not write is decided by each file's own bits.
    fs::permissions(path_, fs::perms::all);
}

TempDir::~TempDir()
{
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

bool running_as_root()
{
    return ::geteuid() == 0;
}

RunResult run_program(const std::string& executable, const fs::path& dir, std::string_view input,
    const RunOptions& options)
{
    const std::string program = program_for(executable, options);
    // Input comes from a file, not a pipe, so the parent has nothing to write while it reads and
    // the two cannot block each other.
    int input_fd = temp_file_descriptor(input);
    // Standard error is a pipe too, so that a file-size limit spares it; it
    // is read at the end, as it holds a few lines at most.
    int output_pipe[2];
    int errors_pipe[2];
    if (::pipe(output_pipe) != 0 || ::pipe(errors_pipe) != 0)
        throw std::runtime_error("cannot create a pipe");
    int output_fd = output_descriptor(options, output_pipe[1]);
    pid_t child = ::fork();
    if (child == 0) {
        ::close(output_pipe[0]);
        ::close(errors_pipe[0]);
        exec_child(program, dir, input_fd, output_fd, errors_pipe[1], options);
    }
    ::close(output_pipe[1]);
    ::close(errors_pipe[1]);
    if (output_fd != output_pipe[1])
        ::close(output_fd);
    ::close(input_fd);

    RunResult result;
    char chunk[4096];
    ssize_t got;
    // Read to the end before waiting: a child that fills the pipe blocks until someone empties it,
    // and would never exit.
    while ((got = ::read(output_pipe[0], chunk, sizeof chunk)) != 0) {
        if (got < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        result.output.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(output_pipe[0]);
    int wait_status = 0;
    rusage usage {};
    // wait4 gives the usage of this child, where getrusage would give the largest peak of all
    // children so far.
    while (::wait4(child, &wait_status, 0, &usage) < 0 && errno == EINTR) { }
    result.status = status_of(wait_status);
    result.peak_kib = usage.ru_maxrss;
    while ((got = ::read(errors_pipe[0], chunk, sizeof chunk)) > 0)
        result.errors.append(chunk, static_cast<std::size_t>(got));
    ::close(errors_pipe[0]);
    return result;
}

struct BackgroundRun::Process {
    // -1 before a child is started and after it is reaped. It must not reach ::kill, where -1
    // means every process the caller may signal.
    pid_t pid = -1;
    int output_fd = -1;
    int errors_fd = -1;
};

BackgroundRun::BackgroundRun(const std::string& executable, const fs::path& dir, std::string_view input,
    const RunOptions& options)
    : process_(std::make_unique<Process>())
{
    const std::string program = program_for(executable, options);
    int input_fd = temp_file_descriptor(input);
    // Files take the output as it comes, so the program does not block while nobody is reading.
    process_->output_fd = temp_file_descriptor("");
    process_->errors_fd = temp_file_descriptor("");
    process_->pid = ::fork();
    if (process_->pid == 0)
        exec_child(program, dir, input_fd, process_->output_fd, process_->errors_fd, options);
    ::close(input_fd);
}

BackgroundRun::~BackgroundRun()
{
    if (process_->pid > 0) {
        kill();
        wait();
    }
    ::close(process_->output_fd);
    ::close(process_->errors_fd);
}

void BackgroundRun::kill()
{
    send(SIGKILL);
}

void BackgroundRun::send(int signal_number)
{
    if (process_->pid > 0)
        ::kill(process_->pid, signal_number);
}

int BackgroundRun::wait()
{
    int wait_status = 0;
    while (::waitpid(process_->pid, &wait_status, 0) < 0 && errno == EINTR) { }
    // The system may give the number to another process after this, so send() and kill() must find
    // no pid, and the destructor must not wait again.
    process_->pid = -1;
    return status_of(wait_status);
}

std::string BackgroundRun::output_so_far() const
{
    return contents_of(process_->output_fd);
}

RunResult BackgroundRun::finish()
{
    RunResult result;
    // Waiting comes first, so that both files are complete when read.
    result.status = wait();
    result.output = contents_of(process_->output_fd);
    result.errors = contents_of(process_->errors_fd);
    return result;
}

// Replaces the whole mode: 0644 when the tests run as root, 0444 otherwise.
void make_read_only(const fs::path& path)
{
    // Owned by root and readable by all, a file is read-only for nobody;
    // when the tests do not run as root, the owner's write bit is removed.
    fs::permissions(path, running_as_root() ? fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read
                                                  | fs::perms::others_read
                                            : fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
}

} // namespace test_support
