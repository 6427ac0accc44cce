// Taking a replacement's lock and putting back what a dead run left on
// its way to the backup (see replacement.cpp): the sequence's first steps,
// written once for every system.
#pragma once

#include "platform/file.h"
#include "platform/replacement.h"
#include "platform/replacement_steps.h"
#include "platform/result.h"

#include <chrono>
#include <filesystem>
#include <thread>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace platform::detail {

// `attempt` made again every 20 ms while its failure is a busy one, until
// `patience` has passed; its last outcome.
template <typename Attempt>
auto while_busy(std::chrono::milliseconds patience, const Attempt& attempt) -> decltype(attempt())
{
    const auto until = std::chrono::steady_clock::now() + patience;
    for (;;) {
        auto outcome = attempt();
        if (outcome || !outcome.failure().busy || std::chrono::steady_clock::now() >= until)
            return outcome;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// The fixed name beside `backup` where the replaced file waits between the
// new file's rename and its own over the backup.
std::filesystem::path intermediate_name(const std::filesystem::path& backup);

// Where the replaced file waits while the new one takes the target's name:
// beside the backup, or beside a target that keeps none (the old file stays
// under a name of its own until the new one's name is durable, also where a
// rename over a name is not atomic).
std::filesystem::path intermediate_of(const ReplacementNames& names);

// Whether this run could take `lock` now, without taking it: a live run's
// lock is a busy failure, a directory this user may not write a failure to
// create it. A busy lock is waited for up to `patience`.
Status lock_is_free(const std::filesystem::path& lock, std::chrono::milliseconds patience = {});

// Why no backup would be kept at `backup` (the operator's read-only file
// or a directory stands there), or nothing when one would.
std::optional<std::string> backup_left_alone(const std::filesystem::path& backup);

// The private names that the holder of `names.lock` makes.
std::vector<std::filesystem::path> private_names_of(const ReplacementNames& names);

// The lock taken: the file, or why not (a busy failure while a live run
// holds it). A dead run's lock is removed, with the private names that
// dead runs left.
Result<File> take_lock(const ReplacementNames& names);

// What stands at `name`: nothing, a regular file of this user or of the
// owner of `target` (whose files a run as root makes), or anything else.
enum class NameHolds { nothing, own_file, other };
NameHolds what_name_holds(const std::filesystem::path& name, const std::filesystem::path& target);

// Whether `a` and `b` are two names of one regular file, links not
// followed.
bool same_file_at(const std::filesystem::path& a, const std::filesystem::path& b);

// What stands at a backup's name: nothing or a file the programs may
// replace (links and FIFOs are replaced, never followed), or the
// operator's own, which is left as it is.
enum class BackupPlace { usable, read_only, directory };
BackupPlace backup_place(const std::filesystem::path& backup);

// Refuses a name this run makes (a lock, a record) that reaches one of
// `board_files` itself: a file system that shortens long names.
Status made_name_apart(const std::filesystem::path& made, std::initializer_list<std::filesystem::path> board_files);

// Refuses what stands at the intermediate name where it is no file this
// program makes (another user's, a link, a directory).
Status intermediate_is_ours(const ReplacementNames& names);

// Refuses another user's read-only file or directory at the backup's name:
// only the running user, root, the target's owner or the directory's owner
// may switch the backup off that way. Anything else there is replaced.
Status backup_may_be_kept(const ReplacementNames& names);

// What a dead run left under the intermediate name, put where it belongs:
// removed when the target still holds it, else renamed over the backup.
Status recover_intermediate(const ReplacementNames& names);

} // namespace platform::detail
