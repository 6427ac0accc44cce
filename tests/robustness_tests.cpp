// No fault loses a file: runs killed at many moments, writes that fail at
// every point, and input cut after every byte of a complete session.
#include "board_fixtures.h"
#include "program_run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

using namespace test_support;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Runs the two console programs in temporary directories while something goes wrong, and checks
// that each data file holds either its complete old content or its complete new content. The
// faults are a kill partway through, a file size limit, a directory without write permission and
// input that stops early. Each test writes the old file, starts the program with scripted input,
// then compares the file's bytes, and most also compare the directory listing to catch leftover
// files. The session strings here are shared by several tests and must stay in step with the
// expected results beside them.
const std::string rules_session = "y\ny\n25\n300\n100000\n150000\nn\n";
const std::string rules_after_session = "25 300 100000 150000 1\r\n";
const std::string poll_session = "y\nquestions.txt\n3\n\n";

// A source whose texts fill the whole text area.
std::string full_source()
{
    std::string source = "#1 Full\r\n";
    for (int i = 0; i < 525; ++i)
        source += std::string(77, 'f') + "\r\n";
    return source + std::string(48, 'g') + "\r\n";
}

std::string compiled_full_source()
{
    std::string text;
    for (int i = 0; i < 525; ++i)
        text += std::string(77, 'f') + "\r";
    text += std::string(48, 'g') + "\r" + '\0';
    // The length 6 is passed because the literal contains NUL bytes, which would otherwise end the
    // string early. Read low byte first, C0 03 is 960, the size of the 20 entries of 48 bytes
    // ahead of the text, and 28 A0 is 41000, the size of the text. A change to the lines in
    // full_source() changes the second number.
    std::string entry = std::string("\xC0\x03\0\0\x28\xA0", 6) + padded("", 30) + padded("Full", 12);
    // One entry is used and 19 stay zero, so the text starts at byte 20 * 48 = 960.
    return entry + std::string(19 * 48, '\0') + text;
}

struct KillCase {
    const char* name;
    std::string target;       // the file that is rewritten
    std::string old_content;
    std::string new_content;
    std::string input;
    int kills;
    // Creates whatever other files the run needs. It is called before the target is written, in a
    // new directory for every run.
    std::function<void(const TempDir&)> prepare;
};

// Runs the program once to time it, then kills it at evenly spread moments
// of that time (and a little past it) and checks that the file is whole.
void check_killed_runs(const KillCase& c, const std::string& executable)
{
    TempDir timing_dir;
    c.prepare(timing_dir);
    write_file(timing_dir / c.target, c.old_content);
    auto start = Clock::now();
    RunResult full = run_program(executable, timing_dir.path(), c.input);
    auto duration = Clock::now() - start;
    ASSERT_EQ(full.status, 0) << c.name << full.output;
    ASSERT_EQ(read_file(timing_dir / c.target), c.new_content) << c.name;

    int saw_old = 0;
    int saw_new = 0;
    for (int i = 0; i < c.kills; ++i) {
        TempDir dir;
        c.prepare(dir);
        write_file(dir / c.target, c.old_content);
        BackgroundRun run(executable, dir.path(), c.input);
        // Multiplying before dividing keeps the integer arithmetic from rounding the fraction to
        // zero. With 40 kills, i = 0 waits not at all, i = 20 waits 0.6 of the measured time and i
        // = 39 waits 1.17 of it, so the last kills normally come after the run has finished.
        std::this_thread::sleep_for(duration * i * 12 / (10 * c.kills));
        run.kill();
        // The process has to be gone before the file is read, or it could still be changing it.
        run.wait();
        const std::string content = read_file(dir / c.target);
        EXPECT_TRUE(content == c.old_content || content == c.new_content)
            << c.name << ": kill " << i << " left " << content.size() << " bytes";
        // Each comparison adds 0 or 1. The counts tell the two outcomes apart only if a case's old
        // and new contents differ.
        saw_old += content == c.old_content;
        saw_new += content == c.new_content;
    }
    std::cout << c.name << ": " << saw_old << " kills left the old file, " << saw_new << " the new one\n";
    // The first kill comes as the run starts: at least that one cut a run
    // short, or the kills never met a run at work.
    EXPECT_GT(saw_old, 0) << c.name << ": no kill took effect before the file was replaced";
}

// The large record count makes the rewrite long enough for kills to land inside it. The input
// declines the question file with n, clears question 3 and ends with an empty line.
TEST(Killed, AnswerFileIsOldOrNew)
{
    const std::string old_content = answer_records(200000);
    check_killed_runs({ "pollresp.dat", "pollresp.dat", old_content, with_cleared(old_content, { 3 }), "n\n3\n\n",
                          40, [](const TempDir&) {} },
        POLLMAINT_EXE);
}

// The old content is filler of a different length from the 41960-byte result, so a mixture of the
// two cannot pass for either.
TEST(Killed, QuestionFileIsOldOrNew)
{
    check_killed_runs({ "pollques.dat", "pollques.dat", std::string(5000, 'o'), compiled_full_source(),
                          "y\nquestions.txt\n\n", 30,
                          [](const TempDir& dir) { write_file(dir / "questions.txt", full_source()); } },
        POLLMAINT_EXE);
}

TEST(Killed, RulesFileIsOldOrNew)
{
    check_killed_runs({ "vorkane.rls", "vorkane.rls", standard_rules, rules_after_session, rules_session, 30,
                          [](const TempDir&) {} },
        RULESMOD_EXE);
}

// Every limit below the new file's size fails the write at another point.
TEST(FullDisk, RulesFileAtEveryLimit)
{
    SKIP_WITHOUT_POSIX_FILE_CONTROLS();
    const std::string save_failed = "ERROR!\nThe files can not be placed in the path specified!\n"
                                    "Please delete vorkane.pth from the directory VERUDOR.EXE\n"
                                    "resides, and create the appropriate directory for VORKANES\n"
                                    "and then re-run KELDOS.EXE\n";
    // The new file is 24 bytes long, so limits 0 to 23 must fail and 24 and 25 must succeed. A
    // limit equal to the size is enough.
    for (unsigned long limit = 0; limit <= rules_after_session.size() + 1; ++limit) {
        TempDir dir;
        write_file(dir / "vorkane.rls", standard_rules);
        RunResult run = run_program(RULESMOD_EXE, dir.path(), rules_session, with_file_size_limit(limit));
        bool fits = limit >= rules_after_session.size();
        EXPECT_EQ(run.status, fits ? 0 : 1) << limit;
        EXPECT_TRUE(run.output.ends_with(fits ? "Vorkanes Rules Modification is now complete\n" : save_failed))
            << limit;
        EXPECT_EQ(read_file(dir / "vorkane.rls"), fits ? rules_after_session : standard_rules) << limit;
        // A failed save must also remove any partly written file, and a successful one leaves no
        // backup here, unlike the poll files.
        EXPECT_EQ(entries_of(dir.path()), std::set<std::string> { "vorkane.rls" }) << limit;
    }
}

TEST(FullDisk, QuestionFileAtEveryLimit)
{
    SKIP_WITHOUT_POSIX_FILE_CONTROLS();
    const std::string compiled = worked_question_file();
    // Steps of 37 pass quickly over the start: 0, 37, and so on up to 888 and 925. From 925 on,
    // every single limit is tried, up to one past the full size.
    for (unsigned long limit = 0; limit <= compiled.size() + 1; limit += (limit > 900 ? 1 : 37)) {
        TempDir dir;
        write_file(dir / "questions.txt", worked_source);
        write_file(dir / "pollques.dat", "old");
        RunResult run = run_program(POLLMAINT_EXE, dir.path(), "y\nquestions.txt\n\n", with_file_size_limit(limit));
        bool fits = limit >= compiled.size();
        EXPECT_NE(run.output.find(fits ? "New question file created.\n" : "Unable to write output question file.\n"),
            std::string::npos)
            << limit;
        EXPECT_EQ(run.status, fits ? 0 : 1);
        EXPECT_EQ(read_file(dir / "pollques.dat"), fits ? compiled : "old") << limit;
        // The backup belongs to a completed replacement, so after a failed write its presence
        // would be an error.
        std::set<std::string> expected { "pollques.dat", "questions.txt" };
        if (fits)
            expected.insert("pollques.bak");
        EXPECT_EQ(entries_of(dir.path()), expected) << limit;
    }
}

TEST(FullDisk, AnswerFileAtEveryLimit)
{
    SKIP_WITHOUT_POSIX_FILE_CONTROLS();
    // 2,000,000 bytes: written in chunks of about 1 MiB, so the limits
    // fall in the first chunk, the second, and past the end.
    const std::string old_content = answer_records(38462);
    const std::string new_content = with_cleared(old_content, { 3 });
    std::vector<unsigned long> limits;
    // Gives 21 limits, from 0 to 1999820, none of them large enough for the whole file.
    for (unsigned long limit = 0; limit <= old_content.size(); limit += 99991)
        limits.push_back(limit);
    // The file is 2000024 bytes, 38462 records of 52 bytes. The first three values surround
    // 1048528, which is 20164 whole records and the most that fit in 1 MiB; the last three
    // surround the full size, where 2000023 must fail and 2000024 must pass.
    for (unsigned long limit : { 1048527ul, 1048528ul, 1048529ul, 2000023ul, 2000024ul, 2000025ul })
        limits.push_back(limit);
    for (unsigned long limit : limits) {
        TempDir dir;
        write_file(dir / "pollresp.dat", old_content);
        RunResult run = run_program(POLLMAINT_EXE, dir.path(), "n\n3\n\n", with_file_size_limit(limit));
        // Clearing answers is expected to keep the length, so the old size also serves as the size
        // of the new file.
        bool fits = limit >= old_content.size();
        std::string end = fits ? "38462 records processed\n" : "Error writing temporary file.\n";
        EXPECT_TRUE(run.output.ends_with("Updating response file...\n" + end)) << limit << run.output;
        EXPECT_EQ(run.errors, fits ? "" : "pollmaint: pollresp.tmp: cannot write: File too large\n") << limit;
        EXPECT_EQ(run.status, fits ? 0 : 1) << limit;
        EXPECT_EQ(read_file(dir / "pollresp.dat"), fits ? new_content : old_content) << limit;
        std::set<std::string> expected { "pollresp.dat" };
        if (fits)
            expected.insert("pollresp.bak");
        EXPECT_EQ(entries_of(dir.path()), expected) << limit;
    }
}

TEST(Unwritable, AnswerFileDirectory)
{
    SKIP_WITHOUT_POSIX_FILE_CONTROLS();
    TempDir dir;
    fs::create_directory(dir / "board");
    write_file(dir / "board" / "pollresp.dat", answer_records(3));
    // The file itself is writable by everyone, so only the directory can stop the update. A
    // program that wrote straight into the file would succeed and be caught by the content check.
    fs::permissions(dir / "board" / "pollresp.dat", fs::perms::all);
    fs::permissions(dir / "board", fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    // When the tests run as root, the program runs as another user, whom the permissions above
    // already deny writing. Otherwise the owner's own write permission has to go.
    if (!running_as_root())
        fs::permissions(dir / "board", fs::perms::owner_read | fs::perms::owner_exec);
    RunResult run = run_program(POLLMAINT_EXE, dir / "board", "n\n3\n\n", as_other_user());
    EXPECT_TRUE(run.output.ends_with("Updating response file...\nError opening temporary file.\n")) << run.output;
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(read_file(dir / "board" / "pollresp.dat"), answer_records(3));
    EXPECT_EQ(entries_of(dir / "board"), std::set<std::string> { "pollresp.dat" });
    // Gives back write permission so that the directory's contents can be deleted. The EXPECT
    // checks do not return early, so this is reached even when they fail.
    fs::permissions(dir / "board", fs::perms::owner_all);
}

TEST(EndOfInput, RulesSessionCutAfterEveryByte)
{
    for (std::size_t cut = 0; cut <= rules_session.size(); ++cut) {
        TempDir dir;
        write_file(dir / "vorkane.rls", standard_rules);
        RunResult run = run_program(RULESMOD_EXE, dir.path(), rules_session.substr(0, cut));
        const std::string after = read_file(dir / "vorkane.rls");
        if (run.status == 0) {
            EXPECT_TRUE(run.output.ends_with("Vorkanes Rules Modification is now complete\n")) << cut;
            // The first newline must also be the last byte, so a saved file is exactly one
            // complete line.
            EXPECT_TRUE(after.ends_with("\r\n") && after.find('\n') == after.size() - 1) << cut;
        } else {
            EXPECT_EQ(run.status, 1) << cut;
            EXPECT_TRUE(run.output.ends_with("\nEnd of input - the rules file was not changed.\n")) << cut;
            EXPECT_EQ(after, standard_rules) << cut;
        }
        // The uncut session must give the exact result; otherwise a program that refused every
        // session would pass.
        if (cut == rules_session.size()) {
            EXPECT_EQ(after, rules_after_session);
        }
        EXPECT_EQ(entries_of(dir.path()), std::set<std::string> { "vorkane.rls" }) << cut;
    }
}

TEST(EndOfInput, PollSessionCutAfterEveryByte)
{
    const std::string old_responses = answer_records(3);
    for (std::size_t cut = 0; cut <= poll_session.size(); ++cut) {
        TempDir dir;
        write_file(dir / "questions.txt", worked_source);
        write_file(dir / "pollresp.dat", old_responses);
        write_file(dir / "pollques.dat", "old");
        RunResult run = run_program(POLLMAINT_EXE, dir.path(), poll_session.substr(0, cut));
        // Status 0 is expected at every cut, even inside the file name, where the input names a
        // file that is not there.
        EXPECT_EQ(run.status, 0) << cut;
        const std::string questions = read_file(dir / "pollques.dat");
        const std::string responses = read_file(dir / "pollresp.dat");
        EXPECT_TRUE(questions == "old" || questions == worked_question_file()) << cut;
        EXPECT_TRUE(responses == old_responses || responses == with_cleared(old_responses, { 3 })) << cut;
        std::set<std::string> expected { "pollques.dat", "pollresp.dat", "questions.txt" };
        // Which files were replaced depends on the cut, so the expected backups are worked out
        // from the contents found.
        if (questions != "old")
            expected.insert("pollques.bak");
        if (responses != old_responses)
            expected.insert("pollresp.bak");
        EXPECT_EQ(entries_of(dir.path()), expected) << cut;
    }
}

} // namespace
