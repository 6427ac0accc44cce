// Replacing a board file so that it holds either its complete old or its
// complete new content: the new content goes into a temporary file beside
// the target, open to its owner only, which is then committed (synced,
// given the target's owner, group and permission bits, renamed over the
// target, and the directory synced) or discarded. It is discarded on every
// failure, when the Replacement is destroyed uncommitted, and when SIGINT,
// SIGTERM, SIGHUP or SIGQUIT arrives, after which the signal ends the
// program as usual. A run renames or removes only the file it created,
// checked just before each act, and the temporaries of runs that died are
// removed by the next run.
#pragma once

#include "platform/file.h"
#include "platform/replacement_steps.h"
#include "platform/result.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>

namespace platform {

// Whether `target` may be replaced: it is missing, or a regular file that
// this user may write, reached through no symbolic link of another user. A
// file whose bits let nobody write it counts as read-only for every user,
// root included, as a DOS read-only file did.
Status may_replace(const std::filesystem::path& target);

class Replacement {
public:
    // The temporary file gets a name of its own beside `target`.
    static Result<Replacement> begin(const std::filesystem::path& target);

    // The temporary file is also named `lock`, which keeps a second run
    // out: the name appears only for a file that is already this run's and
    // held locked, never over an existing file or through a link. A lock
    // that a run which died left behind is removed first; one that a live
    // run holds refuses this one.
    static Result<Replacement> begin_locked(const std::filesystem::path& target, const std::filesystem::path& lock);

    Replacement(Replacement&& other) noexcept;
    Replacement& operator=(Replacement&&) = delete;
    Replacement(const Replacement&) = delete;
    Replacement& operator=(const Replacement&) = delete;
    ~Replacement();

    Status write(std::span<const std::uint8_t> bytes);
    // Leaves `bytes` zero bytes that take no room where the system can.
    Status skip(std::uint64_t bytes);
    // Makes the temporary file `size` bytes long.
    Status resize(std::uint64_t size);
    // Empties the temporary file for a fresh copy.
    Status restart();
    // The temporary file's identity, to tell it from other files.
    Result<FileIdentity> identity() const;
    // Makes the commit keep the file it replaces as `backup`, one
    // generation, before the new file takes the name; a backup that cannot
    // be kept stops the commit before anything is replaced.
    void keep_backup_as(const std::filesystem::path& backup);
    // Puts the temporary file in the target's place. `last_check`, if
    // given, runs just before the rename; its failure stops the commit. A
    // lock that is no longer this run's file stops it too.
    Status commit(const std::function<Status()>& last_check = {});
    // Removes the temporary file's names where they still name it.
    void discard();
    // Gives the temporary file the owner, group and bits of `model`, syncs
    // it and lets go of it: where another program has given it a name of
    // its own, it stays there, complete.
    void let_go(const File& model);

private:
    Replacement(std::filesystem::path target, detail::Temporary temporary, int slot);

    enum class State { open, committed, discarded };

    std::filesystem::path target_;
    std::filesystem::path backup_;
    detail::Temporary temporary_;
    int slot_ = -1;
    State state_ = State::open;
};

} // namespace platform
