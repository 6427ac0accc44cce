#include "platform/replacement_recovery.h"

#include "platform/replacement_pair.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <vector>

namespace platform {

namespace fs = std::filesystem;

namespace {

// Whether the files at `a` and `b` hold the same bytes.
bool same_bytes(const fs::path& a, const fs::path& b)
{
    Result<File> first = File::open_board_file(a);
    Result<File> second = File::open_board_file(b);
    if (!first || !second)
        return false;
    std::vector<std::uint8_t> one(1 << 16);
    std::vector<std::uint8_t> two(1 << 16);
    for (;;) {
        Result<std::size_t> got_one = first.value().read(one);
        Result<std::size_t> got_two = second.value().read(two);
        if (!got_one || !got_two || got_one.value() != got_two.value()
            || !std::equal(one.begin(), one.begin() + static_cast<long>(got_one.value()), two.begin()))
            return false;
        if (got_one.value() < one.size())
            return true;
    }
}

bool holds_what_target_holds(const fs::path& intermediate, const fs::path& target)
{
    Result<FileIdentity> aside = identity_of(intermediate);
    Result<FileIdentity> current = identity_of(target);
    if (aside && current && same_file(aside.value(), current.value()))
        return true;
    return current && same_bytes(intermediate, target);
}

} // namespace

namespace detail {

// A name that cannot be looked up counts as free: whatever is to be made
// there fails on its own, with the system's reason.
NameHolds what_name_holds(const fs::path& name, const fs::path& target)
{
    Result<NameFacts> facts = facts_of_name(name);
    if (!facts)
        return NameHolds::nothing;
    if (!facts.value().regular)
        return NameHolds::other;
    const std::optional<std::uint32_t> owner = facts.value().owner;
    if (!owner || owner == running_user())
        return NameHolds::own_file;
    Result<NameFacts> target_facts = facts_of_name(target);
    return target_facts && target_facts.value().owner == owner ? NameHolds::own_file : NameHolds::other;
}

bool same_file_at(const fs::path& a, const fs::path& b)
{
    Result<NameFacts> one = facts_of_name(a);
    Result<NameFacts> two = facts_of_name(b);
    if (!one || !two || !one.value().regular || !two.value().regular)
        return false;
    Result<FileIdentity> first = identity_of(a);
    Result<FileIdentity> second = identity_of(b);
    return first && second && same_file(first.value(), second.value());
}

BackupPlace backup_place(const fs::path& backup)
{
    Result<NameFacts> facts = facts_of_name(backup);
    if (!facts)
        return BackupPlace::usable;
    if (facts.value().directory)
        return BackupPlace::directory;
    if (facts.value().regular && !facts.value().writable)
        return BackupPlace::read_only;
    return BackupPlace::usable;
}

Status intermediate_is_ours(const ReplacementNames& names)
{
    const fs::path intermediate = intermediate_of(names);
    if (detail::what_name_holds(intermediate, names.target) == detail::NameHolds::other)
        return Failure { Step::create, intermediate, "it is not a file of this program's; remove it" };
    return {};
}

Status backup_may_be_kept(const ReplacementNames& names)
{
    if (!names.backup || backup_place(*names.backup) == BackupPlace::usable)
        return {};
    Result<NameFacts> facts = facts_of_name(*names.backup);
    if (!facts || !facts.value().owner || trusted_owner(facts.value().owner, names.target))
        return {};
    return Failure { Step::keep_backup, *names.backup,
        "it belongs to " + owner_name(*facts.value().owner) + ", not to you or the board; remove it" };
}

Status recover_intermediate(const ReplacementNames& names)
{
    const fs::path intermediate = intermediate_of(names);
    if (Status ours = intermediate_is_ours(names); !ours)
        return ours;
    if (detail::what_name_holds(intermediate, names.target) == detail::NameHolds::nothing)
        return {};
    // The target gone and its replaced file here: a rename over the target
    // that a power loss cut in two (FAT writes the two names apart). The
    // replaced file is the generation to put back.
    if (!facts_of_name(names.target))
        return detail::rename_name(intermediate, names.target);
    if (!names.backup || holds_what_target_holds(intermediate, names.target) || backup_left_alone(*names.backup)
        || detail::same_file_at(intermediate, *names.backup))
        return detail::remove_name(intermediate);
    // What the dead run renamed over the target is made durable before the
    // replaced file leaves the intermediate name: a power loss must not
    // keep this rename and lose that one.
    if (Status durable = detail::sync_directory_of(names.target); !durable)
        return durable;
    return detail::rename_name(intermediate, *names.backup);
}

// Refuses a name this run makes that reaches the target's or the backup's
// file itself, with no second name: a file system that shortens long names
// to 8.3 maps pollques.dat.~lock to POLLQUES.DAT, and removing or renaming
// the made name would remove or replace the board's file.
Status made_name_apart(const fs::path& made, std::initializer_list<fs::path> board_files)
{
    Result<NameFacts> facts = facts_of_name(made);
    Result<FileIdentity> identity = identity_of(made);
    if (!facts || !identity || facts.value().links != 1)
        return {};
    for (const fs::path& board_file : board_files) {
        Result<FileIdentity> other = board_file.empty() ? Result<FileIdentity>(Failure {}) : identity_of(board_file);
        if (other && other.value().device == identity.value().device && other.value().index == identity.value().index)
            return Failure { Step::create, made,
                "it is " + board_file.filename().string()
                    + " itself: this file system shortens long names, and the job is refused so that it cannot "
                      "remove or replace that file" };
    }
    return {};
}

fs::path private_name_of(const fs::path& name)
{
    fs::path private_name = name;
    private_name += std::string(private_suffix);
    return private_name;
}

// The private names that the holder of `names.lock` makes: the lock's own
// second name, the backup's copy on its way to the intermediate name, and
// a pair's record on its way to its name.
std::vector<fs::path> private_names_of(const ReplacementNames& names)
{
    std::vector<fs::path> made { private_name_of(names.lock), private_name_of(names.backup.value_or(names.target)) };
    if (names.pair)
        made.push_back(private_name_of(names.pair->record));
    return made;
}

Result<File> take_lock(const ReplacementNames& names)
{
    const std::vector<fs::path> private_names = private_names_of(names);
    const std::array<fs::path, 3> bases { names.target, names.lock, names.backup.value_or(fs::path()) };
    const auto sweep = [&] {
        detail::remove_dead_private_names(private_names);
        detail::remove_dead_temporaries(bases);
    };
    // Each round either takes the name or removes a dead run's lock; a name
    // that keeps coming back is another run's, which is live.
    for (int attempt = 0; attempt < 10; ++attempt) {
        Result<std::optional<File>> created = detail::create_lock(
            names.lock, names.target, names.lock_is_the_copy ? names.lock : names.target);
        if (!created)
            return created.failure();
        if (created.value()) {
            // What a dead run left under the private names, whose lock was
            // removed or whose lock's creation a power loss lost.
            detail::remove_dead_private_names(private_names);
            return std::move(*created.value());
        }
        // A live run's lock is busy, and told so before anything else: its
        // name may be renamed over the target at any moment (where a lock
        // is its file's only name), so that it would look like the target.
        if (Status free = detail::refuse_live_lock(names.lock); !free)
            return free.failure();
        if (Status apart = made_name_apart(names.lock, { names.target, names.backup.value_or(fs::path()) }); !apart)
            return apart.failure();
        Result<bool> removed = detail::remove_leftover_lock(names.lock, names.target, sweep);
        if (!removed)
            return removed.failure();
    }
    Failure busy { Step::create, names.lock, "another update is running (it keeps creating this file)" };
    busy.busy = true;
    return busy;
}

fs::path intermediate_name(const fs::path& backup)
{
    fs::path name = backup;
    name += ".~old";
    return name;
}

fs::path intermediate_of(const ReplacementNames& names)
{
    return intermediate_name(names.backup.value_or(names.target));
}

Status lock_is_free(const fs::path& lock, std::chrono::milliseconds patience)
{
    return detail::while_busy(patience, [&lock] { return detail::refuse_live_lock(lock); });
}

std::optional<std::string> backup_left_alone(const fs::path& backup)
{
    switch (backup_place(backup)) {
    case BackupPlace::usable:
        break;
    case BackupPlace::read_only:
        return "left as it is (it is read-only); no backup was kept";
    case BackupPlace::directory:
        return "left as it is (it is a directory); no backup was kept";
    }
    return std::nullopt;
}

} // namespace detail

fs::path lock_name_for(const fs::path& dir, std::string_view target_name)
{
    return dir / (std::string(target_name) + ".~lock");
}

bool replacement_left_names(const ReplacementNames& names)
{
    const auto there = [](const fs::path& name) { return facts_of_name(name).ok(); };
    return there(names.lock) || there(detail::intermediate_of(names))
        || (names.pair && there(names.pair->record));
}

} // namespace platform
