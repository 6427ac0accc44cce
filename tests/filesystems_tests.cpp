// POSIX only: every job of the three programs on the file systems that
// boards live on, through their real drivers: a FAT32 image through
// fusefat (no owners, bits or hard links; names that fold case; no
// free-space figures) with the upper-case names a DOS program leaves, and
// an NTFS image through ntfs-3g. Each image is made, mounted, used and
// unmounted by the test, also when it fails; where the machine cannot
// (not root, no /dev/fuse, the drivers not installed) the test says why
// it is skipped.
#include "board_fixtures.h"
#include "program_run.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

using namespace test_support;
namespace fs = std::filesystem;

namespace {

int run_command(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str());
}

std::string quoted(const fs::path& path)
{
    return "'" + path.string() + "'";
}

// Why this machine cannot mount the image with `tools`, or nothing.
std::optional<std::string> why_not_mountable(const std::vector<std::string>& tools)
{
    if (::geteuid() != 0)
        return "needs root, to mount a file system image";
    if (::access("/dev/fuse", R_OK | W_OK) != 0)
        return "needs /dev/fuse";
    for (const std::string& tool : tools) {
        if (run_command("command -v " + tool) != 0)
            return "needs " + tool + " (scripts/test installs fusefat, dosfstools and ntfs-3g)";
    }
    return std::nullopt;
}

// An image of `megabytes`, made by `make` (the image's path follows it),
// mounted by `mount` (then the image and the mount point) on a folder of
// its own, and unmounted and removed at the end.
class MountedImage {
public:
    MountedImage(const std::string& make, const std::string& mount, int megabytes)
    {
        const fs::path image = scratch_.path() / "board.img";
        fs::create_directory(mount_point());
        if (run_command("truncate -s " + std::to_string(megabytes) + "M " + quoted(image)) != 0
            || run_command(make + " " + quoted(image)) != 0)
            failed_step_ = make;
        else if (run_command(mount + " " + quoted(image) + " " + quoted(mount_point())) != 0)
            failed_step_ = mount;
        mounted_ = failed_step_.empty();
    }
    MountedImage(const MountedImage&) = delete;
    MountedImage& operator=(const MountedImage&) = delete;
    ~MountedImage()
    {
        if (mounted_ && run_command("fusermount -u " + quoted(mount_point())) != 0)
            (void)run_command("umount -l " + quoted(mount_point()));
    }
    // The command that failed, if one did: a machine that may not mount
    // (a container without the right) or make images.
    [[nodiscard]] const std::string& failed_step() const { return failed_step_; }
    [[nodiscard]] fs::path mount_point() const { return scratch_.path() / "board"; }

private:
    TempDir scratch_;
    std::string failed_step_;
    bool mounted_ = false;
};

RunResult run_in(const char* program, const fs::path& dir, std::vector<std::string> arguments,
    std::string_view input = "")
{
    RunOptions options;
    options.arguments = std::move(arguments);
    return run_program(program, dir, input, options);
}

// The jobs a board operator runs, one after the other, each checked for
// its status, the bytes of the files it changes and their backups, and
// the names they keep.
void run_every_job(const fs::path& board, bool folds_case)
{
    const std::string records = answer_records(5);
    const char* answers = folds_case ? "POLLRESP.DAT" : "pollresp.dat";
    const char* rules = folds_case ? "VORKANE.RLS" : "vorkane.rls";
    write_file(board / answers, records);
    write_file(board / rules, standard_rules);
    write_file(board / "QUEST.TXT", worked_source);

    RunResult pair = run_in(POLLMAINT_EXE, board, { "--source", "QUEST.TXT", "--clear", "1" });
    EXPECT_EQ(pair.errors, "");
    EXPECT_EQ(pair.status, 0);
    EXPECT_EQ(read_file(board / "pollques.dat"), worked_question_file());
    EXPECT_EQ(read_file(board / answers), with_cleared(records, { 1 }));
    EXPECT_EQ(read_file(board / "pollresp.bak"), records);

    EXPECT_EQ(run_in(POLLMAINT_EXE, board, { "--clear", "2" }).status, 0);
    EXPECT_EQ(read_file(board / answers), with_cleared(records, { 1, 2 }));
    EXPECT_EQ(read_file(board / "pollresp.bak"), with_cleared(records, { 1 }));

    RunResult restored = run_in(POLLMAINT_EXE, board, { "--restore" });
    EXPECT_EQ(restored.errors, "");
    EXPECT_EQ(restored.status, 0);
    EXPECT_EQ(read_file(board / answers), with_cleared(records, { 1 }));
    EXPECT_EQ(read_file(board / "pollresp.bak"), with_cleared(records, { 1, 2 }));

    // A rebuild keeps the question file it replaces, and the dialogue
    // clears as the script does.
    write_file(board / "OTHER.TXT", "#1 Age How old are you?\r\n");
    RunResult dialogue = run_in(POLLMAINT_EXE, board, {}, "y\nOTHER.TXT\n3\n\n");
    EXPECT_EQ(dialogue.status, 0) << dialogue.errors;
    EXPECT_EQ(read_file(board / "pollques.bak"), worked_question_file());
    EXPECT_EQ(read_file(board / answers), with_cleared(records, { 1, 3 }));
    EXPECT_EQ(run_in(POLLMAINT_EXE, board, { "--restore-questions" }).status, 0);
    EXPECT_EQ(read_file(board / "pollques.dat"), worked_question_file());

    // --edit with an editor that a script gives.
    ::setenv("EDITOR", "sed -i s/Favourite/Best/", 1);
    ::unsetenv("VISUAL");
    RunResult edited = run_in(POLLMAINT_EXE, board, { "--edit", "--quiet" });
    ::unsetenv("EDITOR");
    EXPECT_EQ(edited.status, 0) << edited.errors;
    EXPECT_NE(read_file(board / "pollques.dat").find("Best colour"), std::string::npos);
    EXPECT_EQ(read_file(board / "pollques.bak"), worked_question_file());
    // An edit that is not installed is kept, where the file system cannot
    // hold owner-only bits too.
    ::setenv("EDITOR", "sed -i s/#2/#99/", 1);
    RunResult refused = run_in(POLLMAINT_EXE, board, { "--edit", "--quiet" });
    ::unsetenv("EDITOR");
    EXPECT_EQ(refused.status, 1) << refused.errors;
    EXPECT_NE(refused.errors.find("pollques.edt: your edit is kept here"), std::string::npos) << refused.errors;
    EXPECT_NE(read_file(board / "pollques.edt").find("#99"), std::string::npos);
    fs::remove(board / "pollques.edt");

    RunResult set = run_in(RULESMOD_EXE, board, { "--set", "turns=9" });
    EXPECT_EQ(set.output, std::string(rules) + ": written: 9 300 100000 200000 0\n");
    EXPECT_EQ(set.status, 0) << set.errors;
    EXPECT_EQ(run_in(RULESMOD_EXE, board, {}, "y n").status, 0);
    EXPECT_EQ(read_file(board / rules), "9 300 100000 200000 1\r\n");

    RunResult report = run_in(POLLTOOL_EXE, board, { "report", "--csv" });
    EXPECT_EQ(report.status, 0) << report.errors;
    EXPECT_NE(report.output.find("1,Age,,5,0,"), std::string::npos) << report.output;

    // The board's files keep their names; nothing of any run is left.
    EXPECT_EQ(entries_of(board), (std::set<std::string> { answers, rules, "OTHER.TXT", "QUEST.TXT", "pollques.bak",
                                     "pollques.dat", "pollresp.bak" }));
}

TEST(FileSystems, EveryJobOnAFat32ImageThroughFusefat)
{
    if (std::optional<std::string> why = why_not_mountable({ "fusefat", "mkfs.vfat", "fusermount" }))
        GTEST_SKIP() << *why;
    MountedImage image("mkfs.vfat -F 32", "fusefat -o rw+", 40);
    if (!image.failed_step().empty())
        GTEST_SKIP() << "needs a machine that may make and mount the image: " << image.failed_step() << " failed";
    run_every_job(image.mount_point(), true);
}

TEST(FileSystems, EveryJobOnAnNtfsImageThroughNtfs3g)
{
    if (std::optional<std::string> why = why_not_mountable({ "ntfs-3g", "mkntfs", "fusermount" }))
        GTEST_SKIP() << *why;
    MountedImage image("mkntfs -F -Q -q", "ntfs-3g", 16);
    if (!image.failed_step().empty())
        GTEST_SKIP() << "needs a machine that may make and mount the image: " << image.failed_step() << " failed";
    run_every_job(image.mount_point(), false);
}

} // namespace
