// The steps of a file replacement that each system takes in its own way.
// The sequence that uses them is written once, in replacement.cpp; each
// system's file (replacement_posix.cpp, replacement_windows.cpp) gives
// only these steps.
#pragma once

#include "platform/file.h"
#include "platform/replacement.h"
#include "platform/result.h"

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

namespace platform::detail {

// Every private name is the name of the file it belongs to, followed by
// this: a fixed name, which only the holder of that file's lock makes
// (exclusively, open to this user only), so that the next run that takes
// the lock finds and removes what a dead run left there by its name.
inline constexpr std::string_view private_suffix = ".~new";

std::filesystem::path private_name_of(const std::filesystem::path& name);

// Older builds named their private files after the file they belong to,
// followed by this and six random characters; found only by reading the
// directory, where a run finds a dead run's lock.
inline constexpr std::string_view older_temporary_infix = ".~new-";

using NameChar = std::filesystem::path::value_type;
// A name in fixed storage, as a signal handler can use it; empty if none.
using StoredName = std::array<NameChar, 4096>;


// Holds back the signals that remove temporaries while names are made,
// renamed or removed, so that the handler sees the names as they are.
// Nestable; nothing on systems whose handlers need no holding back.
void hold_signals();
void release_signals();

class SignalsHeld {
public:
    SignalsHeld() { hold_signals(); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;
    ~SignalsHeld() { release_signals(); }
};

// The new file `lock`, created exclusively (never over a file or through a
// link), open to this user only and held locked; nothing when the name
// exists already. Failures to write the file name `shown_as`. A lock that
// an operator moved over `target` meanwhile is kept.
Result<std::optional<File>> create_lock(const std::filesystem::path& lock, const std::filesystem::path& target,
    const std::filesystem::path& shown_as);

// Gives the lock's file the further name private_name_of(`base`) where the
// system has second names for a file (a dead run's file there removed
// first); else the lock's own name is the private one.
Status add_private_name(Temporary& temporary, const std::filesystem::path& base);

// Removes a `lock` that a run which died left behind, while holding it
// (calling `before_removal` first, once it is known to be dead); refuses
// anything else, saying what stands there (a running update among them,
// as a busy failure). A dead lock that is a further name of `target`'s
// file (the run died after its rename) is removed too. True when a dead
// lock was removed; false when the name went away meanwhile.
Result<bool> remove_leftover_lock(const std::filesystem::path& lock, const std::filesystem::path& target,
    const std::function<void()>& before_removal);

// Refuses, as a busy failure, a `lock` that a live run holds, and a lock
// that could not be created in its directory; anything else (no lock, a
// dead run's) passes. Takes nothing.
Status refuse_live_lock(const std::filesystem::path& lock);

// Refuses a `lock` that is there and that remove_leftover_lock would
// refuse to remove (another user's, read-only, a link, a directory, one
// with another name but `target`'s), as it would say it. Takes nothing;
// on systems that cannot tell without opening it, passes.
Status refuse_unremovable_lock(const std::filesystem::path& lock, const std::filesystem::path& target);

// Removes each of the private `names` that a dead run left: a regular
// file that no live run holds, of a user whose leftovers this run may
// remove. Each is looked up by its name.
void remove_dead_private_names(std::span<const std::filesystem::path> names);

// Removes the private names of older builds that begin with any of `bases`
// and that no live run holds (a directory read).
void remove_dead_temporaries(std::span<const std::filesystem::path> bases);

// Gives `file` the owner, group and permission bits of `target`, or where
// it is missing those of `model` (if known), where the system has them.
Status give_owner_and_mode(File& file, const std::filesystem::path& target, const FileMode& model);

// The same, from the open file `model`.
Status give_owner_and_mode_of(File& file, const File& model);

// Makes `intermediate` hold what `target` holds now: a further name of the
// target's file where the system allows (owner, group and bits are then
// the file's own), else a copy with them. False when `target` is missing.
Result<bool> keep_as_intermediate(const std::filesystem::path& target, const std::filesystem::path& intermediate);

// Renames `from` over `to` by name; for names that only these programs
// make, under their lock.
Status rename_name(const std::filesystem::path& from, const std::filesystem::path& to);

// Removes `name`, a name that only these programs make, under their lock;
// a name already gone is no failure.
Status remove_name(const std::filesystem::path& name);

// Whether `name` names `file` now.
bool names_file(const std::filesystem::path& name, const File& file);

// Renames `file`, found under `from`, over `to`; refused when `from` no
// longer names it.
Status rename_over(const File& file, const std::filesystem::path& from, const std::filesystem::path& to);

// Lets go of the run's own handle on a new file that is in the target's
// place, before the replaced file is renamed back over it, where the
// system cannot rename over a file this run holds open (Windows); on
// others the handle stays, since it holds the lock too.
void let_go_of_installed(File& file);

// Removes `name` if it names `file` now; the failure where it cannot.
Status remove_if_names(const File& file, const std::filesystem::path& name);

// Makes the name changes in the directory of `path` durable. A file
// system that has no directory sync (EINVAL, ENOTSUP, ENOSYS) or a
// directory this user may not open is no failure; an error of the device
// (EIO, EROFS, ENOSPC, EDQUOT) is, and its reason is the system's.
Status sync_directory_of(const std::filesystem::path& path);

// For the signal handler, with only what is safe in one: removes `name`
// (zero-terminated, maybe empty) if it names the open file `descriptor`.
void remove_in_handler(int descriptor, const NameChar* name);
void install_cleanup_handler(void (*handler)(int));
// For the signal handler: `size` bytes of `text` on standard error, in one
// write.
void write_in_handler(const char* text, std::size_t size);
// Ends the program by `signal_number`, as it would have without a handler.
void end_by_signal(int signal_number);

} // namespace platform::detail
