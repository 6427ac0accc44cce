// Keeping the poll as it stands before the next one goes in: pollques.dat
// and pollresp.dat byte for byte, and the source that gives the question
// file back, in a new folder of the archive directory (polls/YYYYMMDD),
// which appears whole or not at all, under both board files' locks.
#pragma once

#include "script_results.h"

#include "platform/replacement.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

namespace pollmaint {

// The archive directory where none is given, in the board directory.
inline constexpr std::string_view default_archive_dir = "polls";
// The archive's files: the two board files and the source.
inline constexpr std::string_view archived_source_name = "pollques.txt";

struct ArchiveRequest {
    // The archive directory, relative to the board directory.
    std::filesystem::path archive_dir = default_archive_dir;
    // The folder's name; otherwise the local date, YYYYMMDD, and
    // YYYYMMDD.2 and so on for later archives of the day.
    std::optional<std::string> name = std::nullopt;
    // Every check and read, but nothing written, created or locked.
    bool dry_run = false;
    // How long to wait for a lock that another run holds.
    std::chrono::milliseconds patience {};
};

struct ArchiveOutcome {
    int status = 0;
    // It failed because another run held a lock.
    bool busy = false;
    FileResult result = {};
};

// Why `name` cannot name an archive's folder, or nothing.
std::optional<std::string> archive_name_problem(std::string_view name);

// The names an archive made today takes, the first free one: YYYYMMDD,
// then YYYYMMDD.2 to YYYYMMDD.999.
std::vector<std::string> dated_names();

// Archives the poll in `dir`, with the reasons for a failure and notes on
// `err`. The board is not changed. The locks of both board files are
// taken before the first copy and handed to `change`, which keeps them to
// the end of the jobs that follow in the same run.
ArchiveOutcome archive_poll(const ArchiveRequest& request, platform::Change& change, std::ostream& err,
    const std::filesystem::path& dir);

} // namespace pollmaint
