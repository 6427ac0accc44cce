// The bash completions as an operator meets them: an interactive bash on a
// pseudo-terminal, the completion scripts sourced, a line typed with TAB
// keystrokes, and the words the command was given read back. Unlike words
// handed to the completion functions ready split, this meets bash's own
// split of a line at "=".
#include "program_run.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <pty.h>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>

using namespace test_support;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view prompt = "ready> ";

// The start-up file of the bash under test: a plain prompt, the three
// completion scripts, and each program replaced by a function that prints
// the words it was given, so that the line is read back exactly.
std::string start_up_file()
{
    std::string text = "PS1='" + std::string(prompt) + "'\nbind 'set bell-style none'\n";
    for (const char* program : { "rulesmod", "pollmaint", "polltool" }) {
        text += std::string("source '") + COMPLETIONS_DIR + "/" + program + "'\n";
        text += std::string(program) + "() { printf '<%s>' \"$@\"; printf '\\n'; }\n";
    }
    return text;
}

// Reads the terminal until `wanted` has been seen `count` times or the
// shell has ended (or 10 seconds pass without output).
bool read_until(int terminal, std::string& seen, std::string_view wanted, std::size_t count)
{
    for (;;) {
        std::size_t found = 0;
        for (std::size_t at = seen.find(wanted); at != std::string::npos; at = seen.find(wanted, at + 1))
            ++found;
        if (found >= count)
            return true;
        struct pollfd ready { terminal, POLLIN, 0 };
        if (::poll(&ready, 1, 10000) <= 0)
            return false;
        char chunk[512];
        ssize_t got = ::read(terminal, chunk, sizeof chunk);
        if (got <= 0)
            return false;
        seen.append(chunk, static_cast<std::size_t>(got));
    }
}

// Types each line, after its prompt, into an interactive bash started in
// `dir`, and gives everything the terminal showed.
std::string typed_into_bash(const fs::path& dir, const std::vector<std::string>& lines)
{
    write_file(dir / ".bashrc-under-test", start_up_file());
    int terminal = -1;
    pid_t child = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    if (child == 0) {
        if (::chdir(dir.c_str()) != 0)
            ::_exit(126);
        ::setenv("HOME", dir.c_str(), 1);
        ::setenv("INPUTRC", "/dev/null", 1);
        ::setenv("TERM", "dumb", 1);
        ::unsetenv("HISTFILE");
        ::execl("/bin/bash", "bash", "--noprofile", "--rcfile", ".bashrc-under-test", "-i",
            static_cast<char*>(nullptr));
        ::_exit(127);
    }
    std::string seen;
    std::size_t prompts = 1;
    for (const std::string& line : lines) {
        if (!read_until(terminal, seen, prompt, prompts++))
            break;
        const std::string typed = line + "\n";
        if (::write(terminal, typed.data(), typed.size()) < 0)
            break;
    }
    if (read_until(terminal, seen, prompt, prompts)) {
        const std::string_view leave = "exit\n";
        if (::write(terminal, leave.data(), leave.size()) < 0)
            ::kill(child, SIGKILL);
    }
    read_until(terminal, seen, "\x01never", 1);
    ::close(terminal);
    int status = 0;
    ::waitpid(child, &status, 0);
    return seen;
}

TEST(Completions, TabInARealBashCompletesEveryForm)
{
    if (::access("/bin/bash", X_OK) != 0)
        GTEST_SKIP() << "needs /bin/bash";
    struct Case {
        std::string typed;
        std::string given;
    };
    const std::vector<Case> cases = {
        { "pollmaint --ed\t", "<--edit>" },
        { "pollmaint --source-enc\tutf\t", "<--source-encoding><utf-8>" },
        { "pollmaint --source quest\t", "<--source><questions.txt>" },
        { "pollmaint --source=quest\t", "<--source=questions.txt>" },
        { "pollmaint --source=\t", "<--source=questions.txt>" },
        { "pollmaint -C boa\t", "<-C><board/>" },
        { "polltool report --encoding=lat\t", "<report><--encoding=latin1>" },
        { "polltool report --encoding cp\t", "<report><--encoding><cp437>" },
        { "polltool --directory=board ch\t", "<--directory=board><check>" },
        { "polltool check --against=quest\t --st\t", "<check><--against=questions.txt><--strict>" },
        { "rulesmod --set game=of\t", "<--set><game=off>" },
        { "rulesmod --set=tur\t9", "<--set=turns=9>" },
        { "rulesmod --set tur\t9 --qu\t", "<--set><turns=9><--quiet>" },
        { "rulesmod --get cre\t", "<--get><credits>" },
        { "pollmaint -C board --source ans\t", "<-C><board><--source><answers.txt>" },
        { "polltool --directory=board report ans\t", "<--directory=board><report><answers.txt>" },
        { "polltool report -- --c\t", "<report><--><--c>" },
    };
    TempDir dir;
    write_file(dir / "questions.txt", "");
    fs::create_directory(dir / "board");
    write_file(dir / "board" / "answers.txt", "");
    std::vector<std::string> lines;
    for (const Case& c : cases)
        lines.push_back(c.typed);
    const std::string seen = typed_into_bash(dir.path(), lines);
    for (const Case& c : cases)
        EXPECT_NE(seen.find(c.given + "\r\n"), std::string::npos) << "typed " << c.typed << "\nthe terminal:\n" << seen;
}

} // namespace
