// rulesmod run end to end: exact console output, exact bytes of the rules
// file afterwards, no leftover files, and the exit status.
#include "board_fixtures.h"
#include "program_run.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

using namespace test_support;
namespace fs = std::filesystem;

namespace {

// Runs the rules program with scripted input and compares its console output, exit status and
// rules file with exact expectations. The helpers below build the expected output piece by piece,
// and the dialogue table joins them in the order a session prints them. The later tests reuse the
// same pieces for answer words, the path file, and failures to load or save. Each run gets a new
// temporary directory, so no state passes from one case to the next, and the rules file must be in
// place before the program starts.
const std::string nl = "\n";

std::string banner()
{
    return "Vorkanes Modify Game Utility" + nl + "Version 2.5 - By the Vorkanes developers" + nl + nl;
}

// The result follows the question on the same line because the scripted input is not echoed to the
// output.
std::string on_off(bool off)
{
    return std::string("Do you wish to turn off Vorkanes?  ") + (off ? "Vorkanes is now OFF!" : "Vorkanes is now ON!")
        + nl;
}

// The numbers come in the same order as in the rules file, where the on/off flag is last: 1 means
// off and 0 means on. The text ends at the open question, without a newline, so whatever the
// answer leads to follows directly.
std::string settings(bool off, std::int64_t turns, std::int64_t planets, std::int64_t credits, std::int64_t score)
{
    return nl + "Current Settings are:" + nl + (off ? "- Vorkanes is now turned OFF" : "- Vorkanes is now turned ON")
        + nl + "- Turns Per Day:  " + std::to_string(turns) + nl
        + "- Number of Planets Available for Sale:  " + std::to_string(planets) + nl
        + "- Current Korbex Bank Balance:  " + std::to_string(credits) + nl
        + "- Minimum Score Required to be Space Lord:  " + std::to_string(score) + nl + nl
        + "Do you wish to change these settings? ";
}

// The warning precedes the first three prompts but not the score prompt. All four prompts appear
// even when the input fills none of them: with "abc" waiting, each number prompt leaves its
// setting as it was and the letters stay for the next yes/no question.
std::string change_prompts()
{
    const std::string warning = "It is not recommended to change this during a running game!" + nl;
    return warning + "Enter the number of turns allowed per day:  " + warning
        + "Enter the total number of planets in the universe:  " + warning
        + "Enter the number of credits that the bank starts with:  "
        + "Enter the number of points needed to become Space Lord" + nl
        + "Recommended Settings:  100000 points for short game, 200000 for long game" + nl + "Enter the score:  ";
}

// Printed when the user declines changes while turns is 0 or negative, as with 0 and INT32_MIN in
// the cases below; the settings and the question then come again. Turns is checked before the
// score, so a file with both at 0 reports only turns until that is corrected. Planets and credits
// may be zero or negative.
const std::string turns_refused = "Turns is not set properly.. Please change this parameter!" + nl;
const std::string score_refused = "Winning Score is not set properly.. Please change this parameter!" + nl;
const std::string complete = "Vorkanes Rules Modification is now complete" + nl;
// Starts with a newline because the input runs out at a prompt, which leaves the line open.
const std::string input_ended = nl + "End of input - the rules file was not changed." + nl;
const std::string save_failed = "ERROR!" + nl + "The files can not be placed in the path specified!" + nl
    + "Please delete vorkane.pth from the directory VERUDOR.EXE" + nl
    + "resides, and create the appropriate directory for VORKANES" + nl + "and then re-run KELDOS.EXE" + nl;


// One complete session: the rules file before it, everything typed, everything printed, and what
// is left behind. Blanks and newlines both separate answers, so "n y" on one line answers two
// questions.
struct DialogueCase {
    const char* name;
    std::string rules_before;
    std::string input;
    std::string output;
    int status;
    std::string rules_after;  // the same as rules_before when the file must not change
};

// Makes a failing case print its name instead of its raw bytes. GoogleTest finds the function by
// its parameter's type, so it must stay in the same namespace as DialogueCase.
void PrintTo(const DialogueCase& c, std::ostream* os) { *os << c.name; }

class Dialogue : public testing::TestWithParam<DialogueCase> { };

TEST_P(Dialogue, RunsAsDocumented)
{
    const DialogueCase& c = GetParam();
    TempDir dir;
    write_file(dir / "vorkane.rls", c.rules_before);
    RunResult run = run_program(RULESMOD_EXE, dir.path(), c.input);
    // The output is compared whole, so an extra prompt or a missing blank fails the case as surely
    // as a wrong value.
    EXPECT_EQ(run.output, c.output);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(read_file(dir / "vorkane.rls"), c.rules_after);
    EXPECT_EQ(entries_of(dir.path()), std::set<std::string> { "vorkane.rls" });
}

// Must come after the strings and helpers it uses, since objects at this level are initialised in
// order of definition. The first case spells its output out in full as an independent check on the
// helpers. In "n y 12abc n", turns becomes 12 and the other three prompts stop at the letters;
// "abc" then answers the change question as yes, the four prompts stop at "n", and that "n"
// finally declines. Numbers wrap to 32 bits: 4294967297 becomes 1 and 2147483648 becomes
// INT32_MIN.
const DialogueCase dialogue_cases[] = {
    {
        "TurnOffAndSave",
        standard_rules,
        "y\nn\n",
        "Vorkanes Modify Game Utility\nVersion 2.5 - By the Vorkanes developers\n\n"
        "Do you wish to turn off Vorkanes?  Vorkanes is now OFF!\n"
        "\nCurrent Settings are:\n- Vorkanes is now turned OFF\n- Turns Per Day:  20\n"
        "- Number of Planets Available for Sale:  300\n- Current Korbex Bank Balance:  100000\n"
        "- Minimum Score Required to be Space Lord:  200000\n\n"
        "Do you wish to change these settings? Vorkanes Rules Modification is now complete\n",
        0,
        "20 300 100000 200000 1\r\n",
    },
    {
        "StoredOffTurnedOn",
        "20 300 100000 200000 1\r\n",
        "no\r\nNo\r\n",
        banner() + on_off(false) + settings(false, 20, 300, 100000, 200000) + complete,
        0,
        standard_rules,
    },
    {
        "ChangeAllFourSettings",
        standard_rules,
        "n\ny\n5\n-3\n+7\n150000\nn\n",
        banner() + on_off(false) + settings(false, 20, 300, 100000, 200000) + change_prompts()
            + settings(false, 5, -3, 7, 150000) + complete,
        0,
        "5 -3 7 150000 0\r\n",
    },
    {
        "ChecksComeInOrderUntilBothPass",
        "0 1 2 0 0\r\n",
        "y n n y 7 1 2 0 n y 7 0 -1 9 n",
        banner() + on_off(true) + settings(true, 0, 1, 2, 0) + turns_refused + settings(true, 0, 1, 2, 0)
            + turns_refused + settings(true, 0, 1, 2, 0) + change_prompts() + settings(true, 7, 1, 2, 0)
            + score_refused + settings(true, 7, 1, 2, 0) + change_prompts() + settings(true, 7, 0, -1, 9) + complete,
        0,
        "7 0 -1 9 1\r\n",
    },
    {
        "TwoWordsOnOneLine",
        standard_rules,
        "n y\n1\n2\n3\n4\nn\n",
        banner() + on_off(false) + settings(false, 20, 300, 100000, 200000) + change_prompts()
            + settings(false, 1, 2, 3, 4) + complete,
        0,
        "1 2 3 4 0\r\n",
    },
    {
        "LettersAtANumberPromptFallThrough",
        standard_rules,
        "n y abc n",
        banner() + on_off(false) + settings(false, 20, 300, 100000, 200000) + change_prompts()
            + settings(false, 20, 300, 100000, 200000) + change_prompts() + settings(false, 20, 300, 100000, 200000)
            + complete,
        0,
        standard_rules,
    },
    {
        "DigitsThenLetters",
        standard_rules,
        "n y 12abc n",
        banner() + on_off(false) + settings(false, 20, 300, 100000, 200000) + change_prompts()
            + settings(false, 12, 300, 100000, 200000) + change_prompts() + settings(false, 12, 300, 100000, 200000)
            + complete,
        0,
        "12 300 100000 200000 0\r\n",
    },
    {
        "LoneSignIsConsumed",
        standard_rules,
        "n y - 5 6 7 n",
        banner() + on_off(false) + settings(false, 20, 300, 100000, 200000) + change_prompts()
            + settings(false, 20, 5, 6, 7) + complete,
        0,
        "20 5 6 7 0\r\n",
    },
    {
        "NumbersWrapAroundIn32Bits",
        standard_rules,
        "n y 4294967297 1 1 2147483648 n y 2147483648 1 1 5 n y 1 1 1 5 n",
        banner() + on_off(false) + settings(false, 20, 300, 100000, 200000) + change_prompts()
            + settings(false, 1, 1, 1, INT32_MIN) + score_refused + settings(false, 1, 1, 1, INT32_MIN)
            + change_prompts() + settings(false, INT32_MIN, 1, 1, 5) + turns_refused
            + settings(false, INT32_MIN, 1, 1, 5) + change_prompts() + settings(false, 1, 1, 1, 5) + complete,
        0,
        "1 1 1 5 0\r\n",
    },
    {
        "WideValuesShownInFull",
        "40000 -40000 2147483647 100000 0",
        "n n",
        banner() + on_off(false) + settings(false, 40000, -40000, 2147483647, 100000) + complete,
        0,
        "40000 -40000 2147483647 100000 0\r\n",
    },
    {
        "ShortRulesFileMustBeCompleted",
        "5",
        "n n y 5 0 0 9 n",
        banner() + on_off(false) + settings(false, 5, 0, 0, 0) + score_refused + settings(false, 5, 0, 0, 0)
            + change_prompts() + settings(false, 5, 0, 0, 9) + complete,
        0,
        "5 0 0 9 0\r\n",
    },
    {
        "LongAnswerWordIsOneWord",
        standard_rules,
        std::string(300, 'N') + "yyyy n",
        banner() + on_off(false) + settings(false, 20, 300, 100000, 200000) + complete,
        0,
        standard_rules,
    },
    {
        "CtrlZEndsTheInput",
        standard_rules,
        "n\r\n\x1Ay\r\n",
        banner() + on_off(false) + settings(false, 20, 300, 100000, 200000) + complete,
        0,
        standard_rules,
    },
    {
        "RememberedNoCarriesAScriptToTheSave",
        "20 300 100000 200000 1\r\n",
        "n",
        banner() + on_off(false) + settings(false, 20, 300, 100000, 200000) + complete,
        0,
        standard_rules,
    },
    {
        "EmptyInputEndsWithoutSaving",
        standard_rules,
        "",
        banner() + on_off(true) + settings(true, 20, 300, 100000, 200000) + input_ended,
        1,
        standard_rules,
    },
    {
        "InputEndingWhileChecksFailStops",
        "0 300 100000 200000 0\r\n",
        "n\n",
        banner() + on_off(false) + settings(false, 0, 300, 100000, 200000) + turns_refused
            + settings(false, 0, 300, 100000, 200000) + input_ended,
        1,
        "0 300 100000 200000 0\r\n",
    },
    {
        "InputEndingAtTheChangePromptsStops",
        standard_rules,
        "n y 5 -",
        banner() + on_off(false) + settings(false, 20, 300, 100000, 200000)
            + "It is not recommended to change this during a running game!\n"
              "Enter the number of turns allowed per day:  "
              "It is not recommended to change this during a running game!\n"
              "Enter the total number of planets in the universe:  "
              "It is not recommended to change this during a running game!\n"
              "Enter the number of credits that the bank starts with:  "
            + input_ended,
        1,
        standard_rules,
    },
};

// The case name becomes part of the test name, so names must be unique and hold only letters and
// digits. They also show the rule at the end of input: an earlier "n" answers the change question
// once more and can lead to a save, but with no earlier answer, or when a number is wanted, the
// run stops with status 1 and the file unchanged.
INSTANTIATE_TEST_SUITE_P(Rulesmod, Dialogue, testing::ValuesIn(dialogue_cases),
    [](const testing::TestParamInfo<DialogueCase>& info) { return std::string(info.param.name); });

// Anything else counts as yes, including a digit, a sign and a word starting with the byte F1,
// which must not be mistaken for an n. The second answer, n, declines changes so that each run
// goes straight to the save.
TEST(AnswerRule, FirstLetterNAloneMeansNo)
{
    struct Case {
        const char* word;
        bool off;
    };
    const Case cases[] = {
        { "n", false }, { "no", false }, { "No", false }, { "nope", false }, { "NEVER", false },
        { "y", true }, { "yes", true }, { "ok", true }, { "0", true }, { "-", true }, { "\xf1o", true },
    };
    for (const Case& c : cases) {
        TempDir dir;
        write_file(dir / "vorkane.rls", standard_rules);
        // The first word alone decides the flag that is saved: "nope" leaves 0 at the end of the
        // line and "ok" puts 1 there.
        RunResult run = run_program(RULESMOD_EXE, dir.path(), std::string(c.word) + "\nn\n");
        EXPECT_EQ(run.output, banner() + on_off(c.off) + settings(c.off, 20, 300, 100000, 200000) + complete)
            << c.word;
        EXPECT_EQ(read_file(dir / "vorkane.rls"), c.off ? "20 300 100000 200000 1\r\n" : standard_rules) << c.word;
    }
}

// Only the first line of the path file counts. A slash or backslash at its end makes no
// difference, and a backslash inside it separates directories on every platform. An empty file or
// an empty first line means the current directory, even when a later line names another.
TEST(DataDirectory, PathFileNamesTheDataDirectory)
{
    struct Case {
        const char* path_file;
        const char* data_dir;
    };
    const Case cases[] = {
        { "game\\\r\n", "game" },
        { "game", "game" },
        { "game/\nignored\\\n", "game" },
        { "game\\sub\r\nother\r\n", "game/sub" },
        { "\r\ngame\r\n", "" },
        { "", "" },
    };
    for (const Case& c : cases) {
        TempDir dir;
        write_file(dir / "vorkane.pth", c.path_file);
        // Both levels are made for every case, because the rules file is written into one of them
        // next.
        fs::create_directories(dir / "game" / "sub");
        // The rules file exists only in the expected directory, so a run that looked elsewhere
        // would find nothing to load. With an empty data_dir the path is the temporary directory
        // itself.
        write_file(dir.path() / c.data_dir / "vorkane.rls", standard_rules);
        RunResult run = run_program(RULESMOD_EXE, dir.path(), "y n");
        EXPECT_EQ(run.status, 0) << c.path_file;
        EXPECT_EQ(read_file(dir.path() / c.data_dir / "vorkane.rls"), "20 300 100000 200000 1\r\n") << c.path_file;
    }
}

// Only the line ending may be stripped from the path: the blanks before and after "game" are part
// of the name. The second temporary directory lies outside the first, so the path works only if it
// is used as given and not joined to the current directory.
TEST(DataDirectory, AbsoluteDirectoryWithBlanksKept)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows drops blanks at the end of a directory name";
#endif
    TempDir dir;
    TempDir data;
    fs::create_directory(data / " game ");
    write_file(dir / "vorkane.pth", (data / " game ").string() + "\r\n");
    write_file(data / " game " / "vorkane.rls", standard_rules);
    RunResult run = run_program(RULESMOD_EXE, dir.path(), "y n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(read_file(data / " game " / "vorkane.rls"), "20 300 100000 200000 1\r\n");
}

TEST(LoadFailure, NothingAskedNothingCreated)
{
    // The null pointer stands for having no path file at all, the second names a directory that
    // does not exist, and the third names an ordinary file where a directory is needed.
    const char* path_files[] = { nullptr, "missing\\\r\n", "notadir\r\n" };
    for (const char* path_file : path_files) {
        TempDir dir;
        if (path_file != nullptr)
            write_file(dir / "vorkane.pth", path_file);
        write_file(dir / "notadir", "");
        // The listing is taken before the run because the path file is present in only some of the
        // cases.
        std::set<std::string> before = entries_of(dir.path());
        RunResult run = run_program(RULESMOD_EXE, dir.path(), "y n");
        // The output stops right after the banner, which shows that loading comes before the first
        // question and that the waiting answers are not used.
        EXPECT_EQ(run.output, banner() + "Unable to load Rules file\n");
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(entries_of(dir.path()), before);
    }
}

// On POSIX systems a directory can be opened for reading and only the read fails, so a successful
// open does not prove that there is a rules file.
TEST(LoadFailure, DirectoryInPlaceOfTheRulesFile)
{
    TempDir dir;
    fs::create_directory(dir / "vorkane.rls");
    RunResult run = run_program(RULESMOD_EXE, dir.path(), "y n");
    EXPECT_EQ(run.output, banner() + "Unable to load Rules file\n");
    EXPECT_EQ(run.status, 1);
}

// Replacing a file by renaming needs write permission on the directory only, so a save done that
// way could overwrite a read-only file. The program has to refuse instead. It runs as another user
// because root is not held back by permission bits.
TEST(SaveFailure, ReadOnlyRulesFileIsLeftAlone)
{
    TempDir dir;
    write_file(dir / "vorkane.rls", standard_rules);
    make_read_only(dir / "vorkane.rls");
    RunResult run = run_program(RULESMOD_EXE, dir.path(), "y n", as_other_user());
    EXPECT_EQ(run.output, banner() + on_off(true) + settings(true, 20, 300, 100000, 200000) + save_failed);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(read_file(dir / "vorkane.rls"), standard_rules);
    EXPECT_EQ(entries_of(dir.path()), std::set<std::string> { "vorkane.rls" });
}

TEST(SaveFailure, FullDiskKeepsTheOldFile)
{
    SKIP_WITHOUT_POSIX_FILE_CONTROLS();
    // The new file would be 24 bytes long. The limits stop the write before the first byte,
    // partway through the line, and one byte short of the end.
    for (unsigned long limit : { 0ul, 10ul, 23ul }) {
        TempDir dir;
        write_file(dir / "vorkane.rls", standard_rules);
        RunResult run = run_program(RULESMOD_EXE, dir.path(), "y n", with_file_size_limit(limit));
        EXPECT_EQ(run.output, banner() + on_off(true) + settings(true, 20, 300, 100000, 200000) + save_failed)
            << limit;
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(read_file(dir / "vorkane.rls"), standard_rules);
        EXPECT_EQ(entries_of(dir.path()), std::set<std::string> { "vorkane.rls" });
    }
}

// The rules file is writable by everyone and its directory is not, so the test tells a save
// through a second file from one that overwrites in place. The latter would succeed and change the
// content.
TEST(SaveFailure, UnwritableDirectoryKeepsTheOldFile)
{
    SKIP_WITHOUT_POSIX_FILE_CONTROLS();
    TempDir dir;
    fs::create_directory(dir / "game");
    write_file(dir / "vorkane.pth", "game\r\n");
    write_file(dir / "game" / "vorkane.rls", standard_rules);
    fs::permissions(dir / "game" / "vorkane.rls", fs::perms::all);
    fs::permissions(dir / "game", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec
            | fs::perms::others_read | fs::perms::others_exec);
    // As root, the program runs as a user who has only read and search rights here. In other cases
    // the owner's write permission is removed as well.
    if (!running_as_root())
        fs::permissions(dir / "game", fs::perms::owner_read | fs::perms::owner_exec);
    RunResult run = run_program(RULESMOD_EXE, dir.path(), "y n", as_other_user());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(read_file(dir / "game" / "vorkane.rls"), standard_rules);
    EXPECT_EQ(entries_of(dir / "game"), std::set<std::string> { "vorkane.rls" });
    // Write permission has to return before the temporary directory can be emptied.
    fs::permissions(dir / "game", fs::perms::owner_all);
}

TEST(Save, KeepsThePermissionBits)
{
    SKIP_WITHOUT_POSIX_FILE_CONTROLS();
    TempDir dir;
    write_file(dir / "vorkane.rls", standard_rules);
    // This is mode 0640, which differs from the 0644 that new files commonly get. A save that puts
    // a new file in place of the old one therefore has to carry the bits over to pass.
    fs::permissions(dir / "vorkane.rls", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    RunResult run = run_program(RULESMOD_EXE, dir.path(), "y n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(fs::status(dir / "vorkane.rls").permissions(),
        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

} // namespace
