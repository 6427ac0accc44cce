// Replacing a board file so that it holds either its complete old or its
// complete new content: the new content goes into a temporary file beside
// the target, open to its owner only, which is then committed (synced,
// given the target's owner, group and permission bits, renamed over the
// target, and the directory synced) or discarded. It is discarded on every
// failure, when the Replacement is destroyed uncommitted, and when SIGINT,
// SIGTERM, SIGHUP or SIGQUIT arrives, after which the signal ends the
// program as usual.
#pragma once

#include "platform/file.h"
#include "platform/result.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>

namespace platform {

// Whether `target` may be replaced: it is missing, or a regular file that
// this user may write. A file whose bits let nobody write it counts as
// read-only for every user, root included, as a DOS read-only file did.
Status may_replace(const std::filesystem::path& target);

class Replacement {
public:
    // The temporary file gets a unique name beside `target`.
    static Result<Replacement> begin(const std::filesystem::path& target);

    // The temporary file is `temporary` itself, which is also a lock: it is
    // created exclusively (never through a link, never over an existing
    // file) and held locked from before its name appears until the
    // Replacement ends, so a second run fails at once. A leftover of a run
    // that died (a regular file of this user, writable by its owner, with
    // one link, that nobody holds locked) is removed first.
    static Result<Replacement> begin_locked(const std::filesystem::path& target,
        const std::filesystem::path& temporary);

    Replacement(Replacement&& other) noexcept;
    Replacement& operator=(Replacement&&) = delete;
    Replacement(const Replacement&) = delete;
    Replacement& operator=(const Replacement&) = delete;
    ~Replacement();

    Status write(std::span<const std::uint8_t> bytes);
    // Empties the temporary file for a fresh copy.
    Status restart();
    // Puts the temporary file in the target's place. `last_check`, if
    // given, runs just before the rename; its failure stops the commit.
    Status commit(const std::function<Status()>& last_check = {});
    // Removes the temporary file, if the name is still this run's.
    void discard();

private:
    Replacement(std::filesystem::path target, std::filesystem::path temporary, File file, int slot);

    std::filesystem::path target_;
    std::filesystem::path temporary_;
    File file_;
    int slot_ = -1;
    bool done_ = false;
};

} // namespace platform
