// The steps of a file replacement that each system takes in its own way.
// The sequence that uses them is written once, in replacement.cpp; each
// system's file (replacement_posix.cpp, replacement_windows.cpp) gives
// only these steps.
#pragma once

#include "platform/file.h"
#include "platform/result.h"

#include <array>
#include <filesystem>
#include <string_view>

namespace platform::detail {

// Every temporary file is named after the file it belongs to, followed by
// this and six characters, so that a later run can tell the temporaries
// that runs which died left behind from the operator's own files.
inline constexpr std::string_view temporary_infix = ".~new-";

using NameChar = std::filesystem::path::value_type;
// A name in fixed storage, as a signal handler can use it; empty if none.
using StoredName = std::array<NameChar, 4096>;

// A temporary file of this run: its handle; the name that the commit
// renames, which only this run writes to where the system has hard links;
// and the lock's name, or none for a plain replacement. The two names may
// be the same.
struct Temporary {
    File file;
    std::filesystem::path private_name;
    std::filesystem::path lock_name;
};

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

// A new file `base` + temporary_infix + six characters beside `base`,
// created exclusively (never over a file or through a link), open to this
// user only, and held locked so that no run takes it for a dead run's.
Result<Temporary> create_private(const std::filesystem::path& base);

// Gives `temporary` the further name `lock`: true when done, false when
// that name exists already.
Result<bool> add_lock_name(Temporary& temporary, const std::filesystem::path& lock);

// Removes a `lock` that a run which died left behind, while holding it;
// refuses anything else, saying what stands there (a running update among
// them). Success also when the name went away meanwhile.
Status remove_leftover_lock(const std::filesystem::path& lock);

// Removes the temporaries named after `base` that no live run holds.
void remove_dead_temporaries(const std::filesystem::path& base);

// Gives `file` the owner, group and permission bits of `target` where the
// system has them.
Status give_owner_and_mode(File& file, const std::filesystem::path& target);

// The same, from the open file `model`.
Status give_owner_and_mode_of(File& file, const File& model);

// Keeps what `target` holds now as `backup`, beside it: a further name of
// the same file where the system allows (owner, group and bits are then
// the file's own), else a copy with them; made under a private name and
// renamed over `backup`, so that a link or FIFO there is replaced, never
// followed. Nothing to do when `target` does not exist.
Status keep_backup(const std::filesystem::path& target, const std::filesystem::path& backup);

// Whether `name` names `file` now.
bool names_file(const std::filesystem::path& name, const File& file);

// Renames `file`, found under `from`, over `to`; refused when `from` no
// longer names it.
Status rename_over(const File& file, const std::filesystem::path& from, const std::filesystem::path& to);

// Removes `name` if it names `file` now.
void remove_if_names(const File& file, const std::filesystem::path& name);

// Makes a rename in the directory of `path` durable, where that can fail
// no longer undoes it.
void sync_directory_of(const std::filesystem::path& path);

// For the signal handler, with only what is safe in one: removes `name`
// (zero-terminated, maybe empty) if it names the open file `descriptor`.
void remove_in_handler(int descriptor, const NameChar* name);
void install_cleanup_handler(void (*handler)(int));
// Ends the program by `signal_number`, as it would have without a handler.
void end_by_signal(int signal_number);

} // namespace platform::detail
