// POSIX only: pollmaint --edit with editors that are small shell commands:
// each way out, its output, status and files, nothing left in the board
// directory or the temporary directory, and a second edit while one runs.
#include "board_fixtures.h"
#include "program_run.h"

#include <gtest/gtest.h>

#include <cctype>
#include <sstream>

#include "posix_board.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <poll.h>
#include <pty.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace test_support;
namespace fs = std::filesystem;

namespace {

const std::string worked_file = worked_question_file();

// Runs pollmaint with `editor` as EDITOR (and `visual` as VISUAL, where
// given), its temporary directory `tmp`.
RunResult edit(const fs::path& dir, const fs::path& tmp, const std::string& editor, std::vector<std::string> arguments,
    const std::string& visual = "")
{
    ::setenv("EDITOR", editor.c_str(), 1);
    if (visual.empty())
        ::unsetenv("VISUAL");
    else
        ::setenv("VISUAL", visual.c_str(), 1);
    ::setenv("TMPDIR", tmp.c_str(), 1);
    RunOptions options;
    options.arguments = { "--edit" };
    options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
    RunResult run = run_program(POLLMAINT_EXE, dir, "", options);
    ::unsetenv("EDITOR");
    ::unsetenv("VISUAL");
    ::unsetenv("TMPDIR");
    return run;
}

TEST(Edit, EachWayOut)
{
    struct Case {
        const char* name;
        std::string editor;
        std::string visual;
        std::string output;
        std::string errors;
        int status;
        bool replaced;
        bool kept;
    };
    const Case cases[] = {
        { "a label changed", "sed -i s/Colour/Color/", "",
            "pollques.dat: question 2: the label is 'Color' in the source, 'Colour' in the question file\n"
            "pollques.dat: 2 questions, 55 of 41000 bytes of text\n",
            "", 0, true, false },
        { "VISUAL comes first", "false", "sed -i s/Colour/Color/",
            "pollques.dat: question 2: the label is 'Color' in the source, 'Colour' in the question file\n"
            "pollques.dat: 2 questions, 55 of 41000 bytes of text\n",
            "", 0, true, false },
        { "nothing changed", "true", "", "pollques.dat: unchanged: 2 questions, 55 of 41000 bytes of text\n", "", 0,
            false, false },
        { "the file replaced by the editor", "sh -c 'sed s/Colour/Color/ \"$0\" >\"$0.new\" && mv \"$0.new\" \"$0\"'", "",
            "pollques.dat: question 2: the label is 'Color' in the source, 'Colour' in the question file\n"
            "pollques.dat: 2 questions, 55 of 41000 bytes of text\n",
            "", 0, true, false },
        { "a header broken", "sed -i s/^#2/#25/", "", "",
            "pollmaint: pollques.edt:2: question number 25 is not from 1 to 20\n"
            "pollmaint: pollques.edt: your edit is kept here; pollmaint --edit offers it next time\n",
            1, false, true },
        { "the editor fails after a change", "sed -i s/Colour/Color/ \"$1\"; false", "", "",
            "pollmaint: pollques.txt: cannot edit: the editor ended with status 1\n"
            "pollmaint: pollques.edt: your edit is kept here; pollmaint --edit offers it next time\n",
            1, false, true },
    };
    for (const Case& c : cases) {
        TempDir dir;
        TempDir tmp;
        write_file(dir / "pollques.dat", worked_file);
        RunResult run = edit(dir.path(), tmp.path(), c.editor, {}, c.visual);
        EXPECT_EQ(run.output, c.output) << c.name;
        EXPECT_EQ(run.errors, c.errors) << c.name;
        EXPECT_EQ(run.status, c.status) << c.name;
        std::set<std::string> names { "pollques.dat" };
        if (c.replaced) {
            names.insert("pollques.bak");
            EXPECT_EQ(read_file(dir / "pollques.bak"), worked_file) << c.name;
            EXPECT_NE(read_file(dir / "pollques.dat"), worked_file) << c.name;
        } else {
            EXPECT_EQ(read_file(dir / "pollques.dat"), worked_file) << c.name;
        }
        if (c.kept) {
            names.insert("pollques.edt");
            const std::string kept = read_file(dir / "pollques.edt");
            EXPECT_TRUE(kept.starts_with("Edit of pollques.dat ")) << c.name;
            // Every FILE:LINE printed opens at the line meant.
            for (std::size_t at = run.errors.find("pollques.edt:"); at != std::string::npos;
                 at = run.errors.find("pollques.edt:", at + 1)) {
                if (!std::isdigit(static_cast<unsigned char>(run.errors[at + 13])))
                    continue;
                const std::size_t line = std::stoul(run.errors.substr(at + 13));
                std::istringstream lines(kept);
                std::string text;
                for (std::size_t n = 0; n < line; ++n)
                    std::getline(lines, text);
                EXPECT_TRUE(text.starts_with("#25")) << c.name << ": line " << line << " is " << text;
            }
            EXPECT_EQ(stat_of(dir / "pollques.edt").st_mode & 0777, 0600u) << c.name;
        }
        EXPECT_EQ(entries_of(dir.path()), names) << c.name;
        EXPECT_EQ(entries_of(tmp.path()), std::set<std::string> {}) << c.name;
    }
}

// Without a terminal, a kept edit stops the next --edit, which says how
// to go on; with --clear the answers are cleared with the new questions.
TEST(Edit, KeptEditAndClearing)
{
    TempDir dir;
    TempDir tmp;
    write_file(dir / "pollques.dat", worked_file);
    write_file(dir / "pollresp.dat", answer_records(3));
    write_file(dir / "pollques.edt", "Edit of pollques.dat 0\r\n#1 Age\r\n");
    RunResult stopped = edit(dir.path(), tmp.path(), "true", {});
    EXPECT_EQ(stopped.errors, "pollmaint: pollques.edt: cannot edit: it holds an edit that was not installed; run "
                              "pollmaint --edit at a terminal to continue or discard it, or remove it\n");
    EXPECT_EQ(stopped.status, 1);
    fs::remove(dir / "pollques.edt");

    // --quiet prints no line on standard output, differences included.
    RunResult both = edit(dir.path(), tmp.path(), "sed -i s/Colour/Color/", { "--clear", "3", "--quiet" });
    EXPECT_EQ(both.status, 0) << both.errors;
    EXPECT_EQ(both.output, "");
    EXPECT_EQ(read_file(dir / "pollresp.dat"), with_cleared(answer_records(3), { 3 }));
    EXPECT_EQ(entries_of(dir.path()),
        (std::set<std::string> { "pollques.bak", "pollques.dat", "pollresp.bak", "pollresp.dat" }));
}

// A second --edit, or a rebuild, while one waits in its editor is told
// the question file is busy.
TEST(Edit, SecondEditWhileOneRunsIsBusy)
{
    TempDir dir;
    TempDir tmp;
    write_file(dir / "pollques.dat", worked_file);
    write_file(dir / "questions.txt", worked_source);
    ::setenv("EDITOR", "sleep 1; true", 1);
    ::setenv("TMPDIR", tmp.path().c_str(), 1);
    RunOptions options;
    options.arguments = { "--edit" };
    BackgroundRun first(POLLMAINT_EXE, dir.path(), "", options);
    ::unsetenv("EDITOR");
    ::unsetenv("TMPDIR");
    wait_until([&] { return lock_is_held(dir / "pollques.dat.~lock"); });
    RunResult second = edit(dir.path(), tmp.path(), "true", {});
    RunOptions rebuild;
    rebuild.arguments = { "--source", "questions.txt" };
    RunResult source = run_program(POLLMAINT_EXE, dir.path(), "", rebuild);
    RunResult done = first.finish();
    EXPECT_EQ(second.status, 75);
    EXPECT_TRUE(second.errors.starts_with("pollmaint: pollques.dat.~lock: cannot create: another update is running"))
        << second.errors;
    EXPECT_EQ(source.status, 75);
    EXPECT_EQ(done.status, 0) << done.errors;
    EXPECT_EQ(entries_of(dir.path()), (std::set<std::string> { "pollques.dat", "questions.txt" }));
}

// Runs pollmaint --edit on a terminal of its own, answering each question
// it asks with the next of `answers`; what the terminal showed, and the
// exit status.
std::pair<std::string, int> on_terminal(const fs::path& dir, const fs::path& tmp, const std::string& editor,
    std::vector<std::string> answers, const char* option = nullptr)
{
    int terminal = -1;
    pid_t child = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    if (child == 0) {
        if (::chdir(dir.c_str()) != 0)
            ::_exit(126);
        ::setenv("EDITOR", editor.c_str(), 1);
        ::unsetenv("VISUAL");
        ::setenv("TMPDIR", tmp.c_str(), 1);
        ::execl(POLLMAINT_EXE, "pollmaint", "--edit", option, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    std::string seen;
    std::size_t asked = 0;
    for (;;) {
        struct pollfd ready { terminal, POLLIN, 0 };
        if (::poll(&ready, 1, 10000) <= 0)
            break;
        char chunk[256];
        ssize_t got = ::read(terminal, chunk, sizeof chunk);
        if (got <= 0)
            break;
        seen.append(chunk, static_cast<std::size_t>(got));
        std::size_t questions = 0;
        for (std::string_view end : { "without installing: ", "(d)iscard it: " }) {
            for (std::size_t at = seen.find(end); at != std::string::npos; at = seen.find(end, at + 1))
                ++questions;
        }
        if (questions > asked) {
            // A question beyond the answers gets the end of the input.
            const std::string line = asked < answers.size() ? answers[asked] + "\n" : std::string("\x04");
            ++asked;
            if (::write(terminal, line.data(), line.size()) < 0)
                break;
        }
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(terminal);
    return { seen, WIFEXITED(status) ? WEXITSTATUS(status) : -1 };
}

// A kept edit in UTF-8, continued at a terminal and kept again, is still
// one in UTF-8.
TEST(Edit, AKeptEditInUtf8StaysOneWhenContinued)
{
    TempDir dir;
    TempDir tmp;
    write_file(dir / "pollques.dat", worked_file);
    const char* utf8 = "--source-encoding=utf-8";
    auto [first, refused] = on_terminal(dir.path(), tmp.path(), "sed -i s/^#2/#25/", { "x" }, utf8);
    EXPECT_EQ(refused, 1) << first;
    ASSERT_NE(read_file(dir / "pollques.edt").find(" in UTF-8"), std::string::npos);
    auto [second, again] = on_terminal(dir.path(), tmp.path(), "true", { "c", "x" }, utf8);
    EXPECT_EQ(again, 1) << second;
    const std::string kept = read_file(dir / "pollques.edt");
    EXPECT_NE(kept.substr(0, kept.find('\n')).find(" in UTF-8"), std::string::npos) << kept;
}

// At a terminal: a refused edit asks what now, edits again or exits and
// keeps the edit; the next run offers the kept edit and continues it.
TEST(Edit, AtATerminal)
{
    TempDir dir;
    TempDir tmp;
    write_file(dir / "pollques.dat", worked_file);
    auto [first, refused] = on_terminal(dir.path(), tmp.path(), "sed -i s/^#2/#25/", { "e", "x" });
    EXPECT_EQ(refused, 1) << first;
    EXPECT_NE(first.find("What now? (e)dit again, e(x)it without installing: "), std::string::npos) << first;
    EXPECT_NE(first.find("without installing: ", first.find("without installing: ") + 1), std::string::npos)
        << "edit again asks again when the edit is still refused: " << first;
    EXPECT_TRUE(fs::exists(dir / "pollques.edt"));

    // The edit again ran the same editor once more: #2 is now #255.
    auto [second, installed] = on_terminal(dir.path(), tmp.path(), "sed -i s/^#255/#2/", { "c" });
    EXPECT_NE(second.find("pollques.edt holds an edit that was not installed: (c)ontinue it, (d)iscard it: "),
        std::string::npos)
        << second;
    EXPECT_EQ(installed, 0) << second;
    EXPECT_NE(second.find("pollques.dat: unchanged: 2 questions"), std::string::npos) << second;
    EXPECT_EQ(entries_of(dir.path()), std::set<std::string> { "pollques.dat" });
    EXPECT_EQ(entries_of(tmp.path()), std::set<std::string> {});
}

// The edit's folder is made in TMPDIR, and in /tmp where TMPDIR is unset
// or empty.
TEST(Edit, FolderInTheTemporaryDirectory)
{
    TempDir dir;
    TempDir tmp;
    write_file(dir / "pollques.dat", worked_file);
    const std::string editor = "dirname \"$1\" >'" + (dir / "where").string() + "'; :";
    struct Case {
        const char* name;
        std::optional<std::string> tmpdir;
        std::string base;
    };
    const Case cases[] = {
        { "TMPDIR set", tmp.path().string(), tmp.path().string() },
        { "TMPDIR empty", std::string(), "/tmp" },
        { "TMPDIR unset", std::nullopt, "/tmp" },
    };
    for (const Case& c : cases) {
        ::setenv("EDITOR", editor.c_str(), 1);
        ::unsetenv("VISUAL");
        if (c.tmpdir)
            ::setenv("TMPDIR", c.tmpdir->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
        RunOptions options;
        options.arguments = { "--edit", "--quiet" };
        RunResult run = run_program(POLLMAINT_EXE, dir.path(), "", options);
        ::unsetenv("EDITOR");
        ::unsetenv("TMPDIR");
        EXPECT_EQ(run.status, 0) << c.name << run.errors;
        const std::string folder = read_file(dir / "where");
        EXPECT_TRUE(folder.starts_with(c.base + "/pollmaint.")) << c.name << ": " << folder;
        EXPECT_FALSE(fs::exists(folder.substr(0, folder.size() - 1))) << c.name << ": the folder is removed";
        fs::remove(dir / "where");
    }
}

// The one folder the edit made in the temporary directory, or nothing.
fs::path edit_folder_in(const fs::path& tmp)
{
    const std::set<std::string> names = entries_of(tmp);
    return names.size() == 1 ? tmp / *names.begin() : fs::path();
}

// pollmaint --edit started in the background with `editor`, once the
// editor has written its change (Colour to Color) into the folder's file,
// and `also` where one is named: the run, and the folder.
struct EditInProgress {
    std::unique_ptr<BackgroundRun> run;
    fs::path folder;
};

EditInProgress edit_in_background(const fs::path& dir, const fs::path& tmp, const std::string& editor,
    const char* also = nullptr)
{
    ::setenv("EDITOR", editor.c_str(), 1);
    ::unsetenv("VISUAL");
    ::setenv("TMPDIR", tmp.c_str(), 1);
    RunOptions options;
    options.arguments = { "--edit" };
    EditInProgress editing { std::make_unique<BackgroundRun>(POLLMAINT_EXE, dir, "", options), {} };
    wait_until([&] {
        const fs::path folder = edit_folder_in(tmp);
        return !folder.empty() && fs::exists(folder / "pollques.txt")
            && read_file(folder / "pollques.txt").find("Color") != std::string::npos
            && (also == nullptr || fs::exists(folder / also));
    });
    editing.folder = edit_folder_in(tmp);
    ::unsetenv("EDITOR");
    ::unsetenv("TMPDIR");
    return editing;
}

// A hang-up or SIGTERM while the editor runs, after it has written a
// change: the change is kept as pollques.edt, the lock let go, the folder
// removed (kept where the editor left a rescue file), and the run ends by
// the signal; an editor that ignores the signal is killed after 10 seconds.
TEST(Edit, HangUpOrTerminationKeepsTheEdit)
{
    struct Case {
        const char* name;
        int signal_number;
        std::string editor;
        const char* stopped_by;
        bool rescue_file;
    };
    const std::string change = "sed -i s/Colour/Color/ \"$1\"; ";
    const Case cases[] = {
        { "SIGHUP", SIGHUP, change + "sleep 12;", "a hang-up (SIGHUP)", false },
        { "SIGTERM", SIGTERM, change + "sleep 12;", "a request to end (SIGTERM)", false },
        { "an editor that ignores it", SIGTERM, "trap '' TERM; " + change + "sleep 12;", "a request to end (SIGTERM)",
            false },
        { "an editor's rescue file", SIGHUP, change + "echo rescue >\"$1.save\"; sleep 12;", "a hang-up (SIGHUP)",
            true },
    };
    for (const Case& c : cases) {
        TempDir dir;
        TempDir tmp;
        write_file(dir / "pollques.dat", worked_file);
        EditInProgress editing = edit_in_background(dir.path(), tmp.path(), c.editor + " :",
            c.rescue_file ? "pollques.txt.save" : nullptr);
        const fs::path folder = editing.folder;
        editing.run->send(c.signal_number);
        RunResult done = editing.run->finish();
        EXPECT_EQ(done.status, 128 + c.signal_number) << c.name << done.errors;
        EXPECT_TRUE(done.errors.starts_with("pollmaint: " + (folder / "pollques.txt").string()
                        + ": cannot edit: the editor was stopped by " + c.stopped_by + "\n"
                        "pollmaint: pollques.edt: your edit is kept here; pollmaint --edit offers it next time\n"))
            << c.name << done.errors;
        EXPECT_NE(read_file(dir / "pollques.edt").find("Color"), std::string::npos) << c.name;
        EXPECT_EQ(read_file(dir / "pollques.dat"), worked_file) << c.name;
        EXPECT_EQ(entries_of(dir.path()), (std::set<std::string> { "pollques.dat", "pollques.edt" })) << c.name;
        EXPECT_EQ(fs::exists(folder), c.rescue_file) << c.name;
        if (c.rescue_file) {
            EXPECT_NE(done.errors.find(folder.string() + ": kept as it is: it holds files the editor left"),
                std::string::npos)
                << done.errors;
        }
    }
}

// The editor gets the signal itself, however its command is written: a
// script (run by exec, replacing the shell), the exec form, a command
// after an assignment and a shell function (run with the shell in a group
// of their own, which gets the signal). The editor here saves only when it
// is signalled, as a careful editor does on a hang-up; its save is kept.
TEST(Edit, TheEditorGetsTheSignalAndItsSaveIsKept)
{
    TempDir scripts;
    const fs::path editor = scripts / "editor";
    const fs::path ready = scripts / "ready";
    write_file(editor, "#!/bin/sh\n"
                       "trap 'sed -i s/Colour/Color/ \"$1\"; exit 0' HUP TERM\n"
                       ": > " + ready.string() + "\n"
                       "while :; do sleep 0.05; done\n");
    fs::permissions(editor, fs::perms::owner_all);
    const std::string path = editor.string();
    const std::vector<std::string> forms { path, "exec " + path, "LC_ALL=C " + path,
        "edit() { " + path + " \"$@\"; }; edit" };
    for (const std::string& form : forms) {
        for (const int signal_number : { SIGTERM, SIGHUP }) {
            const std::string at = form + ", signal " + std::to_string(signal_number);
            TempDir dir;
            TempDir tmp;
            fs::remove(ready);
            write_file(dir / "pollques.dat", worked_file);
            ::setenv("EDITOR", form.c_str(), 1);
            ::unsetenv("VISUAL");
            ::setenv("TMPDIR", tmp.path().c_str(), 1);
            RunOptions options;
            options.arguments = { "--edit" };
            BackgroundRun run(POLLMAINT_EXE, dir.path(), "", options);
            wait_until([&] { return fs::exists(ready); });
            ::unsetenv("EDITOR");
            ::unsetenv("TMPDIR");
            run.send(signal_number);
            RunResult done = run.finish();
            EXPECT_EQ(done.status, 128 + signal_number) << at << done.errors;
            EXPECT_NE(done.errors.find("pollques.edt: your edit is kept here"), std::string::npos) << at << done.errors;
            EXPECT_NE(content_or_none(dir / "pollques.edt").find("Color"), std::string::npos) << at;
            EXPECT_EQ(entries_of(tmp.path()), std::set<std::string> {}) << at << ": the folder stays";
        }
    }
}

// A folder kept for its rescue file stays when the next --edit takes its
// edit: the rescue file with it, said once; later runs leave it alone
// without a word.
TEST(Edit, AFoldersRescueFileSurvivesTheNextEdit)
{
    TempDir dir;
    TempDir tmp;
    write_file(dir / "pollques.dat", worked_file);
    EditInProgress editing = edit_in_background(dir.path(), tmp.path(),
        "sed -i s/Colour/Color/ \"$1\"; echo rescue >\"$1.save\"; sleep 12; :", "pollques.txt.save");
    const fs::path folder = editing.folder;
    editing.run->send(SIGHUP);
    (void)editing.run->finish();
    ASSERT_TRUE(fs::exists(folder / "pollques.txt.save"));
    // The operator puts the kept edit aside; the folder's edit is taken.
    fs::remove(dir / "pollques.edt");
    RunResult next = edit(dir.path(), tmp.path(), "true", {});
    EXPECT_NE(next.errors.find("pollmaint: " + folder.string()
                  + ": kept: it holds pollques.txt.save, which the editor left\n"),
        std::string::npos)
        << next.errors;
    EXPECT_NE(read_file(dir / "pollques.edt").find("Color"), std::string::npos);
    EXPECT_EQ(read_file(folder / "pollques.txt.save"), "rescue\n");
    EXPECT_EQ(entries_of(folder), std::set<std::string> { "pollques.txt.save" });
    RunResult later = edit(dir.path(), tmp.path(), "true", {});
    EXPECT_EQ(later.errors.find(folder.string()), std::string::npos) << later.errors;
    EXPECT_EQ(read_file(folder / "pollques.txt.save"), "rescue\n");
}

// A kept edit's lock that a killed run left goes with the next --edit,
// which takes the edit; a write past the file size limit is a reason
// line and status 1, not the end of the program by SIGXFSZ.
TEST(Edit, AKeptEditsDeadLockAndTheSizeLimit)
{
    TempDir dir;
    TempDir tmp;
    write_file(dir / "pollques.dat", worked_file);
    write_file(dir / "pollques.edt.~lock", "");
    RunResult run = edit(dir.path(), tmp.path(), "true", {});
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(entries_of(dir.path()), std::set<std::string> { "pollques.dat" });

    ::setenv("EDITOR", "sed -i s/Colour/Color/", 1);
    ::setenv("TMPDIR", tmp.path().c_str(), 1);
    RunOptions limited;
    limited.arguments = { "--edit" };
    limited.file_size_limit = 100;
    RunResult cut = run_program(POLLMAINT_EXE, dir.path(), "", limited);
    ::unsetenv("EDITOR");
    ::unsetenv("TMPDIR");
    EXPECT_EQ(cut.status, 1) << cut.errors;
    EXPECT_NE(cut.errors.find("File too large"), std::string::npos) << cut.errors;
    EXPECT_EQ(read_file(dir / "pollques.dat"), worked_file);
}

// A kept edit holds every line the editor wrote, byte for byte, after the
// one origin note: where the editor removed the note or cut it short, the
// note goes before the operator's text as a line of its own, never over
// it. A folder whose mark is empty is no edit of this board.
TEST(Edit, AKeptEditNeverLosesTheOperatorsLines)
{
    struct Case {
        const char* name;
        const char* editor;
        const char* first_line_kept;
    };
    const Case cases[] = {
        { "the note removed", "sed -i '1d; s/#2/#99/'", nullptr },
        { "the note cut short", "sed -i '1s/^\\(Edit of pollques.dat ....\\).*$/\\1/; s/#2/#99/'",
            "Edit of pollques.dat " },
    };
    for (const Case& c : cases) {
        TempDir dir;
        TempDir tmp;
        write_file(dir / "pollques.dat", worked_file);
        fs::create_directory(tmp / "pollmaint.empty1");
        write_file(tmp / "pollmaint.empty1" / "pollmaint.board", "");
        RunResult run = edit(dir.path(), tmp.path(), c.editor, {});
        EXPECT_EQ(run.status, 1) << c.name << run.errors;
        const std::string kept = read_file(dir / "pollques.edt");
        const std::size_t first_end = kept.find("\r\n");
        ASSERT_NE(first_end, std::string::npos) << c.name;
        EXPECT_TRUE(kept.starts_with("Edit of pollques.dat ")) << c.name << kept;
        const std::string rest = kept.substr(first_end + 2);
        EXPECT_NE(rest.find("#99"), std::string::npos) << c.name << kept;
        if (c.first_line_kept != nullptr) {
            EXPECT_TRUE(rest.starts_with(c.first_line_kept)) << c.name << ": " << kept;
        } else {
            EXPECT_FALSE(rest.starts_with("Edit of")) << c.name << ": " << kept;
        }
        EXPECT_TRUE(fs::exists(tmp / "pollmaint.empty1" / "pollmaint.board")) << c.name;
    }
}

// An editor that cannot be started is told as such, before it is run,
// naming where it came from; nothing is kept, and the next --edit runs.
TEST(Edit, AnEditorThatCannotBeStarted)
{
    TempDir dir;
    TempDir tmp;
    TempDir empty_path;
    write_file(dir / "pollques.dat", worked_file);
    RunResult missing = edit(dir.path(), tmp.path(), "no-such-editor-here --wait", {});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.errors, "pollmaint: cannot start the editor 'no-such-editor-here' (from EDITOR): set EDITOR to "
                              "the editor you use\n");
    EXPECT_EQ(entries_of(dir.path()), std::set<std::string> { "pollques.dat" });

    // With neither variable set and neither editor nor vi on the PATH.
    const std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    ::unsetenv("EDITOR");
    ::unsetenv("VISUAL");
    ::setenv("PATH", empty_path.path().c_str(), 1);
    ::setenv("TMPDIR", tmp.path().c_str(), 1);
    RunOptions options;
    options.arguments = { "--edit" };
    RunResult neither = run_program(POLLMAINT_EXE, dir.path(), "", options);
    ::setenv("PATH", path.c_str(), 1);
    ::unsetenv("TMPDIR");
    EXPECT_EQ(neither.status, 1);
    EXPECT_EQ(neither.errors, "pollmaint: cannot start the editor 'vi' (from no VISUAL or EDITOR setting): set EDITOR "
                              "to the editor you use\n");

    // An editor that runs and fails without changing the text keeps nothing.
    RunResult failing = edit(dir.path(), tmp.path(), "false", {});
    EXPECT_EQ(failing.status, 1);
    EXPECT_EQ(entries_of(dir.path()), std::set<std::string> { "pollques.dat" });
    RunResult next = edit(dir.path(), tmp.path(), "sed -i s/Colour/Color/", {});
    EXPECT_EQ(next.status, 0) << next.errors;
    EXPECT_NE(read_file(dir / "pollques.dat").find("Color"), std::string::npos);
}

// A run killed while its editor ran leaves its folder, which stays live
// while the editor runs: a second --edit leaves it alone. Once the editor
// has ended too, the next --edit of the board keeps the edit found there
// as pollques.edt and removes the folder. A live run's folder and another
// board's are left alone.
TEST(Edit, FoldersOfRunsThatEnded)
{
    TempDir dir;
    TempDir tmp;
    TempDir editor_pid;
    write_file(dir / "pollques.dat", worked_file);
    // The editor's shell, which leads the editor's process group, says
    // who it is.
    EditInProgress editing = edit_in_background(dir.path(), tmp.path(),
        "sed -i s/Colour/Color/ \"$1\"; echo $$ > " + (editor_pid / "pid").string() + "; sleep 12; :");
    const fs::path ended = editing.folder;
    editing.run->kill();
    (void)editing.run->finish();
    wait_until([&] { return fs::exists(editor_pid / "pid") && fs::file_size(editor_pid / "pid") > 0; });
    const pid_t editor = static_cast<pid_t>(std::stol(read_file(editor_pid / "pid")));
    RunResult while_editing = edit(dir.path(), tmp.path(), "true", {});
    EXPECT_EQ(while_editing.status, 0) << while_editing.errors;
    EXPECT_TRUE(fs::exists(ended / "pollques.txt")) << "the folder of a live editor was taken";
    ASSERT_EQ(::kill(-editor, SIGKILL), 0);
    wait_until([&] {
        const int mark = ::open((ended / "pollmaint.board").c_str(), O_RDONLY);
        const bool free = mark >= 0 && ::flock(mark, LOCK_EX | LOCK_NB) == 0;
        ::close(mark);
        return free;
    });
    // Another board's folder, and one whose mark a live run holds.
    const std::string board = fs::canonical(dir.path()).string();
    fs::create_directory(tmp / "pollmaint.other1");
    write_file(tmp / "pollmaint.other1" / "pollmaint.board", "/another/board\n");
    write_file(tmp / "pollmaint.other1" / "pollques.txt", "another board's edit");
    fs::create_directory(tmp / "pollmaint.live01");
    write_file(tmp / "pollmaint.live01" / "pollmaint.board", board + "\n");
    write_file(tmp / "pollmaint.live01" / "pollques.txt", "a live run's edit");
    const int live = ::open((tmp / "pollmaint.live01" / "pollmaint.board").c_str(), O_RDONLY);
    ASSERT_EQ(::flock(live, LOCK_EX), 0);
    RunResult next = edit(dir.path(), tmp.path(), "true", {});
    ::close(live);
    EXPECT_TRUE(next.errors.starts_with("pollmaint: pollques.edt: the edit that a run which ended left in "
                    + ended.string() + " is kept here\n"))
        << next.errors;
    EXPECT_EQ(next.status, 1) << "without a terminal, the kept edit stops the run";
    EXPECT_NE(read_file(dir / "pollques.edt").find("Color"), std::string::npos);
    EXPECT_FALSE(fs::exists(ended));
    EXPECT_TRUE(fs::exists(tmp / "pollmaint.other1" / "pollques.txt"));
    EXPECT_TRUE(fs::exists(tmp / "pollmaint.live01" / "pollques.txt"));
}

// With --source-encoding utf-8 the editor is given UTF-8 and its text is
// stored in the board's code page; a kept edit in UTF-8 is continued only
// in UTF-8.
TEST(Edit, InUtf8)
{
    TempDir dir;
    TempDir tmp;
    // Code page 437's o with two dots (0x94) in the question file.
    write_file(dir / "source.txt", "#1 Gr\x94\xE1" "e Your size\r\nWhich?\r\n");
    RunOptions options;
    options.arguments = { "--source", "source.txt" };
    ASSERT_EQ(run_program(POLLMAINT_EXE, dir.path(), "", options).status, 0);
    fs::remove(dir / "source.txt");
    // The editor sees UTF-8, and puts an e with an acute accent in.
    const std::string editor = "grep -q \"Gr$(printf '\\303\\266\\303\\237')e\" \"$1\" && "
                               "sed -i \"s/Your size/Ta taille $(printf '\\303\\251')/\" \"$1\"";
    RunResult run = edit(dir.path(), tmp.path(), editor, { "--source-encoding", "utf-8", "--quiet" });
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(run.status, 0);
    const std::string stored = read_file(dir / "pollques.dat");
    EXPECT_NE(stored.find("Ta taille \x82"), std::string::npos);
    EXPECT_NE(stored.find("Gr\x94\xE1" "e"), std::string::npos);
    // A character the code page lacks is refused at its line and kept.
    RunResult euro = edit(dir.path(), tmp.path(), "sed -i \"s/Which/$(printf '\\342\\202\\254')/\"",
        { "--source-encoding", "utf-8" });
    EXPECT_NE(euro.errors.find("pollques.edt:3: U+20AC EURO SIGN has no byte in code page 437 (column 1)"), std::string::npos)
        << euro.errors;
    EXPECT_EQ(euro.status, 1);
    EXPECT_NE(read_file(dir / "pollques.edt").find(" in UTF-8: "), std::string::npos);
    EXPECT_EQ(read_file(dir / "pollques.dat"), stored);
}

// What the editor leaves at the edited file's name is read only as a
// regular file: a link, a FIFO or a directory is not read, and the folder
// stays with a line that names it.
TEST(Edit, OnlyARegularFileIsReadBack)
{
    struct Case {
        const char* name;
        std::string editor;
        std::string reason;
    };
    const Case cases[] = {
        { "a link", "rm \"$1\"; ln -s /etc/passwd \"$1\"; :",
            "cannot open: a symbolic link is in its place, which is not followed" },
        { "a FIFO", "rm \"$1\"; mkfifo \"$1\"; :", "cannot open: not a regular file" },
        { "a directory", "rm \"$1\"; mkdir \"$1\"; :", "cannot open: Is a directory" },
    };
    for (const Case& c : cases) {
        TempDir dir;
        TempDir tmp;
        write_file(dir / "pollques.dat", worked_file);
        RunResult run = edit(dir.path(), tmp.path(), c.editor, {});
        const fs::path folder = edit_folder_in(tmp.path());
        ASSERT_FALSE(folder.empty()) << c.name;
        EXPECT_EQ(run.errors, "pollmaint: " + (folder / "pollques.txt").string() + ": " + c.reason + "\n"
                "pollmaint: " + folder.string() + ": kept as it is: what the editor left there is not read\n")
            << c.name;
        EXPECT_EQ(run.status, 1) << c.name;
        EXPECT_EQ(entries_of(dir.path()), std::set<std::string> { "pollques.dat" }) << c.name;
    }
}

// A kept edit that is too large is refused with its size before it is
// read; one of another user is neither offered, read nor removed, and the
// edit goes on from today's file.
TEST(Edit, KeptEditsThatAreNotOffered)
{
    TempDir dir;
    TempDir tmp;
    write_file(dir / "pollques.dat", worked_file);
    {
        std::ofstream huge(dir / "pollques.edt", std::ios::binary);
    }
    fs::resize_file(dir / "pollques.edt", std::uint64_t { 8 } << 30);
    RunResult large = edit(dir.path(), tmp.path(), "true", {});
    EXPECT_EQ(large.errors, "pollmaint: pollques.edt: cannot edit: it is 8589934592 bytes long, more than the "
                            "16777216 bytes an edit may have\n");
    EXPECT_EQ(large.status, 1);
    RecordProperty("peak_kib", std::to_string(large.peak_kib));
    fs::remove(dir / "pollques.edt");

    if (!running_as_root())
        GTEST_SKIP() << "needs root, to plant a kept edit as another user";
    fs::permissions(dir.path(), fs::perms::all | fs::perms::sticky_bit);
    write_file(dir / "pollques.edt", "Edit of pollques.dat 0000000000000000: planted\r\n#1 Planted poll\r\n");
    ASSERT_EQ(::chown((dir / "pollques.edt").c_str(), nobody, nogroup), 0);
    RunResult planted = edit(dir.path(), tmp.path(), "sed -i s/Colour/Color/", { "--quiet" });
    EXPECT_EQ(planted.errors, "pollmaint: pollques.edt: not offered: it belongs to user nobody (uid 65534)\n");
    EXPECT_EQ(planted.status, 0);
    EXPECT_NE(read_file(dir / "pollques.dat").find("Color"), std::string::npos);
    EXPECT_EQ(read_file(dir / "pollques.edt").find("Planted poll") != std::string::npos, true);

    // An edit that must be kept where pollques.edt is another user's stays
    // in its folder, and the last line says where.
    RunResult refused = edit(dir.path(), tmp.path(), "sed -i s/^#2/#25/", {});
    const fs::path folder = edit_folder_in(tmp.path());
    ASSERT_FALSE(folder.empty());
    EXPECT_TRUE(refused.errors.ends_with("pollmaint: pollques.edt: cannot create: it is another user's, and stays\n"
                                         "pollmaint: your edit is kept in "
        + (folder / "pollques.txt").string() + "\n"))
        << refused.errors;
    EXPECT_NE(read_file(folder / "pollques.txt").find("#25"), std::string::npos);
    EXPECT_EQ(refused.status, 1);
}

TEST(Edit, RefusedTogetherWith)
{
    TempDir dir;
    for (const auto& [arguments, reason] : std::vector<std::pair<std::vector<std::string>, std::string>> {
             { { "--edit", "--dry-run" }, "--edit and --dry-run are not given together" },
             { { "--edit", "--json" }, "--edit and --json are not given together" },
             { { "--edit", "--source", "q.txt" }, "--edit and --source are not given together" },
             { { "--strict", "--clear", "3" }, "--strict goes with --edit" },
             { { "edit" }, "'edit' is no command; did you mean --edit?" } }) {
        RunOptions options;
        options.arguments = arguments;
        RunResult run = run_program(POLLMAINT_EXE, dir.path(), "", options);
        EXPECT_EQ(run.errors, "pollmaint: " + reason + "\npollmaint: see pollmaint --help\n");
        EXPECT_EQ(run.status, 2);
    }
    EXPECT_EQ(entries_of(dir.path()), std::set<std::string> {});
}

} // namespace
