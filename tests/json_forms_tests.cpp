// Every --json form of the three programs, on success and on failure,
// read by a strict JSON reader that refuses a key given twice: one value,
// "ok" a boolean that says how the run ended (for polltool check, false
// exactly when the check could not be made, status 2), and "messages"
// where the run failed.
#include "board_fixtures.h"
#include "program_run.h"
#include "strict_json.h"

#include <gtest/gtest.h>

#include <vector>

using namespace test_support;

namespace {

struct Form {
    const char* name;
    const char* program;
    std::vector<std::string> arguments;
    int status;
    // polltool check: "ok" is false only when the check could not be made.
    bool check = false;
};

TEST(JsonForms, EveryFormIsOneStrictObjectWhoseOkTellsTheEnd)
{
    const std::vector<Form> forms {
        { "rebuild and clearing", POLLMAINT_EXE, { "--source", "q.txt", "--clear", "1", "--json" }, 0 },
        { "clear-changed", POLLMAINT_EXE, { "--source", "q.txt", "--clear-changed", "--json", "--dry-run" }, 0 },
        { "restore", POLLMAINT_EXE, { "--restore", "--json", "--dry-run" }, 1 },
        { "a missing source", POLLMAINT_EXE, { "--source", "none.txt", "--json" }, 1 },
        { "a refused line", POLLMAINT_EXE, { "--json", "--sorce", "q.txt" }, 2 },
        { "a missing -C", POLLMAINT_EXE, { "-C", "none", "--clear", "1", "--json" }, 2 },
        { "show", RULESMOD_EXE, { "--show", "--json" }, 0 },
        { "show of a missing board", RULESMOD_EXE, { "-C", "none", "--show", "--json" }, 2 },
        { "a refused show", RULESMOD_EXE, { "--show", "--json", "--quiet" }, 2 },
        { "check", POLLTOOL_EXE, { "check", "q.txt", "--json" }, 0, true },
        { "check of a refused source", POLLTOOL_EXE, { "check", "bad.txt", "--json" }, 1, true },
        { "check against", POLLTOOL_EXE, { "check", "q.txt", "--json", "--against", "pollques.dat" }, 0, true },
        { "check against a missing file", POLLTOOL_EXE, { "check", "q.txt", "--json", "--against", "none" }, 2, true },
        { "check of a missing source", POLLTOOL_EXE, { "check", "none.txt", "--json" }, 2, true },
        { "report", POLLTOOL_EXE, { "report", "--json" }, 0 },
        { "report of a missing file", POLLTOOL_EXE, { "report", "none.dat", "--json" }, 2 },
        { "a refused report", POLLTOOL_EXE, { "report", "--json", "--csv" }, 2 },
    };
    for (const Form& form : forms) {
        TempDir dir;
        write_file(dir / "q.txt", worked_source);
        write_file(dir / "bad.txt", "#25 Late\r\n");
        write_file(dir / "pollques.dat", worked_question_file());
        write_file(dir / "pollresp.dat", answer_records(3));
        write_file(dir / "vorkane.rls", standard_rules);
        RunOptions options;
        options.arguments = form.arguments;
        const RunResult run = run_program(form.program, dir.path(), "", options);
        EXPECT_EQ(run.status, form.status) << form.name << run.errors;
        StrictJson json;
        const std::optional<std::string> refused = json.read(run.output);
        EXPECT_FALSE(refused) << form.name << ": " << *refused << "\n" << run.output;
        if (refused)
            continue;
        const auto ok = json.top_literals().find("ok");
        ASSERT_NE(ok, json.top_literals().end()) << form.name << ": no \"ok\"\n" << run.output;
        const bool ended_well = form.check ? form.status != 2 : form.status == 0;
        EXPECT_EQ(ok->second, ended_well ? "true" : "false") << form.name << "\n" << run.output;
        if (form.status != 0 && !form.check) {
            EXPECT_NE(run.output.find("\"messages\": [\""), std::string::npos) << form.name << "\n" << run.output;
        }
    }
}

// The reader itself refuses what the forms must never hold.
TEST(JsonForms, TheReaderRefusesADuplicateKeyAndBadText)
{
    StrictJson json;
    EXPECT_FALSE(json.read(R"({"a": [1, {"b": "c\n"}], "d": -0.5e3})"));
    for (const char* bad : { R"({"changed": true, "changed": [2]})", R"({"a": 1,})", R"({"a": 01})", "{\"a\": \"\x01\"}",
             R"({"a": 1} {})", R"(["a" "b"])" }) {
        EXPECT_TRUE(json.read(bad)) << bad;
    }
}

} // namespace
