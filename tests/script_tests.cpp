// The programs from a script: each option form with its exact output and
// files afterwards, the refused forms touching nothing, dry runs leaving
// every byte and name as it was, the backups, and what the dialogue says
// of answers it does not take.
#include "board_fixtures.h"
#include "program_run.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/text_encoding.h"

#include <random>

#include <set>

#include <map>

using namespace test_support;
namespace fs = std::filesystem;

namespace {

// The UTF-8 of text in code page 437, and back, by the programs' tables.
std::string utf8_of_cp437(const std::string& text)
{
    // One byte above 0x7F becomes two or three bytes here, so a source written through this
    // function is longer on disk than the board bytes it compiles into.
    return platform::to_utf8(text, platform::Encoding::cp437);
}

// The way back: the text is decoded one character at a time and each character becomes one board
// byte. A character the code page lacks becomes '?', so a comparison against the result fails
// visibly instead of the helper throwing.
std::string platform_cp437_of(const std::string& utf8)
{
    std::string bytes;
    // The view shrinks from the front by each character's length, so the loop relies on every
    // length being at least 1. An empty text gives an empty result.
    for (std::string_view rest = utf8; !rest.empty();) {
        const platform::Utf8Character c = platform::next_utf8_character(rest);
        // An e with an acute accent, the two bytes C3 A9, comes out as the single byte 0x82.
        bytes.push_back(static_cast<char>(platform::board_byte(c.code_point, platform::Encoding::cp437).value_or('?')));
        rest.remove_prefix(c.length);
    }
    return bytes;
}

// Both are built during static initialization, before main runs, so the functions that make them
// must not depend on objects of another source file that may be initialized later. The tests only
// read them, and each run gets its own copy on disk.
const std::string records = answer_records(3);
const std::string worked_file = worked_question_file();

using Files = std::map<std::string, std::string>;

// One row of a table for run_case: the directory before, the command line, and the exact streams,
// status and directory afterwards. Several tests below declare a local struct of the same name
// with other fields, which hides this one inside them.
struct Case {
    const char* name;
    const char* program;
    std::vector<std::string> arguments;
    // File name to contents. An empty map starts the program in an empty directory.
    Files before;
    // Compared byte for byte, as the errors are, so a changed word or a missing newline in a
    // program's message fails the row.
    std::string output;
    std::string errors;
    // In the tables that use this struct, 0 is a job done or with nothing to do, 1 a job that
    // failed on its files, and 2 a refused command line or a rules value that fails its check.
    int status;
    Files after;  // every file of the directory afterwards
};

// With "pollmaint" and "unknown option '-x'" this gives "pollmaint: unknown option '-x'" and
// "pollmaint: see pollmaint --help", each on a line of its own. The messages in refused_output
// repeat the same two lines and must change together with these.
std::string usage_refusal(const std::string& program, const std::string& reason)
{
    return program + ": " + reason + "\n" + program + ": see " + program + " --help\n";
}

// What a refused run asked for JSON prints: one object of its messages.
std::string json_failure(const std::vector<std::string>& messages)
{
    // The messages are put between the quotes as they stand, with no escaping, so a caller must
    // not pass one that holds a double quote, a backslash or a control character. The refusals
    // quote arguments in single quotes, which need none.
    std::string object = "{\"ok\": false, \"messages\": [";
    // The separator goes before each message but the first: two messages a and b give ["a", "b"],
    // and none give [].
    for (std::size_t i = 0; i < messages.size(); ++i)
        object += (i == 0 ? "\"" : ", \"") + messages[i] + "\"";
    // The object has no "dry_run" and no "files" key. A pollmaint job that gets past its command
    // line and then fails prints both, which is why the row "JSON of a failure" spells its object
    // out instead of calling this.
    return object + "]}\n";
}

// The standard output of a refused command line: with --json, the
// refusal's object.
std::string refused_output(const std::string& program, const std::vector<std::string>& arguments,
    const std::string& reason)
{
    // Only the separate word --json counts, wherever it stands in the arguments. Without it a
    // refusal prints nothing on standard output, and its lines go to standard error alone.
    if (std::find(arguments.begin(), arguments.end(), "--json") == arguments.end())
        return "";
    // The same two lines usage_refusal puts on standard error, here without their newlines.
    // Standard error still gets them with --json, so a row expects the refusal in both places.
    return json_failure({ program + ": " + reason, program + ": see " + program + " --help" });
}

// Each call works in a fresh directory, so rows cannot affect one another and their order does not
// matter. The checks are EXPECTs: one failing row reports every difference it has, and the rows
// after it still run.
void run_case(const Case& c, const std::string& input = "")
{
    TempDir dir;
    for (const auto& [name, bytes] : c.before)
        write_file(dir / name, bytes);
    RunOptions options;
    options.arguments = c.arguments;
    RunResult run = run_program(c.program, dir.path(), input, options);
    EXPECT_EQ(run.output, c.output) << c.name;
    EXPECT_EQ(run.errors, c.errors) << c.name;
    EXPECT_EQ(run.status, c.status) << c.name;
    // The names are gathered while the contents are compared, for the check of the whole directory
    // at the end.
    std::set<std::string> names;
    for (const auto& [name, bytes] : c.after) {
        names.insert(name);
        EXPECT_EQ(read_file(dir / name), bytes) << c.name << ": " << name;
    }
    // This catches what the loop above cannot see: a file nobody listed, such as a pollresp.tmp
    // left behind or a backup that a dry run should not have made. A row with an empty map expects
    // an empty directory.
    EXPECT_EQ(entries_of(dir.path()), names) << c.name;
}

// The rows pin the rules of the backups. A replaced file's bytes move to its .bak, a run that
// changes nothing keeps the .bak it finds, and a restore swaps the two files. Jobs given together
// are done together or not at all: when the clearing fails, pollques.dat is "old" again and no
// pollques.bak remains.
TEST(PollmaintScript, EachFormWithItsFiles)
{
    // The current question file is just the word "old", which is no question file. A plain
    // --source still replaces it and keeps it as the backup; only --clear-changed has to read it,
    // and that is tested further down.
    const Files board { { "questions.txt", worked_source }, { "pollques.dat", "old" }, { "pollresp.dat", records } };
    // For rows where the file is really written. The dry run adds "would be written" and the
    // repeated rebuild has "unchanged:" in the middle, so those rows spell their line out.
    const std::string rebuilt = "pollques.dat: 2 questions, 55 of 41000 bytes of text\n";
    // Some numbers in the rows come from their contents. "3,5-6" with a second --clear of 1 gives
    // 1, 3, 5, 6, merged and in order. The partial record of 4 bytes is the word "tail" after
    // three whole records. The backup "now" is the 3 bytes of 960 that are too short for the
    // question table.
    const Case cases[] = {
        { "rebuild", POLLMAINT_EXE, { "--source", "questions.txt" }, board, rebuilt, "", 0,
            { { "questions.txt", worked_source }, { "pollques.dat", worked_file }, { "pollques.bak", "old" },
                { "pollresp.dat", records } } },
        { "clear with ranges and --clear twice", POLLMAINT_EXE, { "--clear", "3,5-6", "--clear=1" }, board,
            "pollresp.dat: questions 1, 3, 5, 6 cleared in 3 records\n", "", 0,
            { { "questions.txt", worked_source }, { "pollques.dat", "old" },
                { "pollresp.dat", with_cleared(records, { 1, 3, 5, 6 }) }, { "pollresp.bak", records } } },
        { "rebuild then clear", POLLMAINT_EXE, { "--clear", "20", "--source=questions.txt" }, board,
            rebuilt + "pollresp.dat: question 20 cleared in 3 records\n", "", 0,
            { { "questions.txt", worked_source }, { "pollques.dat", worked_file }, { "pollques.bak", "old" },
                { "pollresp.dat", with_cleared(records, { 20 }) }, { "pollresp.bak", records } } },
        { "dry run of both", POLLMAINT_EXE, { "--dry-run", "--source", "questions.txt", "--clear", "2-3" }, board,
            "pollques.dat: 2 questions, 55 of 41000 bytes of text would be written\n"
            "pollresp.dat: questions 2, 3 would be cleared in 3 records\n",
            "", 0, board },
        { "a refused source clears nothing", POLLMAINT_EXE, { "--source", "bad.txt", "--clear", "3" },
            { { "bad.txt", "#25 Late\r\n" }, { "pollresp.dat", records } }, "",
            "pollmaint: bad.txt:1: question number 25 is not from 1 to 20\n", 1,
            { { "bad.txt", "#25 Late\r\n" }, { "pollresp.dat", records } } },
        { "no answer file", POLLMAINT_EXE, { "--clear", "3" }, {}, "",
            "pollmaint: pollresp.dat: cannot open: No such file or directory; this is no board directory: run "
            "pollmaint in the board's directory, or give it with -C\n",
            1, {} },
        { "restore without a backup", POLLMAINT_EXE, { "--restore" }, { { "pollresp.dat", records } }, "",
            "pollmaint: pollresp.bak: cannot open: No such file or directory\n", 1, { { "pollresp.dat", records } } },
        { "restore, which can itself be undone", POLLMAINT_EXE, { "--restore" },
            { { "pollresp.dat", "new" }, { "pollresp.bak", records + "tail" } },
            "pollresp.dat: restored from pollresp.bak\n", "pollmaint: pollresp.bak: warning: a trailing partial record of 4 bytes is restored with the records\n",
            0, { { "pollresp.dat", records + "tail" }, { "pollresp.bak", "new" } } },
        { "dry run of a restore", POLLMAINT_EXE, { "--restore", "--dry-run" },
            { { "pollresp.dat", "new" }, { "pollresp.bak", records } },
            "pollresp.dat: would be restored from pollresp.bak\n", "", 0,
            { { "pollresp.dat", "new" }, { "pollresp.bak", records } } },
        { "quiet", POLLMAINT_EXE, { "-q", "--clear", "3" }, { { "pollresp.dat", records } }, "", "", 0,
            { { "pollresp.dat", with_cleared(records, { 3 }) }, { "pollresp.bak", records } } },
        { "quiet keeps the failures", POLLMAINT_EXE, { "--quiet", "--restore" }, { { "pollresp.dat", records } }, "",
            "pollmaint: pollresp.bak: cannot open: No such file or directory\n", 1, { { "pollresp.dat", records } } },
        { "a dead run's lock, with --wait", POLLMAINT_EXE, { "--clear", "3", "--wait", "0" },
            { { "pollresp.dat", records }, { "pollresp.tmp", "" } }, "pollresp.dat: question 3 cleared in 3 records\n",
            "", 0,
            { { "pollresp.dat", with_cleared(records, { 3 }) }, { "pollresp.bak", records } } },
        { "JSON", POLLMAINT_EXE, { "--json", "--source", "questions.txt", "--clear", "3,5" }, board,
            "{\"ok\": true, \"dry_run\": false, \"files\": [{\"file\": \"pollques.dat\", \"job\": \"rebuild\", "
            "\"changed\": true, \"questions\": 2, \"text_bytes\": 55, \"text_area\": 41000}, {\"file\": "
            "\"pollresp.dat\", \"job\": \"clear\", \"changed\": true, \"cleared\": [3, 5], \"records\": 3}], "
            "\"messages\": []}\n",
            "", 0,
            { { "questions.txt", worked_source }, { "pollques.dat", worked_file }, { "pollques.bak", "old" },
                { "pollresp.dat", with_cleared(records, { 3, 5 }) }, { "pollresp.bak", records } } },
        { "JSON of a failure", POLLMAINT_EXE, { "--restore", "--json", "--dry-run" }, { { "pollresp.dat", records } },
            "{\"ok\": false, \"dry_run\": true, \"files\": [], \"messages\": [\"pollmaint: pollresp.bak: cannot open: "
            "No such file or directory\"]}\n",
            "pollmaint: pollresp.bak: cannot open: No such file or directory\n", 1, { { "pollresp.dat", records } } },
        // A retried job finds nothing to do and keeps the only backup.
        { "the same clearing twice", POLLMAINT_EXE, { "--clear", "3" },
            { { "pollresp.dat", with_cleared(records, { 3 }) }, { "pollresp.bak", records } },
            "pollresp.dat: question 3 already clear in 3 records\n", "", 0,
            { { "pollresp.dat", with_cleared(records, { 3 }) }, { "pollresp.bak", records } } },
        { "a dry run of a clearing that is done", POLLMAINT_EXE, { "--clear", "3,5", "--dry-run" },
            { { "pollresp.dat", with_cleared(records, { 3, 5 }) } },
            "pollresp.dat: questions 3, 5 already clear in 3 records\n", "", 0,
            { { "pollresp.dat", with_cleared(records, { 3, 5 }) } } },
        { "the same rebuild twice", POLLMAINT_EXE, { "--source", "questions.txt", "--clear", "1" },
            { { "questions.txt", worked_source }, { "pollques.dat", worked_file }, { "pollques.bak", "old" },
                { "pollresp.dat", with_cleared(records, { 1 }) }, { "pollresp.bak", records } },
            "pollques.dat: unchanged: 2 questions, 55 of 41000 bytes of text\n"
            "pollresp.dat: question 1 already clear in 3 records\n",
            "", 0,
            { { "questions.txt", worked_source }, { "pollques.dat", worked_file }, { "pollques.bak", "old" },
                { "pollresp.dat", with_cleared(records, { 1 }) }, { "pollresp.bak", records } } },
        { "a rebuild whose clearing fails is undone", POLLMAINT_EXE, { "--source", "questions.txt", "--clear", "1" },
            { { "questions.txt", worked_source }, { "pollques.dat", "old" }, { "pollresp.bak", records } }, "",
            "pollmaint: pollresp.dat: cannot open: No such file or directory; pollresp.bak is here: pollmaint "
            "--restore puts it back\n",
            1, { { "questions.txt", worked_source }, { "pollques.dat", "old" }, { "pollresp.bak", records } } },
        { "a restore where pollresp.dat is missing", POLLMAINT_EXE, { "--restore" }, { { "pollresp.bak", records } },
            "pollresp.dat: restored from pollresp.bak\n", "", 0,
            { { "pollresp.dat", records }, { "pollresp.bak", records } } },
        { "both backups restored", POLLMAINT_EXE, { "--restore-questions", "--restore" },
            { { "pollques.dat", "new" }, { "pollques.bak", worked_file }, { "pollresp.dat", "now" },
                { "pollresp.bak", records } },
            "pollques.dat: restored from pollques.bak\npollresp.dat: restored from pollresp.bak\n", "", 0,
            { { "pollques.dat", worked_file }, { "pollques.bak", "new" }, { "pollresp.dat", records },
                { "pollresp.bak", "now" } } },
        { "neither backup where one is refused", POLLMAINT_EXE, { "--restore-questions", "--restore" },
            { { "pollques.dat", "new" }, { "pollques.bak", worked_file }, { "pollresp.dat", "now" },
                { "pollresp.bak", worked_file } },
            "", "pollmaint: pollresp.bak: cannot restore: it looks like a question file, not an answer file\n", 1,
            { { "pollques.dat", "new" }, { "pollques.bak", worked_file }, { "pollresp.dat", "now" },
                { "pollresp.bak", worked_file } } },
        { "an answer file is no question backup", POLLMAINT_EXE, { "--restore-questions", "--dry-run" },
            { { "pollques.dat", worked_file }, { "pollques.bak", "now" } }, "",
            "pollmaint: pollques.bak: cannot restore: it is not a question file (too short for the question table: 3 "
            "bytes of 960)\n",
            1, { { "pollques.dat", worked_file }, { "pollques.bak", "now" } } },
        { "a question file is no backup to restore", POLLMAINT_EXE, { "--restore" },
            { { "pollresp.dat", records }, { "pollresp.bak", worked_file } }, "",
            "pollmaint: pollresp.bak: cannot restore: it looks like a question file, not an answer file\n", 1,
            { { "pollresp.dat", records }, { "pollresp.bak", worked_file } } },
    };
    for (const Case& c : cases)
        run_case(c);
}

// A refusal has to come before any file is read or written, so every row uses the same directory
// before and after and expects status 2.
TEST(PollmaintScript, RefusedCommandLinesTouchNothing)
{
    const Files board { { "questions.txt", worked_source }, { "pollresp.dat", records } };
    // A row holds only what differs between refusals; the program's name and the pointer to --help
    // are added when the expected text is built.
    struct Refusal {
        std::vector<std::string> arguments;
        // An empty reason marks the one row that is no usage error: -C with a directory that does
        // not exist, which has a line of its own.
        std::string reason;
    };
    // The rows for --clear show which part of a list is quoted. "3,,4" fails at its empty piece,
    // shown as ''. "7-25" is quoted as the whole range although only 25 is out of bounds. "7-5"
    // gets the turned range 5-7 as advice. With two --clear options, only the one that fails is
    // named.
    const Refusal refusals[] = {
        { { "--dry-ru" }, "unknown option '--dry-ru'; did you mean --dry-run?" },
        { { "--clear", "3", "4" }, "unexpected argument '4'" },
        { { "--dry-run" }, "--dry-run goes with --source, --clear, --restore, --restore-questions or --archive" },
        { { "--clear" }, "option '--clear' needs a value" },
        { { "--restore=yes" }, "option '--restore' takes no value" },
        { { "-x" }, "unknown option '-x'" },
        { { "--source", "a", "--source", "b" }, "--source is given once" },
        { { "--restore", "--clear", "3" }, "--restore is a job of its own" },
        { { "--archive", "--restore" }, "--restore is a job of its own" },
        { { "--archive-dir", "old", "--clear", "3" }, "--archive-dir goes with --archive" },
        { { "--archive", "--archive-name", "../up" }, "--archive-name '../up': it does not begin with a dot" },
        { { "--archive", "--archive-name", "a/b" }, "--archive-name 'a/b': it holds letters, digits, '.', '_' and '-' only" },
        { { "--clear", "five" }, "--clear 'five': 'five' is no question number from 1 to 20 and no range of them" },
        { { "--clear", "0" }, "--clear '0': '0' is no question number from 1 to 20 and no range of them" },
        { { "--clear", "21" }, "--clear '21': '21' is no question number from 1 to 20 and no range of them" },
        { { "--clear", "3,,4" }, "--clear '3,,4': '' is no question number from 1 to 20 and no range of them" },
        { { "--clear", "7-5" }, "--clear '7-5': '7-5' is a reversed range; give it as 5-7" },
        { { "--clear", "7-25" }, "--clear '7-25': '7-25' is no question number from 1 to 20 and no range of them" },
        { { "--clear", "3", "--clear", "x" }, "--clear 'x': 'x' is no question number from 1 to 20 and no range of them" },
        { { "--quiet" }, "--quiet goes with --source, --clear, --restore, --restore-questions, --edit or --archive" },
        { { "--json" }, "--json goes with --source, --clear, --restore, --restore-questions or --archive" },
        { { "--json" }, "--json goes with --source, --clear, --restore, --restore-questions or --archive" },
        { { "--json", "-q", "--clear", "3" }, "--quiet and --json are not given together" },
        { { "--clear", "3", "--wait", "soon" }, "--wait 'soon': give a whole number of seconds from 0 to 3600" },
        { { "clear", "1" }, "'clear' is no command; did you mean --clear?" },
        { { "Restore-Questions" }, "'Restore-Questions' is no command; did you mean --restore-questions?" },
        { { "-C", "missing", "--clear", "3" }, "" },
    };
    for (const Refusal& refusal : refusals) {
        // The failure to enter a directory is a single line with no pointer to --help, so
        // usage_refusal cannot build it.
        const std::string errors = refusal.reason.empty()
            ? "pollmaint: missing: cannot enter: No such file or directory\n"
            : usage_refusal("pollmaint", refusal.reason);
        // The row is built on the spot and lives until run_case returns. Every row has the name
        // "refused", so a failure is told apart by the expected and actual text, not by the name.
        // The row with an empty reason must stay without --json, because refused_output would
        // build an object around the empty reason.
        run_case({ "refused", POLLMAINT_EXE, refusal.arguments, board,
            refused_output("pollmaint", refusal.arguments, refusal.reason), errors, 2, board });
    }
}

// A mistyped option is refused with the option it was likely meant to
// be, in each program; one far from any gets no guess.
TEST(Scripts, AMistypedOptionGetsASuggestion)
{
    // It hides the Case above. No files are listed because the directory starts empty and has to
    // stay so.
    struct Case {
        const char* program;
        std::vector<std::string> arguments;
        // Only this line is compared. What follows it, such as the pointer to --help, is left to
        // the tables of refusals.
        std::string first_line;
    };
    // The near misses are a letter left out (--sorce), two letters swapped (--cvs, --shwo,
    // --clear-chnaged) and one dash for two (-source). The row for --frobnicate has no suggestion
    // and so checks that the line ends after the quoted option.
    const std::vector<Case> cases {
        { POLLMAINT_EXE, { "--sorce", "q.txt" }, "pollmaint: unknown option '--sorce'; did you mean --source?" },
        { POLLMAINT_EXE, { "--source", "q.txt", "--clear-chnaged" },
            "pollmaint: unknown option '--clear-chnaged'; did you mean --clear-changed?" },
        { POLLMAINT_EXE, { "-source", "q.txt" }, "pollmaint: unknown option '-source'; did you mean --source?" },
        { POLLTOOL_EXE, { "report", "--cvs" }, "polltool: unknown option '--cvs'; did you mean --csv?" },
        { RULESMOD_EXE, { "--shwo" }, "rulesmod: unknown option '--shwo'; did you mean --show?" },
        { RULESMOD_EXE, { "--frobnicate" }, "rulesmod: unknown option '--frobnicate'" },
    };
    for (const Case& c : cases) {
        // q.txt is named in some rows but does not exist. The option must be refused before the
        // source is looked for, or the first line would be about a missing file and the status
        // would differ.
        TempDir dir;
        RunOptions options;
        options.arguments = c.arguments;
        RunResult run = run_program(c.program, dir.path(), "", options);
        EXPECT_EQ(run.status, 2) << c.first_line;
        // If the program printed no newline, find gives npos and the whole text is compared, so an
        // unfinished line is still checked.
        EXPECT_EQ(run.errors.substr(0, run.errors.find('\n')), c.first_line);
        EXPECT_EQ(entries_of(dir.path()), std::set<std::string> {}) << c.first_line;
    }
}

// A new board has no answer file until its first user answers: the weekly
// rebuild with its clearing installs the question file and writes no
// answer file, and a clearing beside a question file has nothing to
// clear; both say so, status 0. A backup beside no answer file is named,
// status 1, nothing done.
TEST(PollmaintScript, ANewBoardTakesItsFirstPoll)
{
    // A row gives only names for the files before and after; their contents follow from the names
    // in the loop below. q.txt is written for every row and so appears in each expected set.
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::vector<const char*> files;
        int status;
        // The word "json" is a marker, not a text to compare: it selects the search for single
        // keys in the loop below.
        std::string output;
        std::string errors;
        std::set<std::string> after;
    };
    // The same line is expected from the real run, the dry run and the clearing alone, because
    // none of them has an answer file to change.
    const std::string no_answers = "pollresp.dat: no answers yet (the file does not exist); nothing to clear\n";
    // It has no newline, since the rows go on in different ways: the real run adds the remark
    // about the new board, and the dry run puts "would be written" before that remark.
    const std::string rebuilt = "pollques.dat: 2 questions, 55 of 41000 bytes of text";
    const Case cases[] = {
        { "the first poll", { "--source", "q.txt", "--clear-changed" }, {}, 0,
            rebuilt + " (no question or answer file was here)\n" + no_answers, "", { "pollques.dat", "q.txt" } },
        { "its dry run", { "--source", "q.txt", "--clear-changed", "--dry-run" }, {}, 0,
            rebuilt + " would be written (no question or answer file was here)\n" + no_answers, "", { "q.txt" } },
        { "quietly", { "--source", "q.txt", "--clear", "1", "--quiet" }, {}, 0, "", "", { "pollques.dat", "q.txt" } },
        { "in JSON", { "--source", "q.txt", "--clear", "1", "--json" }, {}, 0, "json", "", { "pollques.dat", "q.txt" } },
        { "a clearing beside a question file", { "--clear", "3" }, { "pollques.dat" }, 0, no_answers, "",
            { "pollques.dat", "q.txt" } },
        { "a backup beside no answer file", { "--source", "q.txt", "--clear", "1" }, { "pollresp.bak" }, 1, "",
            "pollmaint: pollresp.dat: cannot open: No such file or directory; pollresp.bak is here: pollmaint "
            "--restore puts it back\n",
            { "pollresp.bak", "q.txt" } },
    };
    for (const Case& c : cases) {
        TempDir dir;
        write_file(dir / "q.txt", worked_source);
        // The string_view makes this a comparison of characters; two const char pointers would be
        // compared by address. pollques.dat gets a real question file, and the other name,
        // pollresp.bak, gets a plain word, since that row fails on the backup being there at all.
        for (const char* name : c.files)
            write_file(dir / name, std::string_view(name) == "pollques.dat" ? worked_question_file() : "backup");
        RunOptions options;
        options.arguments = c.arguments;
        RunResult run = run_program(POLLMAINT_EXE, dir.path(), "", options);
        EXPECT_EQ(run.status, c.status) << c.name << run.errors;
        // The entry for the clearing is there even though there was no file to clear. It says so
        // with "changed" false, no records and "exists" false, and a script can tell this from an
        // answer file that was already clear.
        if (c.output == "json") {
            EXPECT_NE(run.output.find("\"file\": \"pollresp.dat\", \"job\": \"clear\", \"changed\": false"),
                std::string::npos)
                << run.output;
            EXPECT_NE(run.output.find("\"records\": 0, \"exists\": false"), std::string::npos) << run.output;
        } else {
            EXPECT_EQ(run.output, c.output) << c.name;
        }
        EXPECT_EQ(run.errors, c.errors) << c.name;
        EXPECT_EQ(entries_of(dir.path()), c.after) << c.name;
        // The bytes are the same whether this run installed the file or the row put it there
        // beforehand. The check therefore covers both the rebuild and a clearing that must leave
        // the question file alone.
        if (c.after.contains("pollques.dat")) {
            EXPECT_EQ(read_file(dir / "pollques.dat"), worked_question_file()) << c.name;
        }
    }
}

// --clear-changed needs a current question file it can read: one cut
// short, or too long to be one, refuses the job before anything changes,
// in a dry run too. With no current file at all, every question the new
// file defines counts as changed.
TEST(PollmaintScript, ClearChangedNeedsACurrentFileItCanRead)
{
    // It hides the constant of the same name above and holds the same three records.
    const std::string records = answer_records(3);
    // The question table takes 960 bytes, so a file of 950 ends inside the table and cannot be
    // compared question by question.
    const std::string cut = worked_question_file().substr(0, 950);
    // 2 << 20 is 2097152, so two mebibytes of zero bytes follow a file that is valid by itself. It
    // must be refused for its length although its beginning could be read.
    const std::string overlong = worked_question_file() + std::string(2 << 20, '\0');
    // Four runs: each of the two files, once for real and once with --dry-run, all with the same
    // expectations. A dry run that promised a rebuild the real run refuses would fail here.
    for (const std::string& current : { cut, overlong }) {
        for (const bool dry_run : { false, true }) {
            TempDir dir;
            write_file(dir / "questions.txt", worked_source);
            write_file(dir / "pollques.dat", current);
            write_file(dir / "pollresp.dat", records);
            RunOptions options;
            options.arguments = { "--source", "questions.txt", "--clear-changed" };
            if (dry_run)
                options.arguments.push_back("--dry-run");
            RunResult run = run_program(POLLMAINT_EXE, dir.path(), "", options);
            // The size tells the two files apart in a failure message, for example "950 bytes, dry
            // run".
            const std::string at = std::to_string(current.size()) + (dry_run ? " bytes, dry run" : " bytes");
            EXPECT_EQ(run.status, 1) << at << run.errors;
            EXPECT_EQ(run.output, "") << at;
            // Only the beginning and the end of the line are pinned, since the reason between them
            // depends on what is wrong with the file.
            EXPECT_TRUE(run.errors.starts_with("pollmaint: pollques.dat: cannot tell which questions changed: "))
                << at << run.errors;
            EXPECT_TRUE(run.errors.ends_with("; give the questions to clear with --clear, or --restore-questions "
                                             "first\n"))
                << at << run.errors;
            EXPECT_EQ(read_file(dir / "pollques.dat"), current) << at;
            EXPECT_EQ(read_file(dir / "pollresp.dat"), records) << at;
            // Neither a pollques.bak nor a temporary file may appear: the refusal comes before the
            // rebuild starts, although the new source itself is good.
            EXPECT_EQ(entries_of(dir.path()),
                (std::set<std::string> { "pollques.dat", "pollresp.dat", "questions.txt" }))
                << at;
        }
    }
    // The other half of the rule, with answers but no pollques.dat. A missing file is a board
    // without questions so far, not an unreadable one.
    TempDir dir;
    write_file(dir / "questions.txt", "#1 Age How old are you?\r\n#3 Pet Your pet\r\n");
    write_file(dir / "pollresp.dat", records);
    RunOptions options;
    options.arguments = { "--source", "questions.txt", "--clear-changed", "--json" };
    RunResult run = run_program(POLLMAINT_EXE, dir.path(), "", options);
    EXPECT_EQ(run.status, 0) << run.errors;
    // Question 2 is in neither the source nor a current file, so it has not changed and its
    // answers stay.
    EXPECT_NE(run.output.find("\"cleared\": [1, 3]"), std::string::npos) << run.output;
    EXPECT_EQ(read_file(dir / "pollresp.dat"), with_cleared(records, { 1, 3 }));
}

// The options that decide where pollmaint works, and those that make it only print something.
// Files are checked in both the directory entered and the one the program was started in.
TEST(PollmaintScript, HelpVersionAndAnotherDirectory)
{
    {
        // A second -C is taken from the first, as git and make take them.
        TempDir dir;
        fs::create_directories(dir / "a" / "b");
        write_file(dir / "a" / "b" / "pollresp.dat", records);
        RunOptions nested;
        // -qC is two short options in one word, and C takes the next argument as its value. "b"
        // exists only inside "a", so a second -C taken from the starting directory would fail to
        // enter it.
        nested.arguments = { "-C", "a", "-qC", "b", "--clear", "3" };
        RunResult run = run_program(POLLMAINT_EXE, dir.path(), "", nested);
        EXPECT_EQ(run.status, 0) << run.errors;
        EXPECT_EQ(read_file(dir / "a" / "b" / "pollresp.dat"), with_cleared(records, { 3 }));
        // Two printing options in one word are accepted. Only the status is checked, not which of
        // the two texts is printed.
        nested.arguments = { "-hV" };
        EXPECT_EQ(run_program(POLLMAINT_EXE, dir.path(), "", nested).status, 0);
    }
    TempDir dir;
    fs::create_directory(dir / "board");
    write_file(dir / "board" / "pollresp.dat", records);
    write_file(dir / "board" / "questions.txt", worked_source);
    RunOptions options;
    // questions.txt is named without a directory but lies in board, so the run succeeds only if -C
    // takes effect before the source is opened.
    options.arguments = { "-C", "board", "--source", "questions.txt", "--clear", "2" };
    RunResult run = run_program(POLLMAINT_EXE, dir.path(), "", options);
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(read_file(dir / "board" / "pollresp.dat"), with_cleared(records, { 2 }));
    // Nothing was written where the program was started: no backup, temporary or lock file.
    EXPECT_EQ(entries_of(dir.path()), std::set<std::string> { "board" });
    // Each option comes with a real clearing of question 3, which it must suppress. The check
    // after the loop expects question 2 alone to be cleared, as the earlier run left it.
    for (const char* option : { "-h", "-V" }) {
        options.arguments = { option, "--clear", "3" };
        RunResult standard = run_program(POLLMAINT_EXE, dir.path() / "board", "", options);
        EXPECT_EQ(standard.status, 0);
        // The std::string around "-h" makes this compare the characters; two const char pointers
        // would be compared by address.
        EXPECT_TRUE(standard.output.starts_with(option == std::string("-h") ? "Usage: pollmaint" : "pollmaint 1.0.0"))
            << standard.output;
    }
    EXPECT_EQ(read_file(dir / "board" / "pollresp.dat"), with_cleared(records, { 2 }));
}

// What a script's rebuild or save takes otherwise than written is said:
// a title cut, values a rules file lacks.
TEST(Scripts, WhatIsTakenOtherwiseIsSaid)
{
    TempDir dir;
    // The title is 41 bytes, and its first 28 end exactly after the word "long", so the kept part
    // in the warning has no half word.
    write_file(dir / "long.txt", "#1 Age A title that is far too long for the file\r\ntext\r\n");
    RunOptions options;
    options.arguments = { "--source", "long.txt" };
    RunResult rebuilt = run_program(POLLMAINT_EXE, dir.path(), "", options);
    // A title that is cut is a warning and no failure: the file is still written and the status is
    // 0.
    EXPECT_EQ(rebuilt.errors, "pollmaint: long.txt:1: warning: the title is 41 bytes long; the first 28 bytes are "
                              "kept: A title that is far too long\n");
    EXPECT_EQ(rebuilt.status, 0);
    // On a board whose texts are UTF-8 the characters are named too.
    write_file(dir / "utf.txt", "#1 Gr\xC3\xB6\xC3\x9F" "e1234\r\ntext\r\n");
    // The label is G, r, two letters of two bytes each, then e1234: 11 bytes and 9 characters. The
    // first 10 bytes drop only the final 4, which leaves 8 characters. In the literals the string
    // is split before the e, because an e and digits right after \x9F would be read as part of the
    // hex escape.
    options.arguments = { "--source", "utf.txt", "--source-encoding", "utf-8", "--encoding", "utf-8" };
    RunResult utf8 = run_program(POLLMAINT_EXE, dir.path(), "", options);
    EXPECT_EQ(utf8.errors, "pollmaint: utf.txt:1: warning: the label is 11 bytes long (9 characters); the first 10 "
                           "bytes (8 characters) are kept: Gr\xC3\xB6\xC3\x9F" "e123\n");
    EXPECT_EQ(utf8.status, 0);
    // Reading stops at "abc", so turns is 20, planets is 300, and credits, score and game count as
    // 0.
    write_file(dir / "vorkane.rls", "20 300 abc\r\n");
    // The option gives turns only, so the score stays 0 and the check refuses the save. In the
    // table for rulesmod, the row "a set repairs it" also starts from a short file but gives a
    // score too, and is written.
    options.arguments = { "--set", "turns=20" };
    RunResult saved = run_program(RULESMOD_EXE, dir.path(), "", options);
    // Two lines for two facts: first what could not be read, then why the save was refused. The
    // second names the missing values because the 0 it complains of stands nowhere in the file.
    EXPECT_EQ(saved.errors, "rulesmod: vorkane.rls: 'abc' is no number\n"
                            "rulesmod: vorkane.rls: score must be more than 0, not 0 (the values the file lacks read "
                            "as 0); nothing was changed\n");
    EXPECT_EQ(saved.status, 2);
}

// --clear-changed clears exactly the questions a new source changes,
// the ones polltool check --against names; only where the texts are
// stored, or the lines before the first question, change nothing.
TEST(PollmaintScript, ClearChangedClearsWhatTheNewSourceChanges)
{
    // The first line, "Notes" with its line end, is 7 bytes long; the row "only the notes" cuts it
    // off with substr(7) and puts another in its place.
    const std::string old_source = "Notes\r\n#1 Age How old?\r\n1) young\r\n2) old\r\n#2 Colour Your colour\r\n"
                                   "Red or blue?\r\n#3 Pet Your pet\r\nCat or dog?\r\n";
    // The changed set is both what polltool check --against must name and what pollmaint must
    // clear, so the two programs cannot drift apart without a row failing.
    struct Case {
        const char* name;
        std::string new_source;
        std::set<int> changed;
    };
    // A question that disappears counts as changed, since its stored answers no longer belong to
    // anything. The same questions in another order do not: their texts lie elsewhere in the file
    // but read the same.
    const Case cases[] = {
        { "a title changed", "#1 Age How old?\r\n1) young\r\n2) old\r\n#2 Colour Best colour\r\nRed or blue?\r\n"
                             "#3 Pet Your pet\r\nCat or dog?\r\n", { 2 } },
        { "an option added", "#1 Age How old?\r\n1) young\r\n2) old\r\n3) older\r\n#2 Colour Your colour\r\n"
                             "Red or blue?\r\n#3 Pet Your pet\r\nCat or dog?\r\n", { 1 } },
        { "a question removed", "#1 Age How old?\r\n1) young\r\n2) old\r\n#3 Pet Your pet\r\nCat or dog?\r\n",
            { 2 } },
        { "a question added", old_source + "#7 Car Your car\r\nWhich?\r\n", { 7 } },
        { "only the notes", "Other notes\r\n" + old_source.substr(7), {} },
        { "the same questions stored in other bytes", "#3 Pet Your pet\r\nCat or dog?\r\n#1 Age How old?\r\n"
                                                      "1) young\r\n2) old\r\n#2 Colour Your colour\r\nRed or blue?\r\n", {} },
        { "nothing", old_source, {} },
    };
    for (const Case& c : cases) {
        TempDir dir;
        write_file(dir / "old.txt", old_source);
        write_file(dir / "new.txt", c.new_source);
        RunOptions options;
        options.arguments = { "--source", "old.txt" };
        // An ASSERT, because without a compiled old source there is nothing to compare against. It
        // leaves the whole test, so the remaining rows do not run.
        ASSERT_EQ(run_program(POLLMAINT_EXE, dir.path(), "", options).status, 0);
        write_file(dir / "pollresp.dat", answer_records(3));
        // What polltool check --against names.
        options.arguments = { "check", "new.txt", "--against", "pollques.dat" };
        // This has to run before the rebuild. Afterwards pollques.dat would hold the new
        // questions, and new.txt would be compared with itself.
        RunResult check = run_program(POLLTOOL_EXE, dir.path(), "", options);
        for (int question = 1; question <= 20; ++question) {
            // The colon after the number keeps question 1 from being found in "question 10:" or
            // "question 12:".
            const bool named = check.output.find("question " + std::to_string(question) + ":") != std::string::npos;
            EXPECT_EQ(named, c.changed.contains(question)) << c.name << ": question " << question << "\n" << check.output;
        }
        options.arguments = { "--source", "new.txt", "--clear-changed", "--json" };
        RunResult run = run_program(POLLMAINT_EXE, dir.path(), "", options);
        EXPECT_EQ(run.status, 0) << c.name << run.errors;
        // The numbers as the JSON lists them: the set is in ascending order, so {2} gives "2", two
        // questions would give "2, 3", and an empty set gives nothing between the brackets.
        std::string numbers;
        for (int question : c.changed)
            numbers += (numbers.empty() ? "" : ", ") + std::to_string(question);
        // No --clear list is given here, so what was cleared and what changed are the same list.
        // With nothing changed, both keys are still there with an empty list.
        EXPECT_NE(run.output.find("\"cleared\": [" + numbers + "], \"changed_questions\": [" + numbers + "]"), std::string::npos)
            << c.name << run.output;
        // One key, one value: the clearing's entry names "changed" once.
        const std::size_t entry = run.output.find("\"job\": \"clear\"");
        // The entry is taken from its "job" key to the next closing brace, which leaves out the
        // rebuild's entry with a "changed" of its own. This works as long as the entry holds no
        // nested object.
        const std::string clearing = run.output.substr(entry, run.output.find('}', entry) - entry);
        // The first and last places are equal when the key does not occur twice. The closing quote
        // and colon in the pattern keep "changed_questions" from being counted.
        EXPECT_EQ(clearing.find("\"changed\":"), clearing.rfind("\"changed\":")) << c.name << clearing;
        const std::vector<int> cleared(c.changed.begin(), c.changed.end());
        // For the rows with an empty set this expects the answer file exactly as it was written.
        EXPECT_EQ(read_file(dir / "pollresp.dat"), with_cleared(answer_records(3), cleared)) << c.name;
    }
}

// --clear-changed with a list clears both and says which came from where;
// with nothing changed it says so; without --source or --edit it is
// refused.
TEST(PollmaintScript, ClearChangedLines)
{
    TempDir dir;
    write_file(dir / "old.txt", "#1 Age How old?\r\n#2 Colour Your colour\r\n");
    // Question 2 has a new title and question 3 is new, so 2 and 3 count as changed and question 1
    // does not.
    write_file(dir / "new.txt", "#1 Age How old?\r\n#2 Colour Best colour\r\n#3 Pet Your pet\r\n");
    RunOptions options;
    options.arguments = { "--source", "old.txt" };
    ASSERT_EQ(run_program(POLLMAINT_EXE, dir.path(), "", options).status, 0);
    write_file(dir / "pollresp.dat", answer_records(3));
    // 5 comes from the list and 2 and 3 from the comparison. The line gives them merged and in
    // order, with the changed ones named again in brackets.
    options.arguments = { "--source", "new.txt", "--clear-changed", "--clear", "5", "--dry-run" };
    RunResult dry = run_program(POLLMAINT_EXE, dir.path(), "", options);
    EXPECT_EQ(dry.output, "pollques.dat: 3 questions, 3 of 41000 bytes of text would be written\n"
                          "pollresp.dat: questions 2, 3, 5 would be cleared in 3 records (2, 3 changed in the new "
                          "question file)\n");
    // The dry run must leave the answers and the old question file alone, or the real run below
    // would find nothing changed and print another line.
    EXPECT_EQ(read_file(dir / "pollresp.dat"), answer_records(3));
    options.arguments = { "--source", "new.txt", "--clear-changed", "--clear", "5" };
    RunResult both = run_program(POLLMAINT_EXE, dir.path(), "", options);
    EXPECT_EQ(both.output, "pollques.dat: 3 questions, 3 of 41000 bytes of text\n"
                           "pollresp.dat: questions 2, 3, 5 cleared in 3 records (2, 3 changed in the new question "
                           "file)\n");
    EXPECT_EQ(read_file(dir / "pollresp.dat"), with_cleared(answer_records(3), { 2, 3, 5 }));
    // The run before installed this very source, so the question file is now unchanged and the
    // comparison finds nothing. Without a list beside it, no question is left to clear.
    options.arguments = { "--source", "new.txt", "--clear-changed" };
    RunResult again = run_program(POLLMAINT_EXE, dir.path(), "", options);
    EXPECT_EQ(again.output, "pollques.dat: unchanged: 3 questions, 3 of 41000 bytes of text\n"
                            "pollresp.dat: no question changed; nothing cleared\n");
    EXPECT_EQ(again.status, 0);
    options.arguments = { "--clear-changed" };
    RunResult alone = run_program(POLLMAINT_EXE, dir.path(), "", options);
    // Without a new question file there is nothing to compare with the current one, so this is
    // refused as a command line, with status 2.
    EXPECT_EQ(alone.errors, "pollmaint: --clear-changed goes with --source or --edit\npollmaint: see pollmaint --help\n");
    EXPECT_EQ(alone.status, 2);
}

// A source in UTF-8 is stored in the board's code page, its limits counted
// in the board's bytes; polltool source --source-encoding utf-8 gives back
// a UTF-8 source that compiles into the same bytes, for random sources of
// the code page's characters.
TEST(PollmaintScript, SourcesInUtf8)
{
    TempDir dir;
    // 28 characters, 40 bytes of UTF-8: the title fits whole.
    std::string title;
    // Twelve accented letters of two bytes are 24 bytes, and 16 plain letters make it 40. In the
    // board's code page each is one byte, so the title is exactly the 28 bytes that fit.
    for (int i = 0; i < 12; ++i)
        title += "\xC3\xA9";
    title += std::string(16, 'a');
    ASSERT_EQ(title.size(), 40u);
    write_file(dir / "new.txt", "#1 Size " + title + "\r\nWhich?\r\n");
    RunOptions options;
    options.arguments = { "--source", "new.txt", "--source-encoding", "utf-8" };
    RunResult run = run_program(POLLMAINT_EXE, dir.path(), "", options);
    // No warning of a cut title: a limit counted in the 40 bytes of the source would print one
    // here.
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(run.status, 0);
    const std::string stored = read_file(dir / "pollques.dat");
    // The title of question 1 is looked for at byte 6 of the file, over its full 28 bytes.
    EXPECT_EQ(stored.substr(6, 28), platform_cp437_of(title));
    // The seed is fixed and the sequence of this generator is laid down by the C++ standard. With
    // the plain remainder used to pick characters, every run tries the same 20 sources, and a
    // failing round can be repeated by its number.
    std::mt19937 random(20261226);
    std::string characters;
    // Every byte of the upper half, so that accents, box drawing and symbols all take part, next
    // to some plain letters, digits, spaces and punctuation.
    for (int byte = 0x80; byte < 0x100; ++byte)
        characters.push_back(static_cast<char>(byte));
    characters += "abcxyz ABC 0123 ,.;";
    for (int round = 0; round < 20; ++round) {
        // In round 7 the line begins "#1 Q7 ". The 20 random characters stay below the 28 bytes of
        // a title, so nothing is cut, and the set holds no # or line end that could start another
        // question or line.
        std::string board = "#1 Q" + std::to_string(round) + " ";
        for (int i = 0; i < 20; ++i)
            board += characters[random() % characters.size()];
        board += "\r\n";
        for (int line = 0; line < 4; ++line) {
            for (int i = 0; i < 30; ++i)
                board += characters[random() % characters.size()];
            board += "\r\n";
        }
        write_file(dir / "random.txt", utf8_of_cp437(board));
        options.arguments = { "--source", "random.txt", "--source-encoding", "utf-8" };
        ASSERT_EQ(run_program(POLLMAINT_EXE, dir.path(), "", options).status, 0) << round;
        // Kept before the way back begins, because the second rebuild works on the same
        // pollques.dat.
        const std::string compiled = read_file(dir / "pollques.dat");
        options.arguments = { "source", "--source-encoding", "utf-8" };
        RunResult back = run_program(POLLTOOL_EXE, dir.path(), "", options);
        EXPECT_EQ(back.status, 0) << round << back.errors;
        // What polltool printed is used as the next source unchanged, as it would be after being
        // sent to a file.
        write_file(dir / "back.txt", back.output);
        options.arguments = { "--source", "back.txt", "--source-encoding", "utf-8" };
        RunResult again = run_program(POLLMAINT_EXE, dir.path(), "", options);
        // The program's own comparison says the recompiled source gives the bytes already there;
        // the next check confirms it from outside.
        EXPECT_NE(again.output.find(": unchanged:"), std::string::npos) << round << again.output << again.errors;
        EXPECT_EQ(read_file(dir / "pollques.dat"), compiled) << round;
    }
    // latin1 names the code page to store in and so needs to know what the source is written in.
    // Only utf-8 may stand alone, which the next test uses.
    options.arguments = { "--source", "new.txt", "--encoding", "latin1" };
    RunResult alone = run_program(POLLMAINT_EXE, dir.path(), "", options);
    EXPECT_EQ(alone.errors,
        "pollmaint: --encoding goes with --source-encoding, or is utf-8 alone\npollmaint: see pollmaint --help\n");
    EXPECT_EQ(alone.status, 2);
}

// A source in UTF-8 read without --source-encoding on a code page board
// is stored as it stands, with one warning that says how to store it in
// the board's code page (in the dialogue, the command that does); a
// source in the board's own code page (box drawing, Latin-1 accents) is
// no UTF-8 and gets none; --encoding utf-8 alone, a UTF-8 board, stores
// it as it is with no warning.
TEST(PollmaintScript, ASourceThatLooksLikeUtf8IsSaid)
{
    struct Case {
        const char* name;
        std::string source;
        // Added after the options every row has.
        std::vector<std::string> options;
        std::string warning;
    };
    const std::string hint = "pollmaint: u.txt:2: warning: this source looks like UTF-8 (Caf\xC3\xA9); give "
                             "--source-encoding utf-8 to store it in the board's code page\n";
    // The bytes of the two rows without a warning are not UTF-8. C4 would need a byte from 80 to
    // BF after it and CD is none, even though the CD BF at the end would be a valid pair. E9 opens
    // a sequence of three bytes, but a space follows it.
    const std::vector<Case> cases {
        { "UTF-8", "notes\r\n#1 Cafe Le Caf\xC3\xA9 ici\r\nText\r\n", {}, hint },
        { "code page 437 box drawing", "#1 Box \xC4\xCD\xCD\xBF\r\n", {}, "" },
        { "Latin-1 accents", "#1 Cafe Le Caf\xE9 ici\r\n", {}, "" },
        { "a UTF-8 board", "notes\r\n#1 Cafe Le Caf\xC3\xA9 ici\r\nText\r\n", { "--encoding", "utf-8" }, "" },
    };
    for (const Case& c : cases) {
        TempDir dir;
        write_file(dir / "u.txt", c.source);
        RunOptions options;
        // With --quiet the line about the written file is gone, but the warning on standard error
        // must remain.
        options.arguments = { "--source", "u.txt", "--quiet" };
        options.arguments.insert(options.arguments.end(), c.options.begin(), c.options.end());
        RunResult run = run_program(POLLMAINT_EXE, dir.path(), "", options);
        EXPECT_EQ(run.errors, c.warning) << c.name;
        EXPECT_EQ(run.status, 0) << c.name;
    }
    TempDir dir;
    // The first row's source again, this time named in the dialogue, where no option can be added.
    // The hint there is the whole command to run.
    write_file(dir / "u.txt", cases[0].source);
    RunResult dialogue = run_program(POLLMAINT_EXE, dir.path(), "y\nu.txt\n\n");
    EXPECT_EQ(dialogue.errors, "pollmaint: u.txt:2: warning: this source looks like UTF-8 (Caf\xC3\xA9); run pollmaint "
                               "--source u.txt --source-encoding utf-8 to store it in the board's code page\n");
}

// --source - reads the source from standard input, as a pipeline gives it
// (polltool source | sed ... | pollmaint --source -); a file named "-" is
// given as ./-.
TEST(PollmaintScript, SourceFromStandardInput)
{
    TempDir dir;
    RunOptions options;
    options.arguments = { "--source", "-" };
    // The same text as a file would hold, so the output and the stored bytes must equal those of a
    // rebuild from questions.txt.
    RunResult piped = run_program(POLLMAINT_EXE, dir.path(), worked_source, options);
    EXPECT_EQ(piped.output, "pollques.dat: 2 questions, 55 of 41000 bytes of text\n");
    EXPECT_EQ(piped.status, 0) << piped.errors;
    EXPECT_EQ(read_file(dir / "pollques.dat"), worked_question_file());
    // An empty pipe, as from a command that failed earlier in the pipeline, is refused as a source
    // without questions. The message says "standard input", since there is no file name to give.
    RunResult empty = run_program(POLLMAINT_EXE, dir.path(), "", options);
    EXPECT_EQ(empty.errors, "pollmaint: standard input: no questions: no line begins with #\n");
    EXPECT_EQ(empty.status, 1);
    write_file(dir / "-", "#1 Dash From a file named -\r\n");
    options.arguments = { "--source", "./-" };
    // Standard input still holds the worked source. If ./- were read as standard input the run
    // would succeed all the same, and only the stored title checked below shows which one was
    // used.
    RunResult named = run_program(POLLMAINT_EXE, dir.path(), worked_source, options);
    EXPECT_EQ(named.status, 0) << named.errors;
    EXPECT_NE(read_file(dir / "pollques.dat").find("From a file named -"), std::string::npos);
}

// The dialogue's standard output stays byte for byte; what it does not
// take is said on standard error.
TEST(PollmaintDialogue, AnswersNotTakenAreNamed)
{
    TempDir dir;
    write_file(dir / "pollresp.dat", records);
    RunOptions options;
    // A plain word that is no command does not stop the dialogue, unlike "clear" among the refused
    // command lines, which is close to an option's name.
    options.arguments = { "node5" };
    // "n" declines the rebuild, each further line is one answer, and the empty line ends the list.
    RunResult run = run_program(POLLMAINT_EXE, dir.path(), "n\nfive\n4 5\n1,2\n65539\n25\n0\n-2\n3x\n\n", options);
    EXPECT_TRUE(run.output.ends_with("Updating response file...\n3 records processed\n")) << run.output;
    // Two kinds of line: an answer that clears nothing, and one of which only the leading number
    // counts. 65539 is 65536 + 3, so what a 16-bit number keeps of it is 3, and the message says
    // which question that clears.
    EXPECT_EQ(run.errors, "pollmaint: \"five\" is no question number from 1 to 20; nothing cleared for it\n"
                          "pollmaint: \"4 5\": only question 4 is taken; give one number a line\n"
                          "pollmaint: \"1,2\": only question 1 is taken; give one number a line\n"
                          "pollmaint: \"65539\" is taken as question 3\n"
                          "pollmaint: \"25\" is no question number from 1 to 20; nothing cleared for it\n"
                          "pollmaint: \"0\" is no question number from 1 to 20; nothing cleared for it\n"
                          "pollmaint: \"-2\" is no question number from 1 to 20; nothing cleared for it\n"
                          "pollmaint: \"3x\": only question 3 is taken; give one number a line\n");
    // 4 comes from "4 5", 1 from "1,2", and 3 from both 65539 and "3x". The 5 and the 2 that were
    // not taken keep their answers.
    EXPECT_EQ(read_file(dir / "pollresp.dat"), with_cleared(records, { 4, 1, 3 }));
    EXPECT_EQ(read_file(dir / "pollresp.bak"), records);
}

// The rules file is one line of five numbers: turns, planets, credits, score and game. The listing
// puts game first and in words, where a stored 0 is on and any other number shown here is off.
TEST(RulesmodScript, EachFormWithItsFiles)
{
    const Files board { { "vorkane.rls", standard_rules } };
    // A set rewrites the whole line, so a game stored as 7 becomes 1 even when only credits was
    // given. "--set=score=150000" is split at the first = and then again between key and value,
    // and "+12" is written as 12. A dead run's lock is gone afterwards even where the file itself
    // is unchanged.
    const Case cases[] = {
        { "show", RULESMOD_EXE, { "--show" }, board, "game=on\nturns=20\nplanets=300\ncredits=100000\nscore=200000\n",
            "", 0, board },
        { "show as JSON, a stored game of 7 is off", RULESMOD_EXE, { "--json", "--show" },
            { { "vorkane.rls", "5 6 -7 8 7\r\n" } },
            "{\"ok\": true, \"game\": \"off\", \"turns\": 5, \"planets\": 6, \"credits\": -7, \"score\": 8}\n", "", 0,
            { { "vorkane.rls", "5 6 -7 8 7\r\n" } } },
        { "set", RULESMOD_EXE, { "--set", "turns=25", "--set=score=150000", "--set", "game=off" }, board,
            "vorkane.rls: written: 25 300 100000 150000 1\n", "", 0,
            { { "vorkane.rls", "25 300 100000 150000 1\r\n" } } },
        { "a stored game of 7 is written as 1", RULESMOD_EXE, { "--set", "credits=-2147483648" },
            { { "vorkane.rls", "5 6 -7 8 7\r\n" } }, "vorkane.rls: written: 5 6 -2147483648 8 1\n", "", 0,
            { { "vorkane.rls", "5 6 -2147483648 8 1\r\n" } } },
        { "dry run", RULESMOD_EXE, { "--set", "planets=+12", "--dry-run" }, board,
            "vorkane.rls: would be written: 20 12 100000 200000 0\n", "", 0, board },
        { "a setting the file holds already", RULESMOD_EXE, { "--set", "turns=20" },
            { { "vorkane.rls", standard_rules }, { "vorkane.rls.~lock", "a dead run's" } },
            "vorkane.rls: unchanged: 20 300 100000 200000 0\n", "", 0, board },
        { "a save over a removed lock of a dead run", RULESMOD_EXE, { "--set", "turns=21" },
            { { "vorkane.rls", standard_rules }, { "vorkane.rls.~lock", "a dead run's" } },
            "vorkane.rls: written: 21 300 100000 200000 0\n", "", 0,
            { { "vorkane.rls", "21 300 100000 200000 0\r\n" } } },
        { "failed check", RULESMOD_EXE, { "--set", "turns=25", "--set", "score=0" }, board, "",
            "rulesmod: vorkane.rls: score must be more than 0, not 0; nothing was changed\n", 2, board },
        { "no rules file", RULESMOD_EXE, { "--show" }, {}, "",
            "rulesmod: vorkane.rls: cannot open: No such file or directory; with no vorkane.pth either this is no "
            "board directory: run rulesmod in the board's directory, or give it with -C\n",
            1, {} },
        { "get", RULESMOD_EXE, { "--get", "score", "--get=game", "--get", "turns" }, board, "200000\non\n20\n", "", 0,
            board },
        { "quiet set", RULESMOD_EXE, { "--set", "turns=25", "-q" }, board, "", "", 0,
            { { "vorkane.rls", "25 300 100000 200000 0\r\n" } } },
        { "quiet changes nothing for a show", RULESMOD_EXE, { "--show", "--quiet" }, board,
            "game=on\nturns=20\nplanets=300\ncredits=100000\nscore=200000\n", "", 0, board },
        { "a word in the rules file", RULESMOD_EXE, { "--show" }, { { "vorkane.rls", "abc\r\n" } }, "",
            "rulesmod: vorkane.rls: 'abc' is no number\n", 1, { { "vorkane.rls", "abc\r\n" } } },
        { "three numbers", RULESMOD_EXE, { "--get", "turns" }, { { "vorkane.rls", "20 300 1\r\n" } }, "",
            "rulesmod: vorkane.rls: holds 3 numbers, not 5\n", 1, { { "vorkane.rls", "20 300 1\r\n" } } },
        { "an empty rules file", RULESMOD_EXE, { "--show", "--json" }, { { "vorkane.rls", "" } },
            json_failure({ "rulesmod: vorkane.rls: is empty" }), "rulesmod: vorkane.rls: is empty\n", 1,
            { { "vorkane.rls", "" } } },
        { "a set repairs it", RULESMOD_EXE, { "--set", "turns=20", "--set", "score=5" },
            { { "vorkane.rls", "20 300 1\r\n" } }, "vorkane.rls: written: 20 300 1 5 0\n",
            "rulesmod: vorkane.rls: holds 3 numbers, not 5\n", 0, { { "vorkane.rls", "20 300 1 5 0\r\n" } } },
    };
    for (const Case& c : cases)
        run_case(c);

    struct Refusal {
        std::vector<std::string> arguments;
        std::string reason;
    };
    // The limits are those of a 32-bit signed number: 2147483648 is one too many, while the table
    // above accepts -2147483648. One sign is allowed, so "+12" passes there and "+-5" is refused
    // here. 3601 is likewise one second over the longest wait.
    const Refusal refusals[] = {
        { { "--sho" }, "unknown option '--sho'; did you mean --show?" },
        { { "--show", "7" }, "unexpected argument '7'" },
        { { "--json" }, "--json goes with --show" },
        { { "--dry-run" }, "--dry-run goes with --set" },
        { { "--show", "--set", "turns=1" }, "--show and --set are separate jobs" },
        { { "--set", "speed=1" }, "--set 'speed=1': unknown setting; the settings are game, turns, planets, credits and score" },
        { { "--set", "turns" }, "--set 'turns': give KEY=VALUE" },
        { { "--set", "game=maybe" }, "--set 'game=maybe': game is on or off" },
        { { "--set", "turns=2147483648" },
            "--set 'turns=2147483648': the value is no decimal number from -2147483648 to 2147483647" },
        { { "--set", "turns=1e3" }, "--set 'turns=1e3': the value is no decimal number from -2147483648 to 2147483647" },
        { { "--set", "planets=+-5" },
            "--set 'planets=+-5': the value is no decimal number from -2147483648 to 2147483647" },
        { { "--get", "speed" }, "--get 'speed': unknown setting; the settings are game, turns, planets, credits and score" },
        { { "--get", "turns", "--show" }, "--get is a job of its own" },
        { { "--quiet" }, "--quiet goes with --show, --get or --set" },
        { { "--wait", "3" }, "--wait goes with --show, --get or --set" },
        { { "--set", "turns=1", "--wait", "3601" }, "--wait '3601': give a whole number of seconds from 0 to 3600" },
        { { "--show", "--json", "-q" }, "--quiet and --json are not given together" },
        { { "show" }, "'show' is no command; did you mean --show?" },
        { { "-C", ".", "SET", "turns=5" }, "'SET' is no command; did you mean --set?" },
    };
    // The same directory before and after: a refused --set must not rewrite the rules file or
    // leave a lock beside it.
    for (const Refusal& refusal : refusals)
        run_case({ "refused", RULESMOD_EXE, refusal.arguments, board,
            refused_output("rulesmod", refusal.arguments, refusal.reason), usage_refusal("rulesmod", refusal.reason), 2,
            board });
}

// The dialogue's standard output stays byte for byte; an entry that holds
// no number is named on standard error at each prompt it fails.
TEST(RulesmodDialogue, EntriesWithoutANumberAreNamed)
{
    TempDir dir;
    write_file(dir / "vorkane.rls", standard_rules);
    RunOptions options;
    options.arguments = { "42" };
    // The entries are separated by spaces, not lines. "twenty" is not used up by a prompt that
    // refuses it, so it fails at all four number prompts and each keeps its value; the numbers
    // after it end up as the four settings.
    RunResult run = run_program(RULESMOD_EXE, dir.path(), "n y twenty 5 6 7 8 n", options);
    EXPECT_EQ(run.errors, "rulesmod: \"twenty\" is no number; turns per day stays 20\n"
                          "rulesmod: \"twenty\" is no number; planets for sale stays 300\n"
                          "rulesmod: \"twenty\" is no number; bank credits stays 100000\n"
                          "rulesmod: \"twenty\" is no number; winning score stays 200000\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.output.ends_with("Vorkanes Rules Modification is now complete\n"));
    // The game setting was not touched, so its 0 stays at the end of the line.
    EXPECT_EQ(read_file(dir / "vorkane.rls"), "5 6 7 8 0\r\n");

    // A sign alone is what was refused; the number after it is the next
    // prompt's.
    run = run_program(RULESMOD_EXE, dir.path(), "n y +-5 6 7 n");
    // This run starts from the file the first one left, so turns stays at 5 and not at the
    // standard 20.
    EXPECT_EQ(run.errors, "rulesmod: \"+\" is no number; turns per day stays 5\n");
    // The -5 goes to planets, 6 to credits and 7 to score. The 8 from the first run is gone
    // because every value after the refused sign moved one prompt on.
    EXPECT_EQ(read_file(dir / "vorkane.rls"), "5 -5 6 7 0\r\n");
}

#ifndef _WIN32

// A link planted under a backup's name is replaced, never followed; the
// backup has the bits of the file it was.
TEST(Backups, LinkUnderTheNameIsReplacedAndBitsKept)
{
    // The link leads into a second directory, so a write that followed it would show up outside
    // the board.
    TempDir dir;
    TempDir elsewhere;
    write_file(elsewhere / "target", "kept");
    write_file(dir / "pollresp.dat", records);
    // Mode 0640, which differs from the 0644 a new file gets under the common umask 022. A backup
    // made without copying the bits would therefore be noticed there.
    fs::permissions(dir / "pollresp.dat", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_symlink(elsewhere / "target", dir / "pollresp.bak");
    RunOptions options;
    options.arguments = { "--clear", "3" };
    RunResult run = run_program(POLLMAINT_EXE, dir.path(), "", options);
    EXPECT_EQ(run.status, 0) << run.errors;
    // is_symlink looks at the name itself. The checks below follow links, so without this one they
    // could be satisfied through a link that was left in place.
    EXPECT_FALSE(fs::is_symlink(dir / "pollresp.bak"));
    EXPECT_EQ(read_file(dir / "pollresp.bak"), records);
    EXPECT_EQ(fs::status(dir / "pollresp.bak").permissions(),
        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // Had the backup been written through the link, this file would now hold the answer records.
    EXPECT_EQ(read_file(elsewhere / "target"), "kept");
}

#endif

} // namespace
