// Replacing a board file so that it holds either its complete old or its
// complete new content, and the old one stays as its backup: the new
// content goes into a temporary file beside the target, open to its owner
// only, under the target's lock, which is then committed (synced, given
// the target's owner, group and permission bits, renamed over the target,
// the replaced file made the backup, and the directory synced) or
// discarded. It is discarded on every failure, when the Replacement is
// destroyed uncommitted, and when SIGINT, SIGTERM, SIGHUP or SIGQUIT
// arrives, after which the signal ends the program as usual; it is never
// committed by being destroyed. The steps, and what each name holds after
// each, are in replacement.cpp.
#pragma once

#include "platform/file.h"
#include "platform/replacement_steps.h"
#include "platform/result.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace platform {

// Whether `target` may be replaced: it is missing, or a regular file that
// this user may write, reached through no symbolic link of another user. A
// file whose bits let nobody write it counts as read-only for every user,
// root included, as a DOS read-only file did.
Status may_replace(const std::filesystem::path& target);

struct PairNames;

// The names a replacement works with.
struct ReplacementNames {
    std::filesystem::path target;
    // Keeps every other run out from begin to the end of the commit; only
    // its holder makes the target's temporary and intermediate names.
    std::filesystem::path lock;
    // Where the replaced file is kept, one generation; none where the
    // replaced file is not kept (then a pair cannot put it back).
    std::optional<std::filesystem::path> backup = std::nullopt;
    // The lock is known as the copy itself (pollresp.tmp): failures to
    // write the new content name it rather than the target.
    bool lock_is_the_copy = false;
    // The pair of files this one may be changed with: a record of it that
    // a dead run left is acted on at begin, before any other recovery.
    std::shared_ptr<const PairNames> pair = {};
};

// The fixed name beside `backup` where the replaced file waits between the
// new file's rename and its own over the backup.
std::filesystem::path intermediate_name(const std::filesystem::path& backup);

// Where the replaced file waits while the new one takes the target's name:
// beside the backup, or beside a target that keeps none (the old file stays
// under a name of its own until the new one's name is durable, also where a
// rename over a name is not atomic).
std::filesystem::path intermediate_of(const ReplacementNames& names);

// The lock that a replacement of `target` takes, beside it.
std::filesystem::path lock_name_for(const std::filesystem::path& dir, std::string_view target_name);

// Whether this run could take `lock` now, without taking it: a live run's
// lock is a busy failure, a directory this user may not write a failure to
// create it.
// A busy lock is waited for up to `patience`.
Status lock_is_free(const std::filesystem::path& lock, std::chrono::milliseconds patience = {});

// Whether a run's names for a replacement of `names.target` stand in its
// directory (its lock, its intermediate, its pair's record): where the
// target is missing, the generations of a run that died (a power loss on
// a file system whose rename over a name is not atomic) may stand there,
// and begin puts the right one back under the target's name.
bool replacement_left_names(const ReplacementNames& names);

// The line (with its line end) written on standard error where SIGINT,
// SIGTERM or SIGHUP ends the program from now on (on Windows, Ctrl-C):
// what a dialogue that was cut short had done; an empty one takes it away.
void say_if_interrupted(std::string_view line);

// Why no backup would be kept at `backup` (the operator's read-only file
// or a directory stands there), or nothing when one would.
std::optional<std::string> backup_left_alone(const std::filesystem::path& backup);

// What a commit did, and where each generation of the file stands after it.
struct Commit {
    enum class Outcome {
        // The new file is in place; the replaced one is the backup, or is
        // not kept, as `note` says.
        done,
        // Nothing was replaced: the target and its backup are as they were.
        not_done,
        // The new file was in place with its pair's and was put back out,
        // because the pair's could not follow: nothing changed.
        put_back,
        // The new file was in place with its pair's, the pair's could not
        // follow, and putting the replaced file back failed too: the new
        // file stands, the replaced one waits under the intermediate name,
        // and the pair's record stays, so that the next run that takes
        // either lock puts it back. Not done.
        undo_pending,
        // The new file is in place and a later step failed: the replaced
        // file was not made the backup (it waits under the intermediate
        // name, where the next run's begin makes it the backup), or the
        // names were not made durable. The job is done, not to be run
        // again.
        done_but_a_later_step_failed,
    };
    Outcome outcome = Outcome::not_done;
    // Why it was not done, or the step that failed after it was (a failure
    // that says `changed`, and where the replaced file waits).
    std::optional<Failure> failure = std::nullopt;
    // Why the replaced file was not kept as the backup, where it was not.
    std::optional<std::string> note = std::nullopt;
    // The name that holds the new content, and the one that holds what the
    // target held before (the target itself, the backup or the
    // intermediate name); none where no name holds it.
    std::optional<std::filesystem::path> new_content = std::nullopt;
    std::optional<std::filesystem::path> replaced_content = std::nullopt;

    [[nodiscard]] bool in_place() const
    {
        return outcome == Outcome::done || outcome == Outcome::done_but_a_later_step_failed;
    }
    [[nodiscard]] Status status() const { return failure ? Status(*failure) : Status(); }
};

// What a pair's commit did to each of its two files.
struct PairCommit {
    Commit first;
    Commit second;
    // Why the pair's record could not be removed once both files were in
    // place: the job is done, and the next run removes the record.
    std::optional<Failure> record_left = std::nullopt;
};

class Replacement {
public:
    // Takes the lock (a dead run's is removed first, with what that run
    // left), finishes a pair that a dead run cut short, puts back a
    // replaced file that a dead run left on its way to the backup, and
    // makes the temporary file.
    static Result<Replacement> begin(const ReplacementNames& names);
    // The same, waiting up to `patience` while another run holds the lock.
    static Result<Replacement> begin_waiting(const ReplacementNames& names, std::chrono::milliseconds patience);
    // What begin would meet, for a dry run, with nothing written, created
    // or removed: a live run's lock (a busy failure, waited for up to
    // `patience`), a directory this user may not write, a lock that no run
    // of this user could take (another user's, read-only, a link), what
    // stands at the intermediate name, a pair's record that would be
    // refused, and another user's file at the backup's name. On Windows a
    // lock is only told busy or free: its owner cannot be read without
    // opening it.
    static Status check(const ReplacementNames& names, std::chrono::milliseconds patience = {});

    Replacement(Replacement&& other) noexcept;
    Replacement& operator=(Replacement&&) = delete;
    Replacement(const Replacement&) = delete;
    Replacement& operator=(const Replacement&) = delete;
    // Discards a replacement that was neither committed nor discarded.
    ~Replacement();

    // The new file, open for its content (write, skip, resize, truncate to
    // start a fresh copy, identity): still only this run's.
    File& file() { return temporary_.file; }
    const File& file() const { return temporary_.file; }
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
    Commit commit(const std::function<Status()>& last_check = {});
    // Two replacements put in place together or not at all, also across
    // kills and power loss: a record of both new files is made durable
    // before `first` is renamed, `second` follows, and the record goes
    // once both are in place; where `second` cannot follow, `first` is put
    // back. `last_check` runs before either rename.
    friend PairCommit commit_pair(const PairNames& names, Replacement& first, Replacement& second,
        const std::function<Status()>& last_check);
    // Removes the new file's names where they still name it.
    void discard();
    // Gives the new file the owner, group and bits of `model`, syncs it and
    // removes this run's own names of it: used where another program has
    // moved it over the target, where it stays, complete.
    void keep_where_moved(const File& model);

private:
    // open: written to; installed: in the target's place, the replaced
    // file aside, the lock still held (only ever inside a commit); then
    // committed or discarded, the lock let go and the file closed.
    enum class State { open, installed, committed, discarded };

    Replacement(ReplacementNames names, detail::Temporary temporary, std::optional<FileIdentity> directory, int slot);
    // The steps of a commit, which the pair's commit interleaves.
    Status prepare();
    Status install();
    Commit settle();
    Status put_back();
    Status release_lock();
    // The commit of a replacement in place, and the same with a later
    // step's failure (and, where `replaced_waits`, where the replaced file
    // waits).
    Commit done() const;
    Commit done_but(Failure failure, bool replaced_waits) const;
    Commit not_done(Failure failure) const;

    ReplacementNames names_;
    detail::Temporary temporary_;
    // The target's directory as it was when the lock was taken: a commit
    // into a directory moved or replaced since (a link put in its path)
    // writes nothing.
    std::optional<FileIdentity> directory_;
    FileMode model_;
    std::optional<std::string> backup_note_;
    bool replaced_aside_ = false;
    int slot_ = -1;
    State state_ = State::open;
};

PairCommit commit_pair(const PairNames& names, Replacement& first, Replacement& second,
    const std::function<Status()>& last_check = {});

} // namespace platform
