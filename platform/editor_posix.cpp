// POSIX only: the system's part of an edit in the operator's editor (see
// editor.h).
#include "platform/editor.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace platform {

namespace fs = std::filesystem;

namespace detail {
const std::string_view system_editor = "vi";
} // namespace detail

Result<PrivateFolder> PrivateFolder::make()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = (base != nullptr && *base != '\0' ? std::string(base) : std::string("/tmp")) + "/pollmaint.XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
        return system_failure(Step::create, pattern, errno);
    return PrivateFolder(fs::path(pattern));
}

Status run_editor(const std::string& editor, const fs::path& file)
{
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    struct sigaction old_int {};
    struct sigaction old_quit {};
    ::sigaction(SIGINT, &ignore, &old_int);
    ::sigaction(SIGQUIT, &ignore, &old_quit);
    const std::string script = editor + " \"$@\"";
    const std::string path = fs::absolute(file).string();
    pid_t child = ::fork();
    if (child == 0) {
        ::sigaction(SIGINT, &old_int, nullptr);
        ::sigaction(SIGQUIT, &old_quit, nullptr);
        ::execl("/bin/sh", "sh", "-c", script.c_str(), editor.c_str(), path.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    int error = child < 0 ? errno : 0;
    while (child > 0 && ::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            error = errno;
            break;
        }
    }
    ::sigaction(SIGINT, &old_int, nullptr);
    ::sigaction(SIGQUIT, &old_quit, nullptr);
    if (error != 0)
        return system_failure(Step::edit, file, error);
    if (WIFSIGNALED(status))
        return Failure { Step::edit, file, "the editor was ended by signal " + std::to_string(WTERMSIG(status)) };
    if (WEXITSTATUS(status) != 0)
        return Failure { Step::edit, file, "the editor ended with status " + std::to_string(WEXITSTATUS(status)) };
    return {};
}

bool standard_input_is_terminal()
{
    return ::isatty(0) == 1;
}

FileMode private_mode_in(const fs::path& dir)
{
    struct stat info {};
    const bool as_root_elsewhere = ::geteuid() == 0 && ::stat(dir.c_str(), &info) == 0 && info.st_uid != 0;
    if (as_root_elsewhere)
        return FileMode { info.st_uid, info.st_gid, 0600, true };
    return FileMode { ::geteuid(), ::getegid(), 0600, true };
}

} // namespace platform
