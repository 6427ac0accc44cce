// The one sequence of a file replacement, for every system; each system's
// steps are in replacement_posix.cpp or replacement_windows.cpp.
//
// A Replacement's states, and who moves it on:
//
//   begin / begin_locked          (this run; dead runs' temporaries removed
//        |                         first, a live run's lock refuses it)
//        v
//      open ----- write, skip, resize, restart (this run only) --+
//        |  ^_________________________________________________|
//        |
//        +-- commit: owner and bits, sync, last check, the lock and
//        |   the private name checked to be this run's file, the
//        |   backup kept, rename of the private name over the target
//        |   --> committed
//        |
//        +-- discard (failure, destruction, or a signal in the
//            handler): each name removed only where it still names
//            this run's file --> discarded
//
// An operator or another program may remove or move the temporary file's
// names at any time; this run then finds that they no longer name its
// file and leaves them alone. While open, the file is in the table of
// pending temporaries, which the signal handler empties.
#include "platform/replacement.h"

#include <csignal>
#include <utility>

namespace platform {

namespace fs = std::filesystem;

namespace {

using detail::SignalsHeld;

// The temporaries that a signal must take away, in fixed storage, since
// the handler may use only what is safe in a signal handler.
struct Pending {
    volatile std::sig_atomic_t used = 0;
    int descriptor = -1;
    detail::StoredName private_name {};
    detail::StoredName lock_name {};
};

std::array<Pending, 4> pending;

extern "C" void remove_pending_and_end(int signal_number)
{
    for (Pending& entry : pending) {
        if (entry.used == 0)
            continue;
        detail::remove_in_handler(entry.descriptor, entry.private_name.data());
        detail::remove_in_handler(entry.descriptor, entry.lock_name.data());
    }
    detail::end_by_signal(signal_number);
}

bool store(detail::StoredName& stored, const fs::path& name)
{
    const fs::path::string_type& text = name.native();
    if (text.size() >= stored.size())
        return false;
    std::copy(text.begin(), text.end(), stored.begin());
    stored[text.size()] = 0;
    return true;
}

// Puts the temporary's handle and names in slot `slot`, or a free one;
// the slot, or -1 when there is no room.
int remember(const detail::Temporary& temporary, int slot = -1)
{
    if (slot < 0) {
        for (std::size_t free = 0; free < pending.size() && slot < 0; ++free)
            slot = pending[free].used == 0 ? static_cast<int>(free) : -1;
        if (slot < 0)
            return -1;
    }
    Pending& entry = pending[static_cast<std::size_t>(slot)];
    entry.used = 0;
    entry.descriptor = temporary.file.descriptor();
    if (!store(entry.private_name, temporary.private_name) || !store(entry.lock_name, temporary.lock_name))
        return -1;
    entry.used = 1;
    static bool installed = false;
    if (!installed) {
        installed = true;
        detail::install_cleanup_handler(remove_pending_and_end);
    }
    return slot;
}

void forget(int slot)
{
    if (slot >= 0)
        pending[static_cast<std::size_t>(slot)].used = 0;
}

void remove_names(const detail::Temporary& temporary)
{
    detail::remove_if_names(temporary.file, temporary.private_name);
    if (!temporary.lock_name.empty() && temporary.lock_name != temporary.private_name)
        detail::remove_if_names(temporary.file, temporary.lock_name);
}

Failure lock_lost(const fs::path& target, const fs::path& lock)
{
    return Failure { Step::replace, target,
        "the lock " + lock.filename().string()
            + " is no longer this update's file (it was removed or replaced while the update ran), so nothing "
              "was replaced" };
}

} // namespace

Replacement::Replacement(fs::path target, detail::Temporary temporary, int slot)
    : target_(std::move(target))
    , temporary_(std::move(temporary))
    , slot_(slot)
{
}

Replacement::Replacement(Replacement&& other) noexcept
    : target_(std::move(other.target_))
    , backup_(std::move(other.backup_))
    , temporary_(std::move(other.temporary_))
    , slot_(std::exchange(other.slot_, -1))
    , state_(std::exchange(other.state_, State::discarded))
{
}

Replacement::~Replacement()
{
    discard();
}

Result<Replacement> Replacement::begin(const fs::path& target)
{
    if (Status allowed = may_replace(target); !allowed)
        return allowed.failure();
    SignalsHeld held;
    detail::remove_dead_temporaries(target);
    Result<detail::Temporary> created = detail::create_private(target);
    if (!created)
        return created.failure();
    int slot = remember(created.value());
    if (slot < 0) {
        remove_names(created.value());
        return Failure { Step::create, target, "the name is too long" };
    }
    return Replacement(target, std::move(created.value()), slot);
}

Result<Replacement> Replacement::begin_locked(const fs::path& target, const fs::path& lock)
{
    SignalsHeld held;
    detail::remove_dead_temporaries(lock);
    Result<detail::Temporary> created = detail::create_private(lock);
    if (!created)
        return Failure { Step::create, lock, created.failure().reason };
    int slot = remember(created.value());
    if (slot < 0) {
        remove_names(created.value());
        return Failure { Step::create, lock, "the name is too long" };
    }
    Replacement replacement(target, std::move(created.value()), slot);
    // Each round either takes the name or removes a dead run's lock; a name
    // that keeps coming back is another run's, which is live.
    for (int attempt = 0; attempt < 10; ++attempt) {
        Result<bool> added = detail::add_lock_name(replacement.temporary_, lock);
        if (!added)
            return added.failure();
        replacement.temporary_.lock_name = lock;
        if (added.value()) {
            remember(replacement.temporary_, slot);
            return replacement;
        }
        replacement.temporary_.lock_name.clear();
        if (Status removed = detail::remove_leftover_lock(lock); !removed)
            return removed.failure();
    }
    return Failure { Step::create, lock, "another update is running (it keeps creating this file)" };
}

Status Replacement::write(std::span<const std::uint8_t> bytes)
{
    return temporary_.file.write(bytes);
}

Status Replacement::skip(std::uint64_t bytes)
{
    return temporary_.file.skip(bytes);
}

Status Replacement::resize(std::uint64_t size)
{
    return temporary_.file.resize(size);
}

Status Replacement::restart()
{
    return temporary_.file.truncate();
}

Result<FileIdentity> Replacement::identity() const
{
    return temporary_.file.identity();
}

void Replacement::keep_backup_as(const fs::path& backup)
{
    backup_ = backup;
    detail::SignalsHeld held;
    detail::remove_dead_temporaries(backup);
}

Status Replacement::commit(const std::function<Status()>& last_check)
{
    if (Status allowed = may_replace(target_); !allowed)
        return allowed;
    if (Status given = detail::give_owner_and_mode(temporary_.file, target_); !given)
        return given;
    if (Status synced = temporary_.file.sync(); !synced)
        return synced;
    if (last_check) {
        if (Status checked = last_check(); !checked)
            return checked;
    }
    {
        SignalsHeld held;
        const fs::path& lock = temporary_.lock_name;
        if (!lock.empty() && !detail::names_file(lock, temporary_.file))
            return lock_lost(target_, lock);
        if (!backup_.empty()) {
            if (Status kept = detail::keep_backup(target_, backup_); !kept)
                return kept;
        }
        // The lock's own name goes first, so that a run killed from here on
        // leaves only its private name, which the next run removes. A run
        // that starts meanwhile copies the old target and finds it changed.
        if (!lock.empty() && lock != temporary_.private_name)
            detail::remove_if_names(temporary_.file, lock);
        if (Status renamed = detail::rename_over(temporary_.file, temporary_.private_name, target_); !renamed)
            return renamed;
        state_ = State::committed;
        forget(std::exchange(slot_, -1));
        // A rename between two names of one file leaves both.
        detail::remove_if_names(temporary_.file, temporary_.private_name);
    }
    detail::sync_directory_of(target_);
    // The content is synced and in place, so closing cannot lose it; for
    // a lock, closing is what releases it.
    (void)temporary_.file.close();
    return {};
}

void Replacement::discard()
{
    if (state_ != State::open)
        return;
    state_ = State::discarded;
    SignalsHeld held;
    if (temporary_.file.is_open())
        remove_names(temporary_);
    forget(std::exchange(slot_, -1));
    (void)temporary_.file.close();
}

void Replacement::let_go(const File& model)
{
    if (state_ == State::open) {
        (void)detail::give_owner_and_mode_of(temporary_.file, model);
        (void)temporary_.file.sync();
    }
    discard();
}

} // namespace platform
