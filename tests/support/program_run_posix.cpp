#include "program_run.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <grp.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace test_support {

namespace fs = std::filesystem;

namespace {

constexpr uid_t nobody = 65534;

fs::path make_temp_dir()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/boardtest.XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot create a temporary directory");
    return pattern;
}

int temp_file_descriptor(std::string_view contents)
{
    fs::path dir = make_temp_dir();
    fs::path file = dir / "stream";
    write_file(file, contents);
    int fd = ::open(file.c_str(), O_RDWR);
    fs::remove_all(dir);
    if (fd < 0)
        throw std::runtime_error("cannot open a stream file");
    return fd;
}

[[noreturn]] void exec_child(const std::string& executable, const fs::path& dir, int input_fd, int output_fd,
    const RunOptions& options)
{
    if (::chdir(dir.c_str()) != 0 || ::dup2(input_fd, 0) < 0 || ::dup2(output_fd, 1) < 0)
        ::_exit(127);
    rlimit cpu { 20, 20 };
    ::setrlimit(RLIMIT_CPU, &cpu);
    if (options.file_size_limit) {
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit size { *options.file_size_limit, *options.file_size_limit };
        ::setrlimit(RLIMIT_FSIZE, &size);
    }
    if (options.unprivileged && ::geteuid() == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0)
            ::_exit(126);
    }
    ::execl(executable.c_str(), executable.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
}

} // namespace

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
    // Standard output is a pipe, so that a file-size limit applies only to
    // the files the program writes.
    int input_fd = temp_file_descriptor(input);
    int output_pipe[2];
    if (::pipe(output_pipe) != 0)
        throw std::runtime_error("cannot create a pipe");
    pid_t child = ::fork();
    if (child == 0) {
        ::close(output_pipe[0]);
        exec_child(executable, dir, input_fd, output_pipe[1], options);
    }
    ::close(output_pipe[1]);
    ::close(input_fd);

    RunResult result;
    char chunk[4096];
    ssize_t got;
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
    while (::waitpid(child, &wait_status, 0) < 0 && errno == EINTR) { }
    result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
    return result;
}

BackgroundRun::BackgroundRun(const std::string& executable, const fs::path& dir, std::string_view input)
{
    int input_fd = temp_file_descriptor(input);
    int output_fd = ::open("/dev/null", O_WRONLY);
    pid_ = ::fork();
    if (pid_ == 0)
        exec_child(executable, dir, input_fd, output_fd, {});
    ::close(input_fd);
    ::close(output_fd);
}

BackgroundRun::~BackgroundRun()
{
    if (pid_ > 0) {
        kill();
        wait();
    }
}

void BackgroundRun::kill()
{
    if (pid_ > 0)
        ::kill(pid_, SIGKILL);
}

int BackgroundRun::wait()
{
    int wait_status = 0;
    while (::waitpid(pid_, &wait_status, 0) < 0 && errno == EINTR) { }
    pid_ = -1;
    return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
}

void make_read_only(const fs::path& path)
{
    // Owned by root and readable by all, a file is read-only for nobody;
    // when the tests do not run as root, the owner's write bit is removed.
    fs::permissions(path, running_as_root() ? fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read
                                                  | fs::perms::others_read
                                            : fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
}

} // namespace test_support
