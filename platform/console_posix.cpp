// POSIX only: the line end, a closed pipe, and writes to standard output.
#include "platform/console.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <sys/ioctl.h>
#include <unistd.h>

namespace platform {

// A failed write comes back as an errno value; for a closed pipe that needs SIGPIPE ignored before
// the first write.
const std::string_view line_end = "\n";

std::vector<std::string> command_line_words(int argc, const char* const* argv)
{
    // With argc 0 both ends are argv, an empty range; a fixed argv + 1 would start past the end.
    return std::vector<std::string>(argv + std::min(argc, 1), argv + argc);
}

void use_binary_console() { }

void ignore_signals_of_failed_writes()
{
    (void)std::signal(SIGPIPE, SIG_IGN);
    (void)std::signal(SIGXFSZ, SIG_IGN);
}

int write_standard_output(std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t written = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
        if (written < 0) {
            // Interrupted before any byte went out, so the same bytes are tried again.
            if (errno == EINTR)
                continue;
            return errno;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return 0;
}

std::optional<std::size_t> terminal_columns()
{
    struct winsize size {};
    // A terminal whose size was never set reports 0 columns, taken as unknown.
    if (::isatty(STDOUT_FILENO) == 0 || ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0)
        return std::nullopt;
    return size.ws_col;
}

} // namespace platform
