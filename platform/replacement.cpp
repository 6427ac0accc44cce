// The one sequence of the three verbs, for every system; each system's
// steps are in replacement_posix.cpp and replacement_windows.cpp.
//
// States and verbs:
//
//   Lock::take      (no lock)  -> held        lock created exclusively,
//                                             recovery done
//   Lock::release   held       -> (no lock)   lock name removed
//   Replacement::on held       -> open        the lock's file is the new
//                                             file, under a private name
//   file(), write   open       -> open
//   commit          open       -> committed   prepare (owner and bits,
//                                             sync), install (in the
//                                             target's place, the replaced
//                                             file aside: installed),
//                                             settle (the new name made
//                                             durable, the replaced file
//                                             made the backup, the lock
//                                             let go)
//   discard, ~      open       -> discarded   nothing changed, lock let go
//   Change::commit  open x 2   -> committed x 2, or discarded x 2: the
//                                             record written, both
//                                             installed, both settled; or
//                                             the first put back (put_back:
//                                             installed, then out again)
//
// A commit tells which of done, not done, done but a later step failed, or
// (for the first of two) undo pending it came to, in one FileOutcome. The
// installed state lasts only inside a commit.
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

// The signal handler's table keeps the names of `temporary`: the slot, or
// the failure where it cannot.
Result<int> remembered(const detail::Temporary& temporary, const fs::path& target)
{
    const int slot = detail::remember(temporary);
    if (slot == detail::no_free_slot)
        return Failure { Step::create, target, "too many files are being replaced at once" };
    if (slot < 0)
        return Failure { Step::create, target, "the name is too long" };
    return slot;
}

} // namespace

void say_if_interrupted(std::string_view line)
{
    detail::say_if_ended(line);
}

// ---- Lock

Lock::Lock(ReplacementNames names, detail::Temporary temporary, std::optional<FileIdentity> directory, int slot)
    : names_(std::move(names))
    , temporary_(std::move(temporary))
    , directory_(directory)
    , slot_(slot)
{
}

Lock::Lock(Lock&& other) noexcept
    : names_(std::move(other.names_))
    , temporary_(std::move(other.temporary_))
    , directory_(other.directory_)
    , slot_(std::exchange(other.slot_, -1))
{
}

Lock::~Lock()
{
    release();
}

Result<Lock> Lock::take_now(const ReplacementNames& names)
{
    SignalsHeld signals_held;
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
    Result<int> slot = ready ? remembered(temporary, names.target) : Result<int>(ready.failure());
    if (!slot) {
        (void)remove_names(temporary);
        return slot.failure();
    }
    return Lock(names, std::move(temporary),
        directory ? std::optional<FileIdentity>(directory.value()) : std::nullopt, slot.value());
}

Result<Lock> Lock::take(const ReplacementNames& names, std::chrono::milliseconds patience)
{
    return detail::while_busy(patience, [&names] { return take_now(names); });
}

Plan Lock::check(const ReplacementNames& names, std::chrono::milliseconds patience)
{
    Plan plan { .replaceable = may_replace(names.target), .lock = detail::lock_is_free(names.lock, patience) };
    if (plan.lock)
        plan.lock = detail::refuse_unremovable_lock(names.lock, names.target);
    if (plan.lock && names.pair)
        plan.lock = check_recorded_pair(*names.pair);
    if (plan.lock)
        plan.lock = detail::intermediate_is_ours(names);
    if (plan.lock)
        plan.lock = detail::backup_may_be_kept(names);
    if (names.backup)
        plan.backup_note = detail::backup_left_alone(*names.backup);
    return plan;
}

void Lock::release()
{
    if (!held())
        return;
    SignalsHeld signals_held;
    (void)remove_names(temporary_);
    detail::forget(std::exchange(slot_, -1));
    (void)temporary_.file.close();
}

// ---- Replacement

Replacement::Replacement(Lock lock)
    : lock_(std::move(lock))
{
}

Replacement::Replacement(Replacement&& other) noexcept
    : lock_(std::move(other.lock_))
    , model_(other.model_)
    , backup_note_(std::move(other.backup_note_))
    , replaced_aside_(other.replaced_aside_)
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
        detail::forget(std::exchange(lock_.slot_, -1));
        (void)lock_.temporary_.file.close();
        state_ = State::discarded;
        return;
    }
    discard();
}

Result<Replacement> Replacement::on(Lock lock)
{
    if (!lock.held())
        return Failure { Step::create, lock.names().target, "its lock is not held" };
    SignalsHeld signals_held;
    // The lock's file becomes the new file under a second, private name;
    // the handler's table learns that name before it is made.
    detail::Temporary& temporary = lock.temporary_;
    if (!detail::update(lock.slot_, detail::private_name_of(lock.names().lock), temporary.lock_name))
        return Failure { Step::create, lock.names().target, "the name is too long" };
    if (Status added = detail::add_private_name(temporary, lock.names().lock); !added)
        return added.failure();
    (void)detail::update(lock.slot_, temporary.private_name, temporary.lock_name);
    return Replacement(std::move(lock));
}

Result<Replacement> Replacement::begin(const ReplacementNames& names, std::chrono::milliseconds patience)
{
    if (Status allowed = may_replace(names.target); !allowed)
        return allowed.failure();
    Result<Lock> lock = Lock::take(names, patience);
    if (!lock)
        return lock.failure();
    return on(std::move(lock.value()));
}

ReplacementNames own_file_names(const fs::path& path)
{
    fs::path lock = path;
    lock += ".~lock";
    return { .target = path, .lock = std::move(lock), .backup = std::nullopt };
}

Result<Replacement> Replacement::begin_own_file(const fs::path& path)
{
    return begin(own_file_names(path));
}

Result<std::uint64_t> Replacement::digest()
{
    if (Status rewound = file().seek(0); !rewound)
        return rewound.failure();
    return digest_of(file());
}

FileOutcome Replacement::not_done(Failure failure) const
{
    return { .state = FileOutcome::State::not_done, .target = names().target, .failure = std::move(failure) };
}

FileOutcome Replacement::commit(const std::function<Status()>& last_check)
{
    Status ready = prepare();
    if (ready && last_check)
        ready = last_check();
    // From the install to the end of the settle a signal waits, so that it
    // ends the program with the replaced file either in place or settled,
    // never waiting under the intermediate name.
    SignalsHeld signals_held;
    if (ready)
        ready = install();
    if (!ready)
        return not_done(ready.failure());
    return settle();
}

Status Replacement::prepare()
{
    if (state_ != State::open)
        return Failure { Step::replace, names().target, "the replacement is over" };
    // Checked again here, after the job's reading: the target may have
    // been made read-only meanwhile.
    if (Status allowed = may_replace(names().target); !allowed)
        return allowed;
    if (Status given = detail::give_owner_and_mode(file(), names().target, model_); !given)
        return given;
    return file().sync();
}

Status Replacement::install()
{
    SignalsHeld signals_held;
    if (lock_.directory_) {
        Result<FileIdentity> now = identity_of(directory_of(names().target));
        if (!now || !same_file(now.value(), *lock_.directory_))
            return Failure { Step::moved, directory_of(names().target), "" };
    }
    if (!detail::names_file(names().lock, file()))
        return lock_lost(names().target, names().lock);
    const fs::path intermediate = detail::intermediate_of(names());
    Result<bool> aside = detail::keep_as_intermediate(names().target, intermediate);
    if (!aside)
        return aside.failure();
    replaced_aside_ = aside.value();
    if (names().backup)
        backup_note_ = detail::backup_left_alone(*names().backup);
    // The replaced file's new name is made durable before the rename that
    // takes the target's name from it: a power loss must not keep the
    // rename and lose the name.
    if (Status durable = replaced_aside_ ? detail::sync_directory_of(intermediate) : Status(); !durable) {
        (void)detail::remove_name(intermediate);
        replaced_aside_ = false;
        return durable;
    }
    if (Status renamed = detail::rename_over(file(), lock_.temporary_.private_name, names().target); !renamed) {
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
    Status removed = remove_names(lock_.temporary_);
    detail::forget(std::exchange(lock_.slot_, -1));
    Status durable = detail::sync_directory_of(names().target);
    // The content is synced and in place, so closing cannot lose it; for
    // the lock, closing is what releases it.
    (void)lock_.temporary_.file.close();
    if (!durable)
        return not_durable(durable, names().target);
    if (!removed) {
        Failure failed = removed.failure();
        failed.reason += "; the next run removes it";
        return failed;
    }
    return {};
}

FileOutcome Replacement::done() const
{
    return { .state = FileOutcome::State::done,
        .target = names().target,
        .failure = std::nullopt,
        .backup_note = backup_note_ };
}

FileOutcome Replacement::done_but(Failure failure, bool replaced_waits) const
{
    FileOutcome told = done();
    told.state = FileOutcome::State::done_but_a_later_step_failed;
    if (replaced_waits) {
        // The next run finds it under the intermediate name and makes it
        // the backup.
        const std::string name = names().target.filename().string();
        failure.reason += "; " + name + " is the new one; the previous " + name + " waits as " + detail::intermediate_of(names()).filename().string()
            + " and the next run puts it in place as " + names().backup->filename().string();
    }
    told.failure = std::move(failure);
    return told;
}

FileOutcome Replacement::settle()
{
    state_ = State::committed;
    SignalsHeld signals_held;
    // The new file's name is made durable before the replaced file takes
    // the backup's: a power loss that kept only the later rename would
    // leave the replaced file under both names and the new one under none
    // but the lock's, which the next run removes.
    if (Status durable = detail::sync_directory_of(names().target); !durable) {
        (void)release_lock();
        return done_but(not_durable(durable, names().target), replaced_aside_ && names().backup && !backup_note_);
    }
    Status kept;
    Status removed;
    if (replaced_aside_) {
        const fs::path intermediate = detail::intermediate_of(names());
        if (!names().backup || backup_note_ || detail::same_file_at(intermediate, *names().backup)) {
            // No backup is kept, or the backup's name is already another
            // name of the replaced file (a rename between two names of one
            // file would leave both): the intermediate goes as a name, now
            // that the new file's name is durable; one left is the next
            // run's to remove.
            removed = detail::remove_name(intermediate);
        } else {
            kept = detail::rename_name(intermediate, *names().backup);
            if (!kept)
                kept = detail::rename_name(intermediate, *names().backup);
        }
    }
    Status released = release_lock();
    if (!kept) {
        Failure failed = kept.failure();
        failed.file = *names().backup;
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
    SignalsHeld signals_held;
    Status back;
    if (replaced_aside_) {
        detail::let_go_of_installed(file());
        back = detail::rename_name(detail::intermediate_of(names()), names().target);
    } else {
        back = detail::remove_if_names(file(), names().target);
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
    lock_.release();
}

void Replacement::keep_where_moved(const File& model)
{
    if (state_ == State::open) {
        (void)detail::give_owner_and_mode_of(file(), model);
        (void)file().sync();
    }
    discard();
}

// ---- Change

Result<Lock> Change::lock_for(const ReplacementNames& names, std::chrono::milliseconds patience, TargetCheck check)
{
    const auto held = std::find_if(locks_.begin(), locks_.end(),
        [&names](const Lock& lock) { return lock.names().lock == names.lock; });
    if (held != locks_.end()) {
        Lock handed = std::move(*held);
        locks_.erase(held);
        return handed;
    }
    if (check == TargetCheck::before_the_lock) {
        if (Status allowed = may_replace(names.target); !allowed)
            return allowed.failure();
    }
    return Lock::take(names, patience);
}

ChangeOutcome Change::commit(const std::function<Status()>& last_check)
{
    ChangeOutcome outcome;
    if (files_.size() == 1) {
        outcome.files.push_back(files_.front().commit(last_check));
    } else if (files_.size() == 2 && files_.front().names().pair
        && files_.front().names().lock == files_.front().names().pair->first.lock) {
        outcome = commit_pair(*files_.front().names().pair, files_.front(), files_.back(), last_check);
    } else {
        // Only a pair has a record that makes two files one change.
        for (const Replacement& file : files_)
            outcome.files.push_back(file.not_done(Failure { Step::replace, file.target(),
                "these files are not one pair, so they cannot be changed together; nothing was replaced" }));
    }
    files_.clear();
    locks_.clear();
    return outcome;
}

void Change::discard()
{
    files_.clear();
    locks_.clear();
}

} // namespace platform
