// pollmaint run end to end: exact console output, exact bytes of
// pollques.dat and pollresp.dat afterwards, no leftover files, exit status.
#include "board_fixtures.h"
#include "program_run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace test_support;
namespace fs = std::filesystem;

namespace {

// Runs pollmaint's dialogue in a fresh directory with its answers on standard input, then compares
// the console text, the exit status and the files left behind. The expected text is put together
// from the strings below in the order the program asks: rebuild, source file, clearing prompts,
// update. The input needs a line for each prompt expected, and an empty line or the end of input
// ends the collection of questions. Failure cases also check that the old file is unchanged and
// that no temporary file remains.
const std::string nl = "\n";

// Built from nl when the program starts, so it has to stay below nl: strings at this level are
// constructed from top to bottom. It ends with the first question and no line break, because
// answers read from a pipe are not echoed and the next output follows directly.
const std::string banner = "VELNOR Poll Booth Maintenance Utility  v1.0" + nl + "By the VELNOR Poll Booth developers"
    + nl + nl + "Do you want to rebuild the questions file (Y/n) ? ";
const std::string source_prompt = "Source file for question text : ";
const std::string changed_mind = "Changed your mind, eh? Ok." + nl + nl;
const std::string explanation = nl + "You may now clear user responses for particular questions." + nl
    + "You will probably want to do this when you add new questions." + nl + "or change questions." + nl + nl;
const std::string clear_prompt = "Clear user responses for which question ([ENTER] to end) ? ";
// The leading line break ends the line on which the last clearing prompt stands.
const std::string updating = nl + "Updating response file..." + nl;

// One prompt for each line the program reads here, refused entries and the closing empty line
// included: a single choice followed by ENTER takes two.
std::string clear_prompts(int count)
{
    std::string prompts;
    for (int i = 0; i < count; ++i)
        prompts += clear_prompt;
    return prompts;
}

std::string processed(std::size_t records)
{
    return std::to_string(records) + " records processed" + nl;
}

TEST(Pollmaint, WorkedExampleEndToEnd)
{
    TempDir dir;
    write_file(dir / "questions.txt", worked_source);
    const std::string responses = answer_records(3);
    write_file(dir / "pollresp.dat", responses);
    // The answers end in CR LF here, so the carriage return must not become part of the file name,
    // nor keep the last line from counting as empty.
    RunResult run = run_program(POLLMAINT_EXE, dir.path(), "Y\r\nquestions.txt\r\n3\r\n\r\n");
    // Written out in full instead of being joined from the strings above, so that a mistake in
    // those strings cannot hide in this test.
    EXPECT_EQ(run.output,
        "VELNOR Poll Booth Maintenance Utility  v1.0\nBy the VELNOR Poll Booth developers\n\n"
        "Do you want to rebuild the questions file (Y/n) ? Source file for question text : "
        "New question file created.\n\n"
        "You may now clear user responses for particular questions.\n"
        "You will probably want to do this when you add new questions.\nor change questions.\n\n"
        "Clear user responses for which question ([ENTER] to end) ? "
        "Clear user responses for which question ([ENTER] to end) ? \n"
        "Updating response file...\n3 records processed\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(read_file(dir / "pollques.dat"), worked_question_file());
    EXPECT_EQ(read_file(dir / "pollresp.dat"), with_cleared(responses, { 3 }));
    // The answer file it replaced is kept; there was no question file.
    EXPECT_EQ(read_file(dir / "pollresp.bak"), responses);
    EXPECT_EQ(entries_of(dir.path()),
        (std::set<std::string> { "pollques.dat", "pollresp.bak", "pollresp.dat", "questions.txt" }));
}

TEST(Pollmaint, RebuildDeclinedOnlyByALeadingN)
{
    struct Case {
        const char* answer;
        bool declined;
    };
    // Only the first character decides, so " n" with its leading blank does not decline.
    const Case cases[] = {
        { "n", true }, { "N", true }, { "no thanks", true }, { "", false }, { "y", false }, { "Y", false },
        { "x", false }, { " n", false },
    };
    for (const Case& c : cases) {
        TempDir dir;
        // The two empty lines serve both paths. After a refusal the first ends the clearing and
        // the second is left unread; otherwise the first answers the source prompt and the second
        // ends the clearing.
        RunResult run = run_program(POLLMAINT_EXE, dir.path(), std::string(c.answer) + "\n\n\n");
        std::string rebuild = c.declined ? "" : source_prompt + changed_mind;
        EXPECT_EQ(run.output, banner + rebuild + explanation + clear_prompt) << c.answer;
        EXPECT_EQ(run.status, 0);
        EXPECT_TRUE(entries_of(dir.path()).empty()) << c.answer;
    }
}

TEST(Pollmaint, EmptyInputTouchesNothing)
{
    TempDir dir;
    write_file(dir / "pollresp.dat", answer_records(2));
    RunResult run = run_program(POLLMAINT_EXE, dir.path(), "");
    // The end of input counts as an empty answer at every prompt: rebuild yes, no source file, no
    // question to clear. With nothing chosen the update does not start, so there is no backup
    // either.
    EXPECT_EQ(run.output, banner + source_prompt + changed_mind + explanation + clear_prompt);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(read_file(dir / "pollresp.dat"), answer_records(2));
    EXPECT_EQ(entries_of(dir.path()), std::set<std::string> { "pollresp.dat" });
}

TEST(Pollmaint, CollectionIgnoresWhatIsNotAQuestionNumber)
{
    TempDir dir;
    const std::string responses = answer_records(2);
    write_file(dir / "pollresp.dat", responses);
    // The 5 is the hundredth character of its line and must not count as a choice.
    const std::string over_long = std::string(99, ' ') + "5";
    RunResult run = run_program(POLLMAINT_EXE, dir.path(),
        "n\n0\n21\n-3\nabc\n   \n" + over_long + "\n3abc\n  7\n65556\n\n");
    // Ten lines are read, the closing empty one included; the line of three blanks does not end
    // the collection.
    EXPECT_EQ(run.output, banner + explanation + clear_prompts(10) + updating + processed(2));
    EXPECT_EQ(run.status, 0);
    // 3abc counts as 3, and 65556 as 20, since 65556 - 65536 = 20 in sixteen bits.
    EXPECT_EQ(read_file(dir / "pollresp.dat"), with_cleared(responses, { 3, 7, 20 }));
}

TEST(Pollmaint, TwentiethEntryStartsTheUpdate)
{
    TempDir dir;
    const std::string responses = answer_records(4);
    write_file(dir / "pollresp.dat", responses);
    std::string input = "n\n";
    // Repeats count towards the twenty entries, although just questions 20 and 1 are named.
    for (int i = 0; i < 20; ++i)
        input += (i % 2 == 0 ? "20\n" : "1\n");
    // The update starts without a twenty-first prompt, so this 5 is left unread and question 5
    // keeps its answers.
    input += "5\n\n";
    RunResult run = run_program(POLLMAINT_EXE, dir.path(), input);
    EXPECT_EQ(run.output, banner + explanation + clear_prompts(20) + updating + processed(4));
    EXPECT_EQ(read_file(dir / "pollresp.dat"), with_cleared(responses, { 1, 20 }));
}

TEST(AnswerUpdate, RecordRules)
{
    struct Case {
        const char* name;
        std::string before;
        std::string choices;
        std::string after;
        std::size_t records;
    };
    const std::string three = answer_records(3);
    // An empty file has no answer to clear, so it and its backup stay.
    const Case cases[] = {
        { "empty file", "", "1\n", "", 0 },
        { "trailing part dropped", three + std::string(10, '\x1A'), "20\n", with_cleared(three, { 20 }), 3 },
        { "repeated indices", three, "3\n3\n1\n", with_cleared(three, { 3, 1 }), 3 },
        { "every question", answer_records(1), "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n13\n14\n15\n16\n17\n18\n19\n20\n",
            answer_records(1).substr(0, 32) + std::string(20, '\0'), 1 },
    };
    for (const Case& c : cases) {
        TempDir dir;
        write_file(dir / "pollresp.dat", c.before);
        // A leftover copy, longer than any of the answer files here: if it were not emptied before
        // use, L's would remain behind the records.
        write_file(dir / "pollresp.tmp", std::string(5000, 'L'));
        RunResult run = run_program(POLLMAINT_EXE, dir.path(), "n\n" + c.choices + "\n");
        EXPECT_TRUE(run.output.ends_with(updating + processed(c.records))) << c.name << run.output;
        EXPECT_EQ(run.status, 0) << c.name;
        EXPECT_EQ(read_file(dir / "pollresp.dat"), c.after) << c.name;
        // Only a file that was replaced leaves a backup; the empty one is still reported as 0
        // records processed, with status 0.
        const bool replaced = !c.before.empty();
        EXPECT_EQ(read_file(dir / "pollresp.bak"), replaced ? c.before : "<missing>") << c.name;
        const std::set<std::string> after = replaced ? std::set<std::string> { "pollresp.bak", "pollresp.dat" }
                                                     : std::set<std::string> { "pollresp.dat" };
        EXPECT_EQ(entries_of(dir.path()), after) << c.name;
    }
}

TEST(AnswerUpdate, CountsPastSixteenBitsAndKeepsPermissionBits)
{
    TempDir dir;
    // 40,000 is above 32,767, the most a signed sixteen-bit count can hold, so such a counter
    // would print a negative number.
    const std::string responses = answer_records(40000);
    write_file(dir / "pollresp.dat", responses);
    fs::permissions(dir / "pollresp.dat", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    RunResult run = run_program(POLLMAINT_EXE, dir.path(), "n\n2\n\n");
    EXPECT_EQ(run.output, banner + explanation + clear_prompts(2) + updating + processed(40000));
    EXPECT_EQ(read_file(dir / "pollresp.dat"), with_cleared(responses, { 2 }));
#ifndef _WIN32
    EXPECT_EQ(fs::status(dir / "pollresp.dat").permissions(),
        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
#endif
}

TEST(AnswerUpdate, DataFileThatCannotBeOpened)
{
    // First the answer file is missing, then a directory has its name. Both give the same message,
    // and the missing file must not be created by the attempt.
    for (bool directory : { false, true }) {
        TempDir dir;
        if (directory)
            fs::create_directory(dir / "pollresp.dat");
        RunResult run = run_program(POLLMAINT_EXE, dir.path(), "n\n4\n\n");
        EXPECT_EQ(run.output, banner + explanation + clear_prompts(2) + updating + "Error opening data file." + nl);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(entries_of(dir.path()), directory ? std::set<std::string> { "pollresp.dat" } : std::set<std::string> {});
    }
}

TEST(AnswerUpdate, TemporaryFileThatCannotBeOpened)
{
    TempDir dir;
    write_file(dir / "pollresp.dat", answer_records(2));
    // A directory under the temporary file's name cannot be opened for writing. It must still be
    // there afterwards: the failed update does not clear it away.
    fs::create_directory(dir / "pollresp.tmp");
    RunResult run = run_program(POLLMAINT_EXE, dir.path(), "n\n4\n\n");
    EXPECT_EQ(run.output, banner + explanation + clear_prompts(2) + updating + "Error opening temporary file." + nl);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(read_file(dir / "pollresp.dat"), answer_records(2));
    EXPECT_EQ(entries_of(dir.path()), (std::set<std::string> { "pollresp.dat", "pollresp.tmp" }));
}

TEST(AnswerUpdate, ReadOnlyDataFileIsNotReplaced)
{
    TempDir dir;
    write_file(dir / "pollresp.dat", answer_records(2));
    make_read_only(dir / "pollresp.dat");
    // Permission bits do not hold root back, hence the options for another user.
    RunResult run = run_program(POLLMAINT_EXE, dir.path(), "n\n4\n\n", as_other_user());
    EXPECT_EQ(run.output,
        banner + explanation + clear_prompts(2) + updating + processed(2) + "Error replacing data file." + nl);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(read_file(dir / "pollresp.dat"), answer_records(2));
    EXPECT_EQ(entries_of(dir.path()), std::set<std::string> { "pollresp.dat" });
}

TEST(AnswerUpdate, FullDiskKeepsTheOldFile)
{
    SKIP_WITHOUT_POSIX_FILE_CONTROLS();
    const std::string responses = answer_records(200);  // 10,400 bytes
    // The limits stop the copy at its first byte, partway through, and one byte short of the
    // 10,400 it needs. The last shows that even a single missing byte keeps the copy from
    // replacing the old file.
    for (unsigned long limit : { 0ul, 4096ul, 10399ul }) {
        TempDir dir;
        write_file(dir / "pollresp.dat", responses);
        RunResult run = run_program(POLLMAINT_EXE, dir.path(), "n\n4\n\n", with_file_size_limit(limit));
        EXPECT_EQ(run.output, banner + explanation + clear_prompts(2) + updating + "Error writing temporary file." + nl)
            << limit;
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(read_file(dir / "pollresp.dat"), responses) << limit;
        EXPECT_EQ(entries_of(dir.path()), std::set<std::string> { "pollresp.dat" }) << limit;
    }
}

// Agrees to the rebuild and ends the last source answer's line. Callers add one more line break,
// which is the empty answer that ends the clearing.
std::string build_run(const std::string& source_answers)
{
    return "y\n" + source_answers + "\n";
}

TEST(QuestionBuild, Messages)
{
    struct Case {
        const char* name;
        std::string source;
        std::string answers;
        std::string messages;
    };
    // An answer of one blank is tried as a file name and fails to open; only an empty one means a
    // change of mind. A failed opening asks again, whereas a source that was read and refused is
    // not asked for again. The header #21 refuses the whole source, although the questions before
    // it are good.
    const Case cases[] = {
        { "missing source asks again", worked_source, "nothing.txt\n \nquestions.txt",
            source_prompt + "Error opening file." + nl + nl + source_prompt + "Error opening file." + nl + nl
                + source_prompt + "New question file created." + nl },
        { "empty answer after a failed attempt", worked_source, "nothing.txt\n",
            source_prompt + "Error opening file." + nl + nl + source_prompt + changed_mind },
        { "directory named", worked_source, "sub\n", source_prompt + "Error opening file." + nl + nl + source_prompt
                + changed_mind },
        { "no questions", "just text\r\n", "questions.txt", source_prompt + "No questions found in file!" + nl },
        { "improper header", worked_source + "#21 Late\r\n", "questions.txt",
            source_prompt + "Improper text file format!" + nl },
        { "texts too long", "#1 Big\r\n" + std::string(41000, 'x') + "\r\n", "questions.txt",
            source_prompt + "Question texts too long for the question file!" + nl },
    };
    for (const Case& c : cases) {
        TempDir dir;
        write_file(dir / "questions.txt", c.source);
        fs::create_directory(dir / "sub");
        write_file(dir / "pollques.dat", "old");
        RunResult run = run_program(POLLMAINT_EXE, dir.path(), build_run(c.answers) + "\n");
        EXPECT_EQ(run.output, banner + c.messages + explanation + clear_prompt) << c.name;
        bool created = c.messages.ends_with("New question file created." + nl);
        // The last outcome decides the status: a change of mind gives 0 even after failed
        // attempts, and a refused source gives 1.
        EXPECT_EQ(run.status, created || c.messages.ends_with(changed_mind) ? 0 : 1) << c.name;
        EXPECT_EQ(read_file(dir / "pollques.dat"), created ? worked_question_file() : "old") << c.name;
        std::set<std::string> expected { "pollques.dat", "questions.txt", "sub" };
        // A backup appears only when the old question file was really replaced.
        if (created)
            expected.insert("pollques.bak");
        EXPECT_EQ(entries_of(dir.path()), expected) << c.name;
    }
}

TEST(QuestionBuild, OutputThatCannotBeReplaced)
{
    struct Case {
        const char* name;
        bool directory;
        bool read_only;
        bool locked_dir;
        std::optional<unsigned long> limit;
        const char* message;
    };
    // The new file takes 960 + 55 = 1,015 bytes, so a limit of 1,000 lets the entries through and
    // fails within the texts, while a limit of 0 fails at once.
    const Case cases[] = {
        { "directory in its place", true, false, false, {}, "Unable to open output question file." },
        { "read-only file", false, true, false, {}, "Unable to open output question file." },
        { "no temporary file beside it", false, false, true, {}, "Unable to open output question file." },
        { "full disk at once", false, false, false, 0ul, "Unable to write output question file." },
        { "full disk in the texts", false, false, false, 1000ul, "Unable to write output question file." },
    };
    for (const Case& c : cases) {
#ifdef _WIN32
        if (c.locked_dir || c.limit)
            continue;  // needs POSIX permission bits or file-size limits
#endif
        TempDir dir;
        // The output has a directory of its own, so that it can be locked while the source beside
        // it stays readable. It is opened to everyone first, because the program may run as
        // another user than the test.
        fs::create_directory(dir / "board");
        fs::permissions(dir / "board", fs::perms::all);
        write_file(dir / "questions.txt", worked_source);
        fs::path output = dir / "board" / "pollques.dat";
        if (c.directory)
            fs::create_directory(output);
        else
            write_file(output, "old");
        // A file that is not the read-only case is made writable for everyone, so that a refusal
        // comes from the obstacle under test and not from the file's owner.
        if (c.read_only)
            make_read_only(output);
        else if (!c.directory)
            fs::permissions(output, fs::perms::all);
        if (c.locked_dir) {
            // The program must be able to enter the directory but not create a file in it. Run by
            // root, the test leaves group and others the right to enter and nothing more;
            // otherwise it takes the write bit from the owner, who is then the user running the
            // program.
            fs::permissions(dir / "board", running_as_root() ? fs::perms::owner_all : fs::perms::owner_read
                    | fs::perms::owner_exec);
            if (running_as_root())
                fs::permissions(dir / "board", fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);
        }
        RunOptions options = as_other_user();
        options.file_size_limit = c.limit;
        RunResult run = run_program(POLLMAINT_EXE, dir / "board", build_run("../questions.txt") + "\n", options);
        EXPECT_EQ(run.output, banner + source_prompt + c.message + nl + explanation + clear_prompt) << c.name;
        EXPECT_EQ(run.status, 1) << c.name;
        // In the first case the output is a directory, so there are no old bytes to compare.
        if (!c.directory) {
            EXPECT_EQ(read_file(output), "old") << c.name;
        }
        EXPECT_EQ(entries_of(dir / "board"), std::set<std::string> { "pollques.dat" }) << c.name;
        // Gives the owner the write bit back, without which the directory's entries could not be
        // removed afterwards.
        fs::permissions(dir / "board", fs::perms::owner_all);
    }
}

TEST(QuestionBuild, ReplacesAndKeepsPermissionBits)
{
    TempDir dir;
    write_file(dir / "questions.txt", worked_source);
    // The old file is longer than the 1,015 bytes of the new one, so any part of it left at the
    // end would show.
    write_file(dir / "pollques.dat", std::string(3000, 'o'));
    fs::permissions(dir / "pollques.dat", fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    // An empty first line accepts the rebuild, as the capital Y in the prompt promises.
    RunResult run = run_program(POLLMAINT_EXE, dir.path(), "\nquestions.txt\n\n");
    EXPECT_EQ(run.output, banner + source_prompt + "New question file created." + nl + explanation + clear_prompt);
    EXPECT_EQ(read_file(dir / "pollques.dat"), worked_question_file());
#ifndef _WIN32
    EXPECT_EQ(fs::status(dir / "pollques.dat").permissions(),
        fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
#endif
}

} // namespace
