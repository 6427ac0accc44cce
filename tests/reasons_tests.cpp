// What an operator learns when something fails: standard output keeps the
// dialogue's own texts, and each failure adds its reason on standard error;
// the exit status tells a script whether all that was asked was done;
// --help and --version touch nothing; DOS directory texts are found in any
// case.
#include "board_fixtures.h"
#include "program_run.h"

#include <gtest/gtest.h>

#include <regex>

#include <algorithm>

using namespace test_support;
namespace fs = std::filesystem;

namespace {


// Drives rulesmod, pollmaint and polltool as separate processes, each run in a temporary directory
// filled with just the files its case needs. The run helpers hand back standard output, standard
// error and the exit status, and the tests compare these with the expected texts, then often read
// the directory again to see what was changed or left alone. Where a test runs a program several
// times in one directory, the later runs depend on the files and permissions the earlier ones
// left. Tests that need POSIX permissions, devices or limits skip themselves elsewhere.
RunResult run_with_arguments(const char* program, const fs::path& dir, std::string_view input,
    std::vector<std::string> arguments)
{
    RunOptions options;
    options.arguments = std::move(arguments);
    return run_program(program, dir, input, options);
}

// A path as the programs print it on this system.
std::string shown(std::string path)
{
#ifdef _WIN32
    // On Windows "missing/vorkane.rls" becomes "missing\vorkane.rls"; on other systems the text
    // passes through unchanged.
    std::replace(path.begin(), path.end(), '/', '\\');
#endif
    return path;
}

// The reason is compared whole, so an added or missing hint fails the test as much as a wrong
// error text does.
TEST(Reasons, RulesFileThatCannotBeLoaded)
{
    struct Case {
        const char* name;
        const char* path_file;  // nullptr: none
        // A name ending in '/' is made as a directory; any other name becomes a file holding the
        // standard rules.
        std::vector<std::string> files;
        std::string reason;
    };
    // The board hint is expected just in the first case, where both the rules file and vorkane.pth
    // are absent. A path file, or something already at vorkane.rls, leaves the plain error. The
    // path file's backslashes come out as separators, so "missing\" leads to missing/vorkane.rls.
    // The cases under #ifndef need a system where C: is an ordinary name, where names differing in
    // case can stand side by side, and where a name may hold control bytes.
    const Case cases[] = {
        { "no path file, no rules file", nullptr, {},
            "rulesmod: vorkane.rls: cannot open: No such file or directory; with no vorkane.pth either this is no "
            "board directory: run rulesmod in the board's directory, or give it with -C" },
        { "missing directory", "missing\\\r\n", {},
            "rulesmod: " + shown("missing/vorkane.rls") + ": cannot open: No such file or directory" },
        { "directory in its place", nullptr, { "vorkane.rls/" },
            "rulesmod: vorkane.rls: cannot open: Is a directory" },
#ifndef _WIN32
        { "DOS drive path", "C:\\GAME\\\r\n", {},
            "rulesmod: C:/GAME/vorkane.rls: cannot open: No such file or directory" },
        { "two names differing in case", nullptr, { "VORKANE.RLS", "Vorkane.rls" },
            "rulesmod: vorkane.rls: cannot open: several files have this name in different cases" },
        { "control bytes in the directory's name", "game\x1b[31m\\\r\n", {},
            "rulesmod: 'game\\x1b[31m/vorkane.rls': cannot open: No such file or directory" },
#endif
    };
    for (const Case& c : cases) {
        TempDir dir;
        // nullptr leaves vorkane.pth out altogether, which is what makes the hint about the board
        // directory possible.
        if (c.path_file != nullptr)
            write_file(dir / "vorkane.pth", c.path_file);
        for (const std::string& file : c.files) {
            // The slash is a mark for this loop and is cut off, so "vorkane.rls/" makes a
            // directory named vorkane.rls.
            if (file.ends_with('/'))
                fs::create_directory(dir / file.substr(0, file.size() - 1));
            else
                write_file(dir / file, standard_rules);
        }
        // The answers are supplied although the load fails before they matter; the run must end
        // with the load message and not go on into the dialogue.
        RunResult run = run_program(RULESMOD_EXE, dir.path(), "y n");
        EXPECT_TRUE(run.output.ends_with("\n\nUnable to load Rules file\n")) << c.name;
        EXPECT_EQ(run.errors, c.reason + "\n") << c.name;
        EXPECT_EQ(run.status, 1) << c.name;
    }
}

// pollmaint and polltool outside a board (neither of the poll's files
// here, in any case) say where to run; polltool beside a question file
// does not (pollmaint's clearing there is a new board's, which has nothing
// to clear).
TEST(Reasons, PollProgramsOutsideABoardSayWhereToRun)
{
    struct Case {
        const char* program;
        std::vector<std::string> arguments;
        bool question_file;
        // Matched against the end of standard error, so lines before it do not fail the case.
        std::string last_line;
    };
    const std::string missing = "pollresp.dat: cannot open: No such file or directory";
    const Case cases[] = {
        { POLLMAINT_EXE, { "--clear", "3" }, false,
            "pollmaint: " + missing + "; this is no board directory: run pollmaint in the board's directory, or give it "
                "with -C" },
        { POLLTOOL_EXE, { "report" }, false,
            "polltool: " + missing + "; this is no board directory: run polltool in the board's directory, or give it "
                "with -C" },
        { POLLTOOL_EXE, { "report" }, true, "polltool: " + missing },
    };
    for (const Case& c : cases) {
        TempDir dir;
        // The name is written in capitals, so on a file system that minds case this also shows
        // that the question file is recognised in another case.
        if (c.question_file)
            write_file(dir / "POLLQUES.DAT", worked_question_file());
        RunOptions options;
        options.arguments = c.arguments;
        RunResult run = run_program(c.program, dir.path(), "", options);
        // Asks for failure alone, because this table mixes two programs and does not fix the
        // status of each.
        EXPECT_NE(run.status, 0) << c.last_line;
        EXPECT_TRUE(run.errors.ends_with(c.last_line + "\n")) << run.errors;
    }
}

// Three failures in the order a run meets them: opening the file, replacing it, and writing the
// new text. One file serves all three, so the steps cannot be reordered freely.
TEST(Reasons, RulesFileThatCannotBeReadOrSaved)
{
    SKIP_WITHOUT_POSIX_FILE_CONTROLS();
    TempDir dir;
    write_file(dir / "vorkane.rls", standard_rules);
    // Both modes take away read permission. Root is not held back by permission bits, so the runs
    // that depend on them are started with as_other_user().
    fs::permissions(dir / "vorkane.rls", running_as_root() ? fs::perms::none : fs::perms::owner_write);
    RunResult unreadable = run_program(RULESMOD_EXE, dir.path(), "y n", as_other_user());
    EXPECT_EQ(unreadable.errors, "rulesmod: vorkane.rls: cannot open: Permission denied\n");
    EXPECT_EQ(unreadable.status, 1);

    // The file has to be readable again here: the expected output runs to the end of the dialogue,
    // so the failure comes at the save and not at the load.
    make_read_only(dir / "vorkane.rls");
    RunResult read_only = run_program(RULESMOD_EXE, dir.path(), "y n", as_other_user());
    EXPECT_TRUE(read_only.output.ends_with("and then re-run KELDOS.EXE\n"));
    // The wording depends on who runs the tests: under root the reason is the system's refusal,
    // otherwise it is that the file is read-only.
    EXPECT_EQ(read_only.errors, running_as_root() ? "rulesmod: vorkane.rls: cannot replace: Permission denied\n"
                                                  : "rulesmod: vorkane.rls: cannot replace: read-only file\n");
    EXPECT_EQ(read_only.status, 1);

    // The new line, "20 300 100000 200000 1" with its CR LF, is 24 bytes and cannot fit a limit of
    // 5. The expected reason is "cannot write" and not "cannot replace", so the write must fail
    // before replacement is reached.
    RunResult full = run_program(RULESMOD_EXE, dir.path(), "y n", with_file_size_limit(5));
    EXPECT_EQ(full.errors, "rulesmod: vorkane.rls: cannot write: File too large\n");
    // The old rules are still complete, which would not hold if the new text were written over the
    // file in place.
    EXPECT_EQ(read_file(dir / "vorkane.rls"), standard_rules);
}

// Empty input is not taken as consent to the current settings: the run reports the early end on
// both streams and fails.
TEST(Reasons, RulesInputThatEndsFirst)
{
    TempDir dir;
    write_file(dir / "vorkane.rls", standard_rules);
    RunResult run = run_program(RULESMOD_EXE, dir.path(), "");
    EXPECT_TRUE(run.output.ends_with("\nEnd of input - the rules file was not changed.\n"));
    EXPECT_EQ(run.errors, "rulesmod: standard input: cannot read: the input ended before the settings were accepted\n");
    EXPECT_EQ(run.status, 1);
}

// Standard input that is closed or cannot be read is the end of the input,
// with its reason, never an abort.
TEST(Reasons, StandardInputThatFails)
{
    SKIP_WITHOUT_POSIX_FILE_CONTROLS();
    struct Case {
        RunOptions::Input input;
        const char* reason;
    };
    // Reading a closed descriptor and reading a directory fail with different system errors, and
    // the reason must carry the one that occurred.
    for (const Case& c : { Case { RunOptions::Input::closed, "Bad file descriptor" },
             Case { RunOptions::Input::directory, "Is a directory" } }) {
        TempDir dir;
        write_file(dir / "vorkane.rls", standard_rules);
        write_file(dir / "pollresp.dat", answer_records(2));
        RunOptions options;
        options.input = c.input;
        RunResult rules = run_program(RULESMOD_EXE, dir.path(), "", options);
        EXPECT_TRUE(rules.output.ends_with("\nEnd of input - the rules file was not changed.\n")) << rules.output;
        // Two lines are expected in this order: the dialogue's own complaint that the input ended
        // early, then the system's reason for the failed read.
        EXPECT_EQ(rules.errors, std::string("rulesmod: standard input: cannot read: the input ended before the settings "
                                            "were accepted\nrulesmod: standard input: cannot read: ")
                + c.reason + "\n");
        EXPECT_EQ(rules.status, 1);
        RunResult poll = run_program(POLLMAINT_EXE, dir.path(), "", options);
        // Without input pollmaint still gets as far as the clearing prompt, so the unanswered
        // rebuild question does not start a rebuild.
        EXPECT_TRUE(poll.output.ends_with("Clear user responses for which question ([ENTER] to end) ? ")) << poll.output;
        EXPECT_EQ(poll.errors, std::string("pollmaint: standard input: cannot read: ") + c.reason + "\n");
        EXPECT_EQ(poll.status, 1);
        EXPECT_EQ(read_file(dir / "vorkane.rls"), standard_rules);
        EXPECT_EQ(read_file(dir / "pollresp.dat"), answer_records(2));
        // The exact set of names also rules out a leftover temporary or backup file.
        EXPECT_EQ(entries_of(dir.path()), (std::set<std::string> { "pollresp.dat", "vorkane.rls" }));
    }
}

// A source that is no regular file is one that cannot be opened: it is
// never read, so a device that never ends cannot hold the program.
TEST(Reasons, QuestionSourceThatIsNoRegularFile)
{
    SKIP_WITHOUT_POSIX_FILE_CONTROLS();
    TempDir dir;
    write_file(dir / "pollques.dat", "old");
    RunOptions bounded;
    // If the device were read after all, the run would not end by itself; the limit turns that
    // into a failed test instead of a hanging one.
    bounded.timeout_seconds = 20;
    // The answers are: y to rebuild, the device as source, an empty line to give up at the
    // repeated prompt, and an empty line to end the clearing.
    RunResult run = run_program(POLLMAINT_EXE, dir.path(), "y\n/dev/zero\n\n\n", bounded);
    EXPECT_NE(run.output.find("Source file for question text : Error opening file.\n\n"
                              "Source file for question text : Changed your mind, eh? Ok.\n"),
        std::string::npos)
        << run.output;
    EXPECT_EQ(run.errors, "pollmaint: /dev/zero: cannot open: not a regular file\n");
    // Giving up at the second prompt counts as a change of mind, so the source that failed before
    // it does not make the run fail.
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(read_file(dir / "pollques.dat"), "old");

    // The same options are reused so that the time limit holds for polltool too.
    bounded.arguments = { "check", "/dev/zero" };
    RunResult check = run_program(POLLTOOL_EXE, dir.path(), "", bounded);
    EXPECT_EQ(check.output, "");
    EXPECT_EQ(check.errors, "polltool: /dev/zero: cannot open: not a regular file\n");
    // polltool answers a source it cannot open with 2, where the pollmaint runs in these tests
    // fail with 1.
    EXPECT_EQ(check.status, 2);
}

// Each refused source: the same message as ever on standard output, and on
// standard error the line and the fault that decides.
TEST(Reasons, QuestionSourceRefusals)
{
    struct Case {
        std::string source;
        const char* message;
        std::string reason;
    };
    const std::string long_text = std::string(77, 'x') + "\r\n";
    std::string too_long = "#1 Big\r\n";
    for (int i = 0; i < 540; ++i)
        too_long += long_text;
    const Case cases[] = {
        { "notes\r\n#1 Age\r\ntext\r\n\r\n#25 Late\r\n", "Improper text file format!",
            "pollmaint: questions.txt:5: question number 25 is not from 1 to 20" },
        { "#1 Age\r\n#2 \r\n#0\r\n", "Improper text file format!",
            "pollmaint: questions.txt:2: the question has no label" },
        { std::string("#1 Age\r\nbo\0dy\r\n", 15), "Improper text file format!",
            "pollmaint: questions.txt:2: the line holds a zero byte" },
        { std::string("#0 A\0ge\r\n", 9), "Improper text file format!",
            "pollmaint: questions.txt:1: the line holds a zero byte" },
        { "just text\r\n #1 Indented\r\n", "No questions found in file!",
            "pollmaint: questions.txt: no questions: no line begins with #" },
        { too_long, "Question texts too long for the question file!",
            "pollmaint: questions.txt:527: the question texts pass the 41000 bytes of the question file" },
    };
    for (const Case& c : cases) {
        TempDir dir;
        write_file(dir / "questions.txt", c.source);
        // The last empty line answers the clearing prompt, which still comes after a refused
        // source.
        RunResult run = run_program(POLLMAINT_EXE, dir.path(), "y\nquestions.txt\n\n");
        EXPECT_NE(run.output.find(std::string("Source file for question text : ") + c.message + "\n\n"),
            std::string::npos)
            << c.reason << run.output;
        EXPECT_EQ(run.errors, c.reason + "\n");
        EXPECT_EQ(run.status, 1) << c.reason;
        // A refused source must not leave even a partly written question file.
        EXPECT_FALSE(fs::exists(dir / "pollques.dat"));
    }
}

// The second half relies on the first: the clearing there leaves the pollresp.bak that the later
// reason mentions.
TEST(Reasons, PollFilesAndRetries)
{
    TempDir dir;
    write_file(dir / "questions.txt", worked_source);
    // The 42 extra bytes are too few for a record, so the run counts 4 records and warns about the
    // rest.
    write_file(dir / "pollresp.dat", answer_records(4) + std::string(42, 'p'));
    // The first name fails and the prompt comes again; the second name rebuilds, 2 clears that
    // question's answers, and the empty line ends.
    RunResult run = run_program(POLLMAINT_EXE, dir.path(), "y\nnothing.txt\nquestions.txt\n2\n\n");
    EXPECT_TRUE(run.output.ends_with("4 records processed\n"));
    EXPECT_EQ(run.errors, "pollmaint: nothing.txt: cannot open: No such file or directory\n"
                          "pollmaint: pollresp.dat: warning: a trailing partial record of 42 bytes was dropped\n");
    // Neither a mistyped name that was followed by a good one nor the warning about the partial
    // record makes the run fail.
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(read_file(dir / "pollresp.dat"), with_cleared(answer_records(4), { 2 }));

    // Removing the answers while their backup stays brings out the reason that offers --restore.
    fs::remove(dir / "pollresp.dat");
    RunResult missing = run_program(POLLMAINT_EXE, dir.path(), "n\n2\n\n");
    EXPECT_TRUE(missing.output.ends_with("Updating response file...\nError opening data file.\n"));
    EXPECT_EQ(missing.errors, "pollmaint: pollresp.dat: cannot open: No such file or directory; pollresp.bak is "
                              "here: pollmaint --restore puts it back\n");
    EXPECT_EQ(missing.status, 1);
}

// The reason of a copy that the disk cannot hold is in the full-disk
// table of robustness_tests.cpp, beside the file it leaves.

// A rebuild that was asked for and gave no question file fails the run,
// also when the answers are cleared after it; declining or changing one's
// mind does not.
TEST(ExitStatus, Pollmaint)
{
    struct Case {
        const char* name;
        std::string source;
        std::string input;
        int status;
    };
    // In "changed mind" the empty line after y withdraws the rebuild, and the 2 then goes to the
    // clearing prompt. In "refused source" the same 2 is carried out although the status is
    // already bound to be 1.
    const Case cases[] = {
        { "rebuilt and cleared", worked_source, "y\nquestions.txt\n2\n\n", 0 },
        { "declined, nothing chosen", worked_source, "n\n\n", 0 },
        { "changed mind", worked_source, "y\n\n2\n\n", 0 },
        { "refused source, answers cleared", "#0 Bad\r\n", "y\nquestions.txt\n2\n\n", 1 },
        { "no questions", "text\r\n", "y\nquestions.txt\n\n", 1 },
        { "answers cleared without a rebuild", worked_source, "n\n2\n\n", 0 },
    };
    for (const Case& c : cases) {
        TempDir dir;
        write_file(dir / "questions.txt", c.source);
        write_file(dir / "pollresp.dat", answer_records(3));
        RunResult run = run_program(POLLMAINT_EXE, dir.path(), c.input);
        EXPECT_EQ(run.status, c.status) << c.name;
        // Inputs ending this way chose question 2, so its answers must be cleared whatever the
        // status, including after a refused rebuild.
        if (c.input.ends_with("2\n\n")) {
            EXPECT_EQ(read_file(dir / "pollresp.dat"), with_cleared(answer_records(3), { 2 })) << c.name;
        }
    }
}

TEST(Options, HelpAndVersionTouchNothing)
{
    struct Case {
        const char* program;
        const char* name;
    };
    for (const Case& c : { Case { RULESMOD_EXE, "rulesmod" }, Case { POLLMAINT_EXE, "pollmaint" } }) {
        TempDir dir;
        write_file(dir / "vorkane.rls", standard_rules);
        write_file(dir / "pollresp.dat", answer_records(2));
        for (const char* option : { "--help", "--version" }) {
            // The input would answer either dialogue and change files if an option failed to end
            // the run first.
            RunResult run = run_with_arguments(c.program, dir.path(), "y n\n2\n\n", { option });
            EXPECT_EQ(run.status, 0) << c.name << option;
            EXPECT_EQ(run.errors, "");
            // Made a std::string because comparing two char pointers would compare addresses and
            // not text.
            if (std::string(option) == "--help") {
                EXPECT_TRUE(run.output.starts_with(std::string("Usage: ") + c.name + " [-C DIR]\n"))
                    << run.output;
                EXPECT_NE(run.output.find(std::string("The manual is ") + c.name + "(1).\n"), std::string::npos);
            } else {
                // Accepts a version such as 2.4.1 or 2.4.1+git7.0af3; the optional \r allows for
                // Windows line ends.
                EXPECT_TRUE(std::regex_search(run.output,
                    std::regex("^" + std::string(c.name) + R"( [0-9]+\.[0-9]+\.[0-9]+(\+git[0-9]+\.[0-9a-f]+)?\r?\nCopyright \(C\) )")))
                    << run.output;
            }
        }
        // Options are taken in order: the unknown one ends the run with status 2 before --help is
        // seen, so no help is printed.
        RunResult other = run_with_arguments(c.program, dir.path(), "", { "--frobnicate", "--help" });
        EXPECT_EQ(other.output, "") << "an unknown option ends the run first";
        EXPECT_EQ(other.status, 2);
        EXPECT_EQ(read_file(dir / "vorkane.rls"), standard_rules);
        EXPECT_EQ(read_file(dir / "pollresp.dat"), answer_records(2));
        EXPECT_EQ(entries_of(dir.path()), (std::set<std::string> { "pollresp.dat", "vorkane.rls" }));
    }
}

// --help and --version whose output cannot be written: each program's
// status for output that failed.
TEST(Options, HelpThatCannotBeWritten)
{
    SKIP_WITHOUT_POSIX_FILE_CONTROLS();
    struct Case {
        const char* program;
        const char* name;
        int status;
    };
    // polltool's status for failed output is 2, while the two dialogue programs give 1.
    for (const Case& c : { Case { RULESMOD_EXE, "rulesmod", 1 }, Case { POLLMAINT_EXE, "pollmaint", 1 },
             Case { POLLTOOL_EXE, "polltool", 2 } }) {
        for (const char* option : { "--help", "--version" }) {
            TempDir dir;
            RunOptions options;
            // Every write to a full device fails, so a program that did not check its output would
            // wrongly end with 0.
            options.output = RunOptions::Output::full_device;
            options.arguments = { option };
            RunResult run = run_program(c.program, dir.path(), "", options);
            EXPECT_EQ(run.status, c.status) << c.name << option;
            EXPECT_EQ(run.errors, std::string(c.name) + ": standard output: cannot write: No space left on device\n");
        }
    }
}

TEST(DosDirectory, FoundInAnyCase)
{
#ifdef _WIN32
    GTEST_SKIP() << "the Windows file system itself ignores case";
#endif
    struct Case {
        const char* path_file;
        std::vector<std::string> dirs;
        // Spelled exactly as created, so the result is read back from the very file the program
        // had to find.
        std::string rules;  // where the rules file is
    };
    // The second case has no closing backslash and still names a directory. The third has the file
    // name itself in another case. In the last, both game/vork and GAME/VORK exist, and the exact
    // spelling must win, since the other holds no rules file.
    const Case cases[] = {
        { "GAME\\VORK\\\r\n", { "game/vork" }, "game/vork/vorkane.rls" },
        { "Game\\VORK\r\n", { "game/Vork" }, "game/Vork/vorkane.rls" },
        { "GAME\\VORK\\\r\n", { "GAME/vork" }, "GAME/vork/VORKANE.RLS" },
        { "game\\vork\\\r\n", { "game/vork", "GAME/VORK" }, "game/vork/vorkane.rls" },
    };
    for (const Case& c : cases) {
        TempDir dir;
        write_file(dir / "vorkane.pth", c.path_file);
        for (const std::string& sub : c.dirs)
            fs::create_directories(dir / sub);
        write_file(dir / c.rules, standard_rules);
        RunResult run = run_program(RULESMOD_EXE, dir.path(), "y n");
        EXPECT_EQ(run.status, 0) << c.path_file << run.errors;
        EXPECT_EQ(run.errors, "");
        // The answer y becomes the closing 1 and n leaves the four numbers alone, so this line
        // shows that the file in the found directory was saved.
        EXPECT_EQ(read_file(dir / c.rules), "20 300 100000 200000 1\r\n") << c.path_file;
    }
}

} // namespace
