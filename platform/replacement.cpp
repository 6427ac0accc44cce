// The one sequence of a file replacement, for every system; each system's
// steps are in replacement_posix.cpp and replacement_windows.cpp.
//
// States and verbs: begin makes an open replacement (lock held, recovery
// done, new file empty); file() fills it; commit takes it through prepare
// (owner and bits, sync), install (in the target's place, the replaced
// file aside: installed) and settle (the new name made durable, the
// replaced file made the backup, the lock let go: committed), and tells
// which of done, not done, or done but a later step failed it came to;
// discard (also the destructor's) ends an open one with nothing changed.
// commit_pair interleaves two replacements' steps and may put_back the
// first (installed, then out again). The installed state lasts only
// inside a commit.
//
// T is the target (pollresp.dat), L its lock (pollresp.tmp), P the private
// name of the new file (L.~new), B the backup (pollresp.bak), I the
// intermediate (B.~old) and C the copy's private name (B.~new). OLD is what
// T held, NEW the new content, PREV what B held. What each name holds after
// each step, and the step that must be durable before it:
//
//   step                                        T    B    I    L and P  needs durable
//   begin: L created exclusively, locked        OLD  PREV -    empty
//          leftovers at P, C and the record's
//          private name removed by name
//          an I that a dead run left, recovered OLD  PREV -    empty
//          P made a second name of L's file     OLD  PREV -    empty
//   write; prepare: owner and bits, file sync   OLD  PREV -    NEW
//   install: I a second name of T's file        OLD  PREV OLD  NEW
//            directory sync (fails: not done)
//            P renamed over T                   NEW  PREV OLD  L: NEW   NEW's bytes, I's name
//   settle:  directory sync (fails: done but
//            not durable, I left for recovery)
//            I renamed over B                   NEW  OLD  -    L: NEW   T's new name
//            L removed, directory sync (fails:
//            done but not durable)              NEW  OLD  -    -
//   put_back, instead of settle: I renamed over T, L removed, directory
//            sync (fails: the pair's record stays):
//                                               OLD  PREV -    -
//
// Where I cannot be a second name of T's file (no hard links, or T reached
// through a symbolic link), T is copied to C, synced, and only then renamed
// to I, so that I only ever names a complete file. A failed rename of I
// over B is tried once more; if it fails again the commit is done but says
// so, and I waits for the next run's recovery. Where I and B are two names
// of one file already, I goes as a name. A directory sync that fails with
// an error of the device (EIO, EROFS, ENOSPC) fails the step; a file system
// without directory syncs passes. A file system that acknowledges a sync
// it did not make can still lose what came after its last real one.
//
// Every private name is fixed and made only by the lock's holder, so the
// next run that takes the lock removes a dead run's leftovers by their
// names (also where a power loss lost the creation of a dead run's lock
// and kept its private name); the directory is read only where a dead
// run's lock is found, for the private names of older builds.
//
// A restore is the same sequence with B's bytes as NEW. Recovery, at begin
// and under the lock, by one lookup of I: an I that is T's own file, or
// holds T's bytes (a copy, where the system has no second names), or is a
// second name of B's file, is removed, since OLD is still under T or B; an
// I beside a missing T is renamed back over T (a rename over T that a
// power loss cut in two, as FAT's are); any other I holds what T held
// before a dead run's rename and is renamed over B, after a directory sync
// that makes T's name durable first. So a run killed at any step, or cut
// by a power loss on a file system that keeps the order of name changes
// its directory syncs made durable, leaves OLD under T or B, or under I
// until the next run's begin. Where B is the operator's (a read-only file
// or a directory) I is made all the same, for put_back, and removed by
// settle and by recovery: no backup is kept then.
//
// Where the system has no second names for a file (no hard links; the
// Windows lock, which is its file's only name), L is renamed over T
// itself, so the lock ends with install rather than with settle.
#include "platform/replacement.h"

#include "platform/pending_temporaries.h"
#include "platform/replacement_pair.h"
#include "platform/replacement_recovery.h"

#include <algorithm>
#include <csignal>
#include <utility>
#include <vector>

namespace platform {

namespace fs = std::filesystem;

namespace {

using detail::SignalsHeld;

// The new file's names removed where they still name it; the first
// removal that failed.
Status remove_names(const detail::Temporary& temporary)
{
    Status removed = detail::remove_if_names(temporary.file, temporary.private_name);
    if (temporary.lock_name != temporary.private_name) {
        if (Status lock_removed = detail::remove_if_names(temporary.file, temporary.lock_name); removed)
            removed = lock_removed;
    }
    return removed;
}

Failure lock_lost(const fs::path& target, const fs::path& lock)
{
    return Failure { Step::replace, target,
        "the lock " + lock.filename().string()
            + " is no longer this update's file (it was removed or replaced while the update ran), so nothing "
              "was replaced" };
}

// A directory sync that failed after the new file took the target's name.
Failure not_durable(const Status& synced, const fs::path& target)
{
    Failure failed = synced.failure();
    failed.step = Step::make_durable;
    failed.file = target;
    return failed;
}

} // namespace

void say_if_interrupted(std::string_view line)
{
    detail::say_if_ended(line);
}

Replacement::Replacement(ReplacementNames names, detail::Temporary temporary, std::optional<FileIdentity> directory,
    int slot)
    : names_(std::move(names))
    , temporary_(std::move(temporary))
    , directory_(directory)
    , slot_(slot)
{
}

Replacement::Replacement(Replacement&& other) noexcept
    : names_(std::move(other.names_))
    , temporary_(std::move(other.temporary_))
    , directory_(other.directory_)
    , model_(other.model_)
    , backup_note_(std::move(other.backup_note_))
    , replaced_aside_(other.replaced_aside_)
    , slot_(std::exchange(other.slot_, -1))
    , state_(std::exchange(other.state_, State::discarded))
{
}

Replacement::~Replacement()
{
    // Never a commit: an open replacement is discarded; one installed and
    // never settled or put back (a commit cut short by an exception) is
    // left as a dead run leaves it, the lock and the intermediate in place
    // for the next run's recovery, which makes the replaced file the backup.
    if (state_ == State::installed) {
        detail::forget(std::exchange(slot_, -1));
        (void)temporary_.file.close();
        state_ = State::discarded;
        return;
    }
    discard();
}

Result<Replacement> Replacement::begin(const ReplacementNames& names)
{
    SignalsHeld held;
    // The directory as it is before anything is made in it.
    const Result<FileIdentity> directory = identity_of(directory_of(names.target));
    if (Status same = directory_as_held(directory_of(names.target), directory); !same)
        return same.failure();
    Result<HeldLock> first = lock_first_for_record(names);
    if (!first)
        return first.failure();
    Result<File> lock = detail::take_lock(names);
    if (!lock)
        return lock.failure();
    detail::Temporary temporary {
        .file = std::move(lock.value()), .private_name = names.lock, .lock_name = names.lock
    };
    Status ready = names.pair
        ? finish_recorded_pair(*names.pair, names.lock == names.pair->first.lock, std::move(first.value()))
        : Status();
    if (ready)
        ready = detail::recover_intermediate(names);
    if (ready)
        ready = detail::backup_may_be_kept(names);
    if (ready)
        ready = detail::add_private_name(temporary, names.lock);
    int slot = ready ? detail::remember(temporary) : -1;
    if (ready && slot < 0)
        ready = Failure { Step::create, names.target, "the name is too long" };
    if (!ready) {
        (void)remove_names(temporary);
        return ready.failure();
    }
    return Replacement(names, std::move(temporary),
        directory ? std::optional<FileIdentity>(directory.value()) : std::nullopt, slot);
}

Status Replacement::check(const ReplacementNames& names, std::chrono::milliseconds patience)
{
    Status possible = lock_is_free(names.lock, patience);
    if (possible)
        possible = detail::refuse_unremovable_lock(names.lock, names.target);
    if (possible && names.pair)
        possible = check_recorded_pair(*names.pair);
    if (possible)
        possible = detail::intermediate_is_ours(names);
    if (possible)
        possible = detail::backup_may_be_kept(names);
    return possible;
}

Result<Replacement> Replacement::begin_waiting(const ReplacementNames& names, std::chrono::milliseconds patience)
{
    return detail::while_busy(patience, [&names] { return begin(names); });
}

Result<std::uint64_t> Replacement::digest()
{
    if (Status rewound = temporary_.file.seek(0); !rewound)
        return rewound.failure();
    return digest_of(temporary_.file);
}

Commit Replacement::not_done(Failure failure) const
{
    return { .outcome = Commit::Outcome::not_done,
        .failure = std::move(failure),
        .new_content = std::nullopt,
        .replaced_content = names_.target };
}

Commit Replacement::commit(const std::function<Status()>& last_check)
{
    Status ready = prepare();
    if (ready && last_check)
        ready = last_check();
    // From the install to the end of the settle a signal waits, so that it
    // ends the program with the replaced file either in place or settled,
    // never waiting under the intermediate name.
    SignalsHeld held;
    if (ready)
        ready = install();
    if (!ready)
        return not_done(ready.failure());
    return settle();
}

Status Replacement::prepare()
{
    if (state_ != State::open)
        return Failure { Step::replace, names_.target, "the replacement is over" };
    if (Status allowed = may_replace(names_.target); !allowed)
        return allowed;
    if (Status given = detail::give_owner_and_mode(temporary_.file, names_.target, model_); !given)
        return given;
    return temporary_.file.sync();
}

Status Replacement::install()
{
    SignalsHeld held;
    if (directory_) {
        Result<FileIdentity> now = identity_of(directory_of(names_.target));
        if (!now || !same_file(now.value(), *directory_))
            return Failure { Step::moved, directory_of(names_.target), "" };
    }
    if (!detail::names_file(names_.lock, temporary_.file))
        return lock_lost(names_.target, names_.lock);
    const fs::path intermediate = intermediate_of(names_);
    Result<bool> aside = detail::keep_as_intermediate(names_.target, intermediate);
    if (!aside)
        return aside.failure();
    replaced_aside_ = aside.value();
    if (names_.backup)
        backup_note_ = backup_left_alone(*names_.backup);
    // The replaced file's new name is made durable before the rename that
    // takes the target's name from it: a power loss must not keep the
    // rename and lose the name.
    if (Status durable = replaced_aside_ ? detail::sync_directory_of(intermediate) : Status(); !durable) {
        (void)detail::remove_name(intermediate);
        replaced_aside_ = false;
        return durable;
    }
    if (Status renamed = detail::rename_over(temporary_.file, temporary_.private_name, names_.target); !renamed) {
        if (replaced_aside_)
            (void)detail::remove_name(intermediate);
        replaced_aside_ = false;
        return renamed;
    }
    state_ = State::installed;
    return {};
}

Status Replacement::release_lock()
{
    // A rename between two names of one file leaves both. A lock that
    // cannot be removed is a dead run's once this run ends: the next run
    // removes it.
    Status removed = remove_names(temporary_);
    detail::forget(std::exchange(slot_, -1));
    Status durable = detail::sync_directory_of(names_.target);
    // The content is synced and in place, so closing cannot lose it; for
    // the lock, closing is what releases it.
    (void)temporary_.file.close();
    if (!durable)
        return not_durable(durable, names_.target);
    if (!removed) {
        Failure failed = removed.failure();
        failed.reason += "; the next run removes it";
        return failed;
    }
    return {};
}

Commit Replacement::done() const
{
    return { .outcome = Commit::Outcome::done,
        .failure = std::nullopt,
        .note = backup_note_,
        .new_content = names_.target,
        .replaced_content = replaced_aside_ && !backup_note_ ? names_.backup : std::nullopt };
}

Commit Replacement::done_but(Failure failure, bool replaced_waits) const
{
    Commit told = done();
    told.outcome = Commit::Outcome::done_but_a_later_step_failed;
    failure.changed = true;
    if (replaced_waits) {
        // The next run's begin finds it under the intermediate name and
        // makes it the backup.
        const fs::path intermediate = intermediate_of(names_);
        failure.reason += "; " + names_.target.filename().string() + " is the new one; the previous "
            + names_.target.filename().string() + " waits as " + intermediate.filename().string()
            + " and the next run puts it in place as " + names_.backup->filename().string();
        told.replaced_content = intermediate;
    }
    told.failure = std::move(failure);
    return told;
}

Commit Replacement::settle()
{
    state_ = State::committed;
    SignalsHeld held;
    // The new file's name is made durable before the replaced file takes
    // the backup's: a power loss that kept only the later rename would
    // leave the replaced file under both names and the new one under none
    // but the lock's, which the next run removes.
    if (Status durable = detail::sync_directory_of(names_.target); !durable) {
        (void)release_lock();
        return done_but(not_durable(durable, names_.target), replaced_aside_ && names_.backup && !backup_note_);
    }
    Status kept;
    Status removed;
    if (replaced_aside_) {
        const fs::path intermediate = intermediate_of(names_);
        if (!names_.backup || backup_note_ || detail::same_file_at(intermediate, *names_.backup)) {
            // No backup is kept, or the backup's name is already another
            // name of the replaced file (a rename between two names of one
            // file would leave both): the intermediate goes as a name, now
            // that the new file's name is durable; one left is the next
            // run's to remove.
            removed = detail::remove_name(intermediate);
        } else {
            kept = detail::rename_name(intermediate, *names_.backup);
            if (!kept)
                kept = detail::rename_name(intermediate, *names_.backup);
        }
    }
    Status released = release_lock();
    if (!kept) {
        Failure failed = kept.failure();
        failed.file = *names_.backup;
        return done_but(std::move(failed), true);
    }
    if (!removed) {
        Failure failed = removed.failure();
        failed.step = Step::remove;
        failed.reason += "; the next run removes it";
        return done_but(std::move(failed), false);
    }
    if (!released)
        return done_but(released.failure(), false);
    return done();
}

Status Replacement::put_back()
{
    state_ = State::discarded;
    SignalsHeld held;
    Status back;
    if (replaced_aside_) {
        detail::let_go_of_installed(temporary_.file);
        back = detail::rename_name(intermediate_of(names_), names_.target);
    } else {
        back = detail::remove_if_names(temporary_.file, names_.target);
    }
    // A lock that stays is removed by the next run; names not made durable
    // leave the put-back to it.
    Status released = release_lock();
    if (!back)
        return back;
    return released || released.failure().step != Step::make_durable ? Status() : released;
}

void Replacement::discard()
{
    if (state_ != State::open)
        return;
    state_ = State::discarded;
    SignalsHeld held;
    (void)remove_names(temporary_);
    detail::forget(std::exchange(slot_, -1));
    (void)temporary_.file.close();
}

void Replacement::keep_where_moved(const File& model)
{
    if (state_ == State::open) {
        (void)detail::give_owner_and_mode_of(temporary_.file, model);
        (void)temporary_.file.sync();
    }
    discard();
}

} // namespace platform
