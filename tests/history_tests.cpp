// polltool history over three archived weeks and the board, with a
// question changed in the second week (a new block from there on), in the
// text, CSV and JSON forms; a damaged archive named and left out, a folder
// being made passed over.
#include "board_fixtures.h"
#include "program_run.h"
#include "strict_json.h"

#include "pollfiles/response_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

using namespace test_support;
namespace fs = std::filesystem;

namespace {

// The two sources differ only in the second option of question 2, 9600 against 14400. Question 1
// therefore stays in one block over all polls, while question 2 splits where the later source
// begins.
const std::string first_source = "#1 Age How old are you?\r\n  1) under 18\r\n  2) 18 or over\r\n"
                                 "#2 Modem Your modem speed\r\n  1) 2400\r\n  2) 9600\r\n";
const std::string later_source = "#1 Age How old are you?\r\n  1) under 18\r\n  2) 18 or over\r\n"
                                 "#2 Modem Your modem speed\r\n  1) 2400\r\n  2) 14400\r\n";

// Records whose answers to questions 1 and 2 are given, the others none.
std::string records_of(const std::vector<std::pair<int, int>>& answers)
{
    std::string records;
    for (const auto& [first, second] : answers) {
        // The record starts as all zeros, and a zero byte counts as no answer: the pair { 1, 0 }
        // in the first week is why question 2 shows "2 of 3 answered" there.
        std::string record(pollfiles::answer_record_size, '\0');
        // Answers are one byte each after the record head, so question n lies at record_head_size
        // + n - 1.
        record[pollfiles::record_head_size] = static_cast<char>(first);
        record[pollfiles::record_head_size + 1] = static_cast<char>(second);
        records += record;
    }
    return records;
}

RunResult run_tool(const fs::path& dir, std::vector<std::string> words)
{
    return run_with_arguments(POLLTOOL_EXE, dir, std::move(words));
}

// A poll in `folder`: its question file compiled from `source` by
// pollmaint, the source beside it as an archive keeps it, its answers.
void write_poll(const fs::path& folder, const std::string& source, const std::string& records)
{
    // Makes the parent "polls" as well, and accepts a folder that is already there, as the board
    // directory itself is.
    fs::create_directories(folder);
    write_file(folder / "pollques.txt", source);
    // A failed ASSERT returns from this function only, so the caller goes on to its next poll; it
    // also needs the function to return void.
    ASSERT_EQ(run_with_arguments(POLLMAINT_EXE, folder, { "--source", "pollques.txt", "-q" }).status, 0);
    write_file(folder / "pollresp.dat", records);
}

// Three archived weeks (question 2 changed in the second), the board as
// the third, a damaged archive and a folder being made.
void write_history(const fs::path& dir)
{
    // Question 1 gets the answers 1, 2, 1, hence "under 18: 2; 18 or over: 1"; question 2 gets 1,
    // 2 and none, hence one for each option.
    write_poll(dir / "polls" / "20261220", first_source, records_of({ { 1, 1 }, { 2, 2 }, { 1, 0 } }));
    write_poll(dir / "polls" / "20261227", later_source, records_of({ { 2, 1 }, { 2, 2 } }));
    write_poll(dir / "polls" / "20270103", later_source, records_of({ { 1, 2 } }));
    write_poll(dir, later_source, records_of({ { 1, 1 } }));
    write_poll(dir / "polls" / "20261230", later_source, "");
    // Must follow write_poll, whose compile would otherwise replace the broken file. The date lies
    // between two good weeks, so the history has to carry on past the damage.
    write_file(dir / "polls" / "20261230" / "pollques.dat", "cut short");
    // The poll in this folder is complete, so only the folder's name can be the reason it is
    // passed over.
    write_poll(dir / "polls" / ".~archive.new", first_source, "");
}

std::string shown(const std::string& name)
{
    // Messages carry the platform's separator, so on Windows the slashes become backslashes before
    // the comparison.
    return fs::path(name).make_preferred().string();
}

} // namespace

TEST(History, EachQuestionAcrossTheWeeksInEachForm)
{
    TempDir dir;
    write_history(dir.path());
#ifdef _WIN32
    // Fixes the width before the first run, so that the exact text expected below does not depend
    // on the terminal the tests run in.
    _putenv_s("COLUMNS", "80");
#else
    ::setenv("COLUMNS", "80", 1);
#endif
    RunResult text = run_tool(dir.path(), { "history" });
    // The history is printed in full, yet the status is 1 because an archive was left out.
    EXPECT_EQ(text.status, 1) << text.errors;
    EXPECT_EQ(text.output,
        "#1 Age: How old are you?\n"
        "  20261220: 3 of 3 answered: 1) under 18: 2; 2) 18 or over: 1\n"
        "  20261227: 2 of 2 answered: 1) under 18: 0; 2) 18 or over: 2\n"
        "  20270103: 1 of 1 answered: 1) under 18: 1; 2) 18 or over: 0\n"
        "  board: 1 of 1 answered: 1) under 18: 1; 2) 18 or over: 0\n"
        "#2 Modem: Your modem speed\n"
        "  20261220: 2 of 3 answered: 1) 2400: 1; 2) 9600: 1\n"
        "#2 Modem: Your modem speed\n"
        "  (from 20261227 on: its label, title or text differs from 20261220)\n"
        "  20261227: 2 of 2 answered: 1) 2400: 1; 2) 14400: 1\n"
        "  20270103: 1 of 1 answered: 1) 2400: 0; 2) 14400: 1\n"
        "  board: 1 of 1 answered: 1) 2400: 1; 2) 14400: 0\n");
    const std::string left_out = "polltool: " + shown("polls/20261230") + ": left out: not a complete archive: "
        + shown("polls/20261230/pollques.dat") + ": ";
    EXPECT_TRUE(text.errors.starts_with(left_out)) << text.errors;
    // One line of errors means the damaged archive is named once and the folder being made is not
    // mentioned at all.
    EXPECT_EQ(std::count(text.errors.begin(), text.errors.end(), '\n'), 1) << text.errors;

    RunResult one = run_tool(dir.path(), { "history", "--question", "2", "--archive-dir", "polls" });
    EXPECT_EQ(one.status, 1);
    // The first "#2 " starts the earlier block of question 2, so the rest of the text holds both
    // blocks and the note between them.
    EXPECT_EQ(one.output, text.output.substr(text.output.find("#2 ")));

    RunResult csv = run_tool(dir.path(), { "history", "--csv", "--question", "2" });
    EXPECT_EQ(csv.status, 1);
    // Each option has its own row: "3,2,1,2400,1," reads as 3 records, 2 answered, answer 1,
    // option 2400, chosen once, with an empty note.
    EXPECT_TRUE(csv.output.starts_with("poll,question,label,title,records,answered,answer,option,count,note\n"
                                       "20261220,2,Modem,Your modem speed,3,2,1,2400,1,\n"
                                       "20261220,2,Modem,Your modem speed,3,2,2,9600,1,\n"
                                       "20261227,2,Modem,Your modem speed,2,2,1,2400,1,\n"))
        << csv.output;
    // An option that nobody chose still gets its row, with count 0.
    EXPECT_TRUE(csv.output.ends_with("board,2,Modem,Your modem speed,1,1,2,14400,0,\n")) << csv.output;

    RunResult json = run_tool(dir.path(), { "history", "--json" });
    EXPECT_EQ(json.status, 1);
    StrictJson reader;
    EXPECT_EQ(reader.read(json.output), std::nullopt) << json.output;
    EXPECT_EQ(reader.top_literals().at("ok"), "false");
    for (const char* name : { "\"name\": \"20261220\"", "\"name\": \"20261227\"", "\"name\": \"20270103\"", "\"name\": \"board\"" })
        EXPECT_NE(json.output.find(name), std::string::npos) << name;
    // The damaged week may be named in a message but must not stand among the polls with a report.
    EXPECT_EQ(json.output.find("20261230\", \"report\""), std::string::npos);
    EXPECT_NE(json.output.find("left out: not a complete archive"), std::string::npos);
    EXPECT_EQ(json.errors, text.errors);

    // Only the damaged archive goes; ".~archive.new" stays, so status 0 and empty errors below
    // show that passing it over is no failure.
    fs::remove_all(dir / "polls" / "20261230");
    RunResult whole = run_tool(dir.path(), { "history", "--json", "--question", "1" });
    EXPECT_EQ(whole.status, 0) << whole.errors;
    EXPECT_EQ(reader.read(whole.output), std::nullopt) << whole.output;
    EXPECT_EQ(reader.top_literals().at("ok"), "true");
    EXPECT_EQ(whole.errors, "");
#ifdef _WIN32
    // An empty value removes the variable on Windows.
    _putenv_s("COLUMNS", "");
#else
    ::unsetenv("COLUMNS");
#endif
}

// Archives come by date and then number (20270103.10 after .2), the
// folders of --archive-name after them by name, and the board last.
TEST(History, PollsComeInTheirOrder)
{
    TempDir dir;
    // Created out of order, so that the expected order cannot come from the order of creation.
    for (const char* name : { "spring", "20270103.10", "20270103.2", "20270103", "20261220", "autumn" })
        write_poll(dir / "polls" / name, first_source, records_of({ { 1, 1 } }));
    write_poll(dir.path(), first_source, records_of({ { 2, 2 } }));
    // With one source everywhere, question 1 forms a single block without a "(from ..." line,
    // which the loop below would take for a poll.
    RunResult run = run_tool(dir.path(), { "history", "--question", "1" });
    EXPECT_EQ(run.status, 0) << run.errors;
    std::vector<std::string> order;
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("  "))
            order.push_back(line.substr(2, line.find(':') - 2));
    }
    EXPECT_EQ(order, (std::vector<std::string> { "20261220", "20270103", "20270103.2", "20270103.10", "autumn", "spring", "board" }))
        << run.output;
}
