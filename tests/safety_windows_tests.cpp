// Windows only: a pollresp.tmp that another process holds open is a
// running update's, and is left alone.
#include "board_fixtures.h"
#include "program_run.h"

#include <gtest/gtest.h>

#include <windows.h>

using namespace test_support;
namespace fs = std::filesystem;

namespace {

const std::string update_input = "n\n3\n\n";


// A running update holds pollresp.tmp open sharing nothing.
TEST(TwoUpdates, FileHeldOpenByAnotherIsLeftAlone)
{
    TempDir dir;
    write_file(dir / "pollresp.dat", answer_records(3));
    write_file(dir / "pollresp.tmp", "in use");
    HANDLE held = CreateFileW((dir / "pollresp.tmp").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
        FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    RunResult run = run_program(POLLMAINT_EXE, dir.path(), update_input);
    CloseHandle(held);
    EXPECT_TRUE(run.output.ends_with("Updating response file...\nError opening temporary file.\n")) << run.output;
    EXPECT_EQ(run.errors, "pollmaint: pollresp.tmp: cannot create: another update is running (it holds this file "
                          "locked)\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(read_file(dir / "pollresp.dat"), answer_records(3));
    EXPECT_EQ(read_file(dir / "pollresp.tmp"), "in use");
}

} // namespace
