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

// The lock that a replacement of `target` takes, beside it.
std::filesystem::path lock_name_for(const std::filesystem::path& dir, std::string_view target_name);

// Whether this run could take `lock` now, without taking it: a live run's
// lock is a busy failure, a directory this user may not write a failure to
// create it.
// A busy lock is waited for up to `patience`.
Status lock_is_free(const std::filesystem::path& lock, std::chrono::milliseconds patience = {});

// Why no backup would be kept at `backup` (the operator's read-only file
// or a directory stands there), or nothing when one would.
std::optional<std::string> backup_left_alone(const std::filesystem::path& backup);

class Replacement {
public:
    // Takes the lock (a dead run's is removed first, with what that run
    // left), puts back a replaced file that a dead run left on its way to
    // the backup, and makes the temporary file.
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
    // Whether install has put the new file in place and settle or put_back
    // is still to come.
    [[nodiscard]] bool installed() const { return state_ == State::installed; }
    // Why the replaced file was not kept as the backup, once installed.
    [[nodiscard]] const std::optional<std::string>& backup_note() const { return backup_note_; }

    // install, then settle. `last_check`, if given, runs just before the
    // rename; its failure stops the commit. A lock that is no longer this
    // run's file stops it too. A failure of settle is a failure that says
    // `changed`: the new file is in place.
    Status commit(const std::function<Status()>& last_check = {});
    // Puts the temporary file in the target's place, the replaced file
    // aside under the intermediate name, still under the lock.
    Status install(const std::function<Status()>& last_check = {});
    // After install: the replaced file becomes the backup (tried twice),
    // the lock goes. Where the replaced file could not become the backup,
    // a failure that says `changed` and where that file waits: the next
    // run's begin puts it in place.
    Status settle();
    // After install, instead of settle: the replaced file back in the
    // target's place, the backup as it was, the lock gone.
    void put_back();
    // Removes the temporary file's names where they still name it.
    void discard();
    // Gives the temporary file the owner, group and bits of `model`, syncs
    // it and removes this run's own names of it: used where another
    // program has moved it over the target, where it stays, complete.
    void keep_where_moved(const File& model);

private:
    enum class State { open, installed, committed, discarded };

    Replacement(ReplacementNames names, detail::Temporary temporary, int slot);
    void release_lock();

    ReplacementNames names_;
    detail::Temporary temporary_;
    FileMode model_;
    std::optional<std::string> backup_note_;
    bool replaced_aside_ = false;
    int slot_ = -1;
    State state_ = State::open;
};

} // namespace platform
