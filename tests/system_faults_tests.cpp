// POSIX only: what each job does where a system call fails or a file
// system lacks a feature, emulated with strace's error injection: no hard
// links, no locks, bits that cannot be changed, a source that cannot be
// read to its end.
#include "board_fixtures.h"
#include "program_run.h"

#include <gtest/gtest.h>

#include "posix_board.h"

#include <map>
#include <set>
#include <sstream>
#include <sys/stat.h>

using namespace test_support;
namespace fs = std::filesystem;

namespace {

// A program run under strace with each of `injections` ("link:error=EPERM")
// on the calls it names, only on the file at `path` where one is given.
RunResult run_injected(const std::string& program, const fs::path& dir, const std::vector<std::string>& injections,
    std::vector<std::string> arguments, const fs::path& path = {})
{
    RunOptions options;
    options.arguments = { "-o", "/dev/null", "-E", std::string(untraceable_leak_check) };
    if (!path.empty())
        options.arguments.insert(options.arguments.end(), { "-P", fs::canonical(path).string() });
    std::string calls;
    for (const std::string& injection : injections) {
        calls += (calls.empty() ? "" : ",") + injection.substr(0, injection.find(':'));
        options.arguments.insert(options.arguments.end(), { "-e", "inject=" + injection });
    }
    options.arguments.insert(options.arguments.end(), { "-e", "trace=" + calls, program });
    options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
    return run_program("/usr/bin/strace", dir, "", options);
}

// Where the file system has no hard links the replaced file is kept as a
// copy of its own; where it has no locks the job goes on unlocked.
TEST(SystemFaults, NoHardLinksAndNoLocks)
{
    SKIP_WITHOUT_STRACE();
    const std::string records = answer_records(4);
    for (const char* injection : { "link:error=EPERM", "flock:error=ENOLCK" }) {
        TempDir dir;
        write_file(dir / "pollresp.dat", records);
        RunResult run = run_injected(POLLMAINT_EXE, dir.path(), { injection }, { "--clear", "2" });
        EXPECT_EQ(run.errors, "") << injection;
        EXPECT_EQ(run.status, 0) << injection;
        EXPECT_EQ(read_file(dir / "pollresp.dat"), with_cleared(records, { 2 })) << injection;
        EXPECT_EQ(read_file(dir / "pollresp.bak"), records) << injection;
        EXPECT_EQ(stat_of(dir / "pollresp.bak").st_nlink, 1u) << injection;
        EXPECT_EQ(entries_of(dir.path()), (std::set<std::string> { "pollresp.bak", "pollresp.dat" })) << injection;
    }
}

// A file system that cannot change a file's bits (FUSE drivers for FAT:
// ENOSYS or EOPNOTSUPP; kernel FAT: EPERM) is no failure where the new
// file has the bits asked for already; where it would end up with other
// bits than the file it replaces, the job fails and nothing changes.
TEST(SystemFaults, BitsThatCannotBeChanged)
{
    SKIP_WITHOUT_STRACE();
    struct Case {
        const char* error;
        const char* reason;
    };
    const Case cases[] = {
        { "ENOSYS", "Function not implemented" },
        { "EOPNOTSUPP", "Operation not supported" },
        { "EPERM", "Operation not permitted" },
    };
    const std::string records = answer_records(2);
    for (const Case& c : cases) {
        for (const fs::perms bits : { fs::perms::owner_read | fs::perms::owner_write,
                 fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read }) {
            TempDir dir;
            write_file(dir / "pollresp.dat", records);
            fs::permissions(dir / "pollresp.dat", bits);
            // The new file is made owner-only: only the first bits are what
            // it has already.
            const bool same = bits == (fs::perms::owner_read | fs::perms::owner_write);
            RunResult run = run_injected(POLLMAINT_EXE, dir.path(), { std::string("fchmod:error=") + c.error },
                { "--clear", "1" });
            EXPECT_EQ(run.status, same ? 0 : 1) << c.error << run.errors;
            EXPECT_EQ(run.errors, same ? "" : std::string("pollmaint: pollresp.tmp: cannot write: ") + c.reason + "\n")
                << c.error;
            EXPECT_EQ(read_file(dir / "pollresp.dat"), same ? with_cleared(records, { 1 }) : records) << c.error;
            EXPECT_EQ(stat_of(dir / "pollresp.dat").st_mode & 0777, static_cast<unsigned>(bits)) << c.error;
        }
    }
}

// A source that cannot be read to its end cannot be checked: polltool
// check ends with status 2, not as for a source it refuses.
TEST(SystemFaults, SourceThatCannotBeReadIsTroubleForCheck)
{
    SKIP_WITHOUT_STRACE();
    TempDir dir;
    write_file(dir / "q.txt", worked_source);
    RunResult run = run_injected(POLLTOOL_EXE, dir.path(), { "read:error=EIO" }, { "check", "q.txt" }, dir / "q.txt");
    EXPECT_EQ(run.errors, "polltool: q.txt: cannot read: Input/output error\n");
    EXPECT_EQ(run.status, 2);
}

// A large source is read through the 64 KiB buffer of the source reader,
// not in the 8 KiB parts of a stream's own buffer.
TEST(SystemCalls, ASourceIsReadIn64KiBParts)
{
    SKIP_WITHOUT_STRACE();
    TempDir dir;
    std::string source = "#1 Big A large source\r\n";
    while (source.size() < (std::size_t { 2 } << 20))
        source += "a line of the question's text, as long as many are\r\n";
    write_file(dir / "big.txt", source);
    RunOptions options;
    options.arguments = { "-o", (dir / "trace").string(), "-e", "trace=read", "-P", fs::canonical(dir / "big.txt").string(),
        POLLTOOL_EXE, "check", "big.txt" };
    RunResult run = run_program("/usr/bin/strace", dir.path(), "", options);
    EXPECT_NE(run.status, 2) << run.errors;
    const std::string trace = read_file(dir / "trace");
    std::size_t reads = 0;
    for (std::size_t at = trace.find("read("); at != std::string::npos; at = trace.find("read(", at + 1))
        ++reads;
    EXPECT_LE(reads, source.size() / 65536 + 8) << trace.substr(0, 2000);
    fs::remove(dir / "trace");
}

// The board directory is read only where a name must be found in another
// case: a clearing beside many files and no pollques.dat reads it not at
// all; a report, which looks for the question file, reads it once.
TEST(SystemCalls, TheBoardDirectoryIsReadOnlyWhereANameMustBeFound)
{
    SKIP_WITHOUT_STRACE();
    TempDir dir;
    fs::create_directory(dir / "board");
    write_file(dir / "board" / "pollresp.dat", answer_records(3));
    for (int i = 0; i < 300; ++i)
        write_file(dir / "board" / ("other" + std::to_string(i)), "");
    struct Job {
        const char* program;
        std::vector<std::string> words;
        std::size_t reads;
    };
    for (const Job& job : { Job { POLLMAINT_EXE, { "--clear", "1" }, 0 }, Job { POLLMAINT_EXE, { "--restore", "--dry-run" }, 0 },
             Job { POLLTOOL_EXE, { "report" }, 1 } }) {
        RunOptions options;
        options.arguments = { "-o", (dir / "trace").string(), "-e", "trace=getdents64,getdents", job.program, "-C",
            "board" };
        options.arguments.insert(options.arguments.end(), job.words.begin(), job.words.end());
        RunResult run = run_program("/usr/bin/strace", dir.path(), "", options);
        const std::string trace = read_file(dir / "trace");
        // Each whole read of a directory ends with a call that returns 0.
        std::size_t reads = 0;
        for (std::size_t at = trace.find(") = 0\n"); at != std::string::npos; at = trace.find(") = 0\n", at + 1))
            ++reads;
        EXPECT_EQ(reads, job.reads) << job.words[0] << run.errors << "\n" << trace.substr(0, 2000);
        fs::remove(dir / "trace");
    }
}

// Each reason line goes to standard error in one write, so that the lines
// of runs sharing one log (cron's) never cut into each other.
TEST(SystemCalls, EachReasonLineIsOneWrite)
{
    SKIP_WITHOUT_STRACE();
    TempDir dir;
    write_file(dir / "pollresp.dat", answer_records(2));
    RunOptions options;
    options.arguments = { "-o", (dir / "trace").string(), "-E", std::string(untraceable_leak_check), "-e",
        "trace=write", POLLTOOL_EXE, "report" };
    RunResult run = run_program("/usr/bin/strace", dir.path(), "", options);
    EXPECT_EQ(run.errors, "polltool: pollques.dat: no question file here: the report shows numbers only\n");
    const std::string trace = read_file(dir / "trace");
    fs::remove(dir / "trace");
    std::size_t writes = 0;
    for (std::size_t at = trace.find("write(2,"); at != std::string::npos; at = trace.find("write(2,", at + 1))
        ++writes;
    EXPECT_EQ(writes, 1u) << trace;

    // A source of 300 warnings: few writes, each of whole lines and at most
    // 4 KiB.
    std::string source = "#1 Big A question\r\n";
    for (int i = 0; i < 300; ++i)
        source += std::string(100, 'x') + "\r\n";
    write_file(dir / "many.txt", source);
    options.arguments = { "-o", (dir / "trace").string(), "-E", std::string(untraceable_leak_check), "-e",
        "trace=write", "-s", "0", POLLMAINT_EXE, "--source", "many.txt", "--quiet" };
    RunResult warned = run_program("/usr/bin/strace", dir.path(), "", options);
    EXPECT_EQ(warned.status, 0) << warned.errors;
    std::size_t lines = 0;
    std::vector<std::size_t> sizes;
    const std::string traced = read_file(dir / "trace");
    fs::remove(dir / "trace");
    for (std::size_t at = traced.find("write(2,"); at != std::string::npos; at = traced.find("write(2,", at + 1)) {
        // write(2, ""..., 4087)                   = 4087
        const std::size_t equals = traced.find("= ", traced.find(')', at));
        sizes.push_back(std::stoul(traced.substr(equals + 2)));
    }
    for (char c : warned.errors)
        lines += c == '\n' ? 1 : 0;
    EXPECT_EQ(lines, 300u);
    EXPECT_LE(sizes.size(), warned.errors.size() / 3000 + 2) << "one write for each warning";
    std::size_t written = 0;
    for (std::size_t size : sizes) {
        EXPECT_LE(size, 4096u);
        written += size;
        EXPECT_EQ(warned.errors[written - 1], '\n') << "a write that ends inside a line";
    }
}

// Each rename that puts a file in a name that recovery or the board reads
// comes after the sync that makes it safe: the new file's content before
// its rename (over the target, or a record's, or a copy's to the
// intermediate name), the directory after the names that keep the
// replaced file and the pair's record, before a target is renamed over,
// and after a target's rename, before the replaced file takes the
// backup's name (or a restore could lose the generation it restores).
TEST(SystemCalls, EachSyncComesBeforeTheRenameItGuards)
{
    SKIP_WITHOUT_STRACE();
    const std::vector<std::vector<std::string>> jobs {
        { "--source", "q.txt", "--clear", "1" }, { "--clear", "2" }, { "--restore" }, { "--source", "q.txt" } };
    const std::set<std::string> targets { "pollques.dat", "pollresp.dat" };
    for (const bool links : { true, false }) {
        for (const std::vector<std::string>& job : jobs) {
            TempDir dir;
            write_file(dir / "q.txt", worked_source);
            write_file(dir / "pollques.dat", "old");
            write_file(dir / "pollques.bak", "previous");
            write_file(dir / "pollresp.dat", answer_records(3));
            write_file(dir / "pollresp.bak", answer_records(2));
            RunOptions options;
            options.arguments = { "-o", (dir / "trace").string(), "-E", std::string(untraceable_leak_check), "-y", "-e",
                "trace=fsync,fdatasync,link,rename" };
            if (!links)
                options.arguments.insert(options.arguments.end(), { "-e", "inject=link:error=EPERM" });
            options.arguments.push_back(POLLMAINT_EXE);
            options.arguments.insert(options.arguments.end(), job.begin(), job.end());
            RunResult run = run_program("/usr/bin/strace", dir.path(), "", options);
            const std::string at = job.front() + (job.size() > 2 ? " " + job[2] : "") + (links ? "" : " without hard links");
            ASSERT_EQ(run.status, 0) << at << run.errors;
            std::istringstream trace(read_file(dir / "trace"));
            fs::remove(dir / "trace");
            const std::string board = fs::canonical(dir.path()).string();
            std::set<std::string> synced;
            std::map<std::string, std::string> second_name_of;
            bool names_to_sync = false;
            bool target_to_sync = false;
            int renames_over_targets = 0;
            for (std::string line; std::getline(trace, line);) {
                const auto quoted = [&line](std::size_t which) {
                    std::size_t at = 0;
                    for (std::size_t skip = 0; skip < which * 2 + 1; ++skip)
                        at = line.find('"', at) + 1;
                    return fs::path(line.substr(at, line.find('"', at) - at)).filename().string();
                };
                if (line.find("= 0") == std::string::npos)
                    continue;
                if (line.starts_with("fsync(") || line.starts_with("fdatasync(")) {
                    const std::size_t open = line.find('<');
                    const std::string path = line.substr(open + 1, line.find('>') - open - 1);
                    if (path == board) {
                        names_to_sync = false;
                        target_to_sync = false;
                    }
                    else
                        synced.insert(fs::path(path).filename().string());
                } else if (line.starts_with("link(")) {
                    second_name_of[quoted(1)] = quoted(0);
                    names_to_sync = true;
                } else if (line.starts_with("rename(")) {
                    const std::string from = quoted(0);
                    const std::string to = quoted(1);
                    if (to.ends_with(".~old") || to.ends_with(".~pair"))
                        names_to_sync = true;
                    if (to.ends_with(".bak")) {
                        EXPECT_FALSE(target_to_sync) << at << ": the target's new name was not synced before " << line;
                        continue;
                    }
                    const bool content_synced
                        = synced.contains(from) || (second_name_of.contains(from) && synced.contains(second_name_of[from]));
                    EXPECT_TRUE(content_synced) << at << ": " << line;
                    if (targets.contains(to)) {
                        ++renames_over_targets;
                        EXPECT_FALSE(names_to_sync) << at << ": the directory was not synced before " << line;
                        target_to_sync = true;
                    }
                }
            }
            EXPECT_GE(renames_over_targets, 1) << at;
        }
    }
}

} // namespace
