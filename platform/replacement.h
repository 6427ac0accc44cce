// Changing board files so that each holds either its complete old or its
// complete new content, and the old one stays as its backup, in three
// verbs:
//
//   Lock         taken on a file's lock name (a dead run's lock removed
//                first, with what that run left), waited for, checked for
//                a dry run (the Plan), released; held alone it keeps every
//                other run's change of the file out while a job reads it.
//   Replacement  made on a held Lock: the new file, written by the job,
//                then committed (synced, given the target's owner, group
//                and bits, renamed over the target, the replaced file made
//                the backup, the directory synced) or discarded; the
//                destructor discards, never commits.
//   Change       one or more Replacements committed once: with two, a
//                record of both new files is made durable first, so that
//                both are in place or neither, also across kills and
//                power loss; one FileOutcome per file.
//
// A new file, a held lock and its names are also taken away when SIGINT,
// SIGTERM, SIGHUP or SIGQUIT arrives, after which the signal ends the
// program as usual. The steps of a commit, and what each name holds after
// each, are in replacement.cpp; those of two files in replacement_pair.cpp.
#pragma once

#include "platform/file.h"
#include "platform/result.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <list>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct PairNames;

// The names a replacement works with.
struct ReplacementNames {
    std::filesystem::path target;
    // Keeps every other run out from the lock's taking to its release or
    // the end of the commit; only its holder makes the target's private
    // names.
    std::filesystem::path lock;
    // Where the replaced file is kept, one generation; none where the
    // replaced file is not kept (then a pair cannot put it back).
    std::optional<std::filesystem::path> backup = std::nullopt;
    // The lock is known as the copy itself (pollresp.tmp): failures to
    // write the new content name it rather than the target.
    bool lock_is_the_copy = false;
    // The pair of files this one may be changed with: a record of it that
    // a dead run left is acted on when the lock is taken, before any other
    // recovery.
    std::shared_ptr<const PairNames> pair = {};
};

// The lock that a replacement of `target` takes, beside it.
std::filesystem::path lock_name_for(const std::filesystem::path& dir, std::string_view target_name);

// The names of a file that is no board file (an edit's text in its
// private folder): its lock beside it, no backup kept.
ReplacementNames own_file_names(const std::filesystem::path& path);

// Whether `target` may be replaced: it is missing, or a regular file that
// this user may write, reached through no symbolic link of another user. A
// file whose bits let nobody write it counts as read-only for every user,
// root included, as a DOS read-only file did.
Status may_replace(const std::filesystem::path& target);

// Whether a run's names for a replacement of `names.target` stand in its
// directory (its lock, its intermediate, its pair's record): where the
// target is missing, the generations of a run that died (a power loss on
// a file system whose rename over a name is not atomic) may stand there,
// and taking the lock puts the right one back under the target's name.
bool replacement_left_names(const ReplacementNames& names);

// The line (with its line end) written on standard error where SIGINT,
// SIGTERM or SIGHUP ends the program from now on (on Windows, Ctrl-C):
// what a dialogue that was cut short had done; an empty one takes it away.
void say_if_interrupted(std::string_view line);

// What a real run would meet, found with nothing written, created or
// removed: what a dry run says.
struct Plan {
    // Whether the target may be replaced (may_replace).
    Status replaceable;
    // What taking the lock would meet: a live run's lock (a busy failure),
    // a directory this user may not write, a lock that no run of this user
    // could take (another user's, read-only, a link), what stands at the
    // intermediate name, a pair's record that would be refused, another
    // user's file at the backup's name. On Windows a lock is only told
    // busy or free: its owner cannot be read without opening it.
    Status lock;
    // Why no backup would be kept (the operator's read-only file or a
    // directory stands at its name), or nothing when one would.
    std::optional<std::string> backup_note = std::nullopt;

    // The first of the two refusals, in the order a real run meets them.
    [[nodiscard]] Status status() const { return replaceable ? lock : replaceable; }
};

// What a commit did to one file, and where its generations stand.
struct FileOutcome {
    enum class State {
        // The new file is in place; the replaced one is the backup, or is
        // not kept, as `backup_note` says.
        done,
        // Nothing was replaced: the target and its backup are as they were
        // (where `put_back`, the new file was in place with the other
        // file of a pair, which could not follow, and was put back out).
        not_done,
        // The new file is in place and a later step failed: the replaced
        // file was not made the backup (it waits under the intermediate
        // name, where the next run makes it the backup, as `failure`
        // says), or the names were not made durable. The job is done, not
        // to be run again.
        done_but_a_later_step_failed,
        // The new file was in place with its pair's, the pair's could not
        // follow, and putting the replaced file back failed too: the new
        // file stands, the replaced one waits under the intermediate name,
        // and the pair's record stays, so that the next run that takes
        // either lock puts it back. Not done.
        undo_pending,
    };
    State state = State::not_done;
    std::filesystem::path target = {};
    // Why it was not done, or the step that failed after it was.
    std::optional<Failure> failure = std::nullopt;
    std::optional<std::string> backup_note = std::nullopt;
    bool put_back = false;

    [[nodiscard]] bool in_place() const
    {
        return state == State::done || state == State::done_but_a_later_step_failed;
    }
    [[nodiscard]] Status status() const { return failure ? Status(*failure) : Status(); }
};

// What a Change's commit did: one outcome per file, in the change's order.
struct ChangeOutcome {
    std::vector<FileOutcome> files;
    // Why the record of two files could not be removed once both were in
    // place: the job is done, and the next run removes the record.
    std::optional<Failure> record_left = std::nullopt;
};

namespace detail {

// A file of this run under a lock: its handle; the lock's name, which
// keeps other runs out until the run ends; and the name that the commit
// renames over the target, which only this run writes to (the lock's own
// name while the lock is held alone, and where the system has no second
// names for a file).
struct Temporary {
    File file;
    std::filesystem::path private_name;
    std::filesystem::path lock_name;
};

} // namespace detail

class Replacement;

class Lock {
public:
    // Takes `names.lock`: created exclusively and held, after a dead run's
    // lock is removed with what that run left; a pair that a dead run cut
    // short is finished, a replaced file that it left on its way to the
    // backup put back, and another user's file at the backup's name
    // refused. A live run's lock is waited for up to `patience`, then a
    // busy failure.
    static Result<Lock> take(const ReplacementNames& names, std::chrono::milliseconds patience = {});
    // What a real run would meet, for a dry run (see Plan).
    static Plan check(const ReplacementNames& names, std::chrono::milliseconds patience = {});

    Lock(Lock&& other) noexcept;
    Lock& operator=(Lock&&) = delete;
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    // Releases a lock still held.
    ~Lock();

    [[nodiscard]] const ReplacementNames& names() const { return names_; }
    [[nodiscard]] bool held() const { return temporary_.file.is_open(); }
    // The lock's name removed, its file closed: another run may take it.
    void release();

private:
    friend class Replacement;
    friend class Change;

    Lock(ReplacementNames names, detail::Temporary temporary, std::optional<FileIdentity> directory, int slot);
    static Result<Lock> take_now(const ReplacementNames& names);

    ReplacementNames names_;
    detail::Temporary temporary_;
    // The target's directory as it was when the lock was taken: a commit
    // into a directory moved or replaced since (a link put in its path)
    // writes nothing.
    std::optional<FileIdentity> directory_;
    // The slot of the signal handler's table that removes its names.
    int slot_ = -1;
};

class Replacement {
public:
    // The new file of `lock`'s target, empty and this run's only; the
    // lock is the replacement's from now on.
    static Result<Replacement> on(Lock lock);
    // Refuses a target that may not be replaced, then takes its lock
    // (waiting up to `patience`) and makes the new file.
    static Result<Replacement> begin(const ReplacementNames& names, std::chrono::milliseconds patience = {});
    // The same for a file that is no board file (own_file_names).
    static Result<Replacement> begin_own_file(const std::filesystem::path& path);

    Replacement(Replacement&& other) noexcept;
    Replacement& operator=(Replacement&&) = delete;
    Replacement(const Replacement&) = delete;
    Replacement& operator=(const Replacement&) = delete;
    // Discards a replacement that was neither committed nor discarded.
    ~Replacement();

    [[nodiscard]] const std::filesystem::path& target() const { return lock_.names_.target; }
    // The new file, open for its content (write, skip, resize, truncate to
    // start a fresh copy, identity): still only this run's.
    File& file() { return lock_.temporary_.file; }
    const File& file() const { return lock_.temporary_.file; }
    // The digest of the new content, once it is all written: to tell it
    // where a file system gives a file another number under another name.
    Result<std::uint64_t> digest();
    // The owner, group and bits for the new file where the target has gone
    // meanwhile: those of the file that was read.
    void take_mode_of(const FileMode& model) { model_ = model; }

    // Puts the new file in place: synced, given the target's owner, group
    // and bits, renamed over the target, the replaced file made the backup
    // (tried twice), the lock let go. `last_check`, if given, runs just
    // before the rename; its failure stops the commit. A lock that is no
    // longer this run's file stops it too.
    FileOutcome commit(const std::function<Status()>& last_check = {});
    // Removes the new file's names where they still name it, and lets go
    // of the lock.
    void discard();
    // Gives the new file the owner, group and bits of `model`, syncs it and
    // removes this run's own names of it: used where another program has
    // moved it over the target, where it stays, complete.
    void keep_where_moved(const File& model);

private:
    friend class Change;
    friend ChangeOutcome commit_pair(const PairNames& names, Replacement& first, Replacement& second,
        const std::function<Status()>& last_check);

    // open: written to; installed: in the target's place, the replaced
    // file aside, the lock still held (only ever inside a commit); then
    // committed or discarded, the lock let go and the file closed.
    enum class State { open, installed, committed, discarded };

    explicit Replacement(Lock lock);
    const ReplacementNames& names() const { return lock_.names_; }
    // The steps of a commit, which the commit of two files interleaves.
    Status prepare();
    Status install();
    FileOutcome settle();
    Status put_back();
    Status release_lock();
    // The outcome of a replacement in place, the same with a later step's
    // failure (and, where `replaced_waits`, where the replaced file
    // waits), and of one not in place.
    FileOutcome done() const;
    FileOutcome done_but(Failure failure, bool replaced_waits) const;
    FileOutcome not_done(Failure failure) const;

    Lock lock_;
    FileMode model_;
    std::optional<std::string> backup_note_;
    bool replaced_aside_ = false;
    State state_ = State::open;
};

class Change {
public:
    Change() = default;
    Change(Change&&) noexcept = default;
    Change& operator=(Change&&) = delete;
    Change(const Change&) = delete;
    Change& operator=(const Change&) = delete;
    // Discards what was never committed, and lets go of every lock.
    ~Change() = default;

    // Where the target's may-not-be-replaced refusal comes: before its
    // lock is taken (a job that writes nothing it could not replace), or
    // at the commit (a job that reads a file under its lock first).
    enum class TargetCheck { at_commit, before_the_lock };

    // Keeps `lock` until the change is committed or discarded: a job
    // that held it for its own work (an archive of the board) hands it to
    // the jobs that follow, which make their files on it.
    void hold(Lock lock) { locks_.push_back(std::move(lock)); }
    // The lock of `names.target`: the one this change holds, handed over,
    // or one taken now (waiting up to `patience`).
    Result<Lock> lock_for(const ReplacementNames& names, std::chrono::milliseconds patience,
        TargetCheck check = TargetCheck::at_commit);

    // Takes `replacement` into the change: a file that has something to
    // change (one that has nothing to change is discarded by its job, and
    // never added, or its lock held). Files are committed in the order
    // added, which must be the order their locks are taken in: a pair's
    // first file before its second. The file stays reachable through what
    // this returns until the commit ends.
    Replacement& add(Replacement replacement) { return files_.emplace_back(std::move(replacement)); }
    [[nodiscard]] bool empty() const { return files_.empty(); }

    // Commits every file once, with one outcome per file: one file alone;
    // two together or neither, through the record of their pair.
    // `last_check` runs just before the first rename. Afterwards the
    // change is empty and holds no lock.
    ChangeOutcome commit(const std::function<Status()>& last_check = {});
    // Every new file's names removed, every lock let go.
    void discard();

private:
    // A deque keeps each file where it is as others are added.
    std::deque<Replacement> files_;
    std::list<Lock> locks_;
};

} // namespace platform
