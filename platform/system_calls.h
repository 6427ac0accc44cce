// The seam between the platform layer and the system: every file call that
// platform makes on a board's files goes through it (each system's calls
// in system_calls_posix.h or system_calls_windows.h), so that a test can,
// in process, fail any call with the error it chooses, or from some call
// on fail every call with no effect as a crash leaves the files, and see
// each call that was made. Without hooks a call costs one test.
//
// The signal handler's calls are made directly: a handler may only make
// calls that are safe in one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>

namespace platform::system_calls {

enum class Call {
    open,
    close,
    read,
    write,
    seek,
    sync,
    truncate,
    status,
    rename,
    link,
    unlink,
    change_mode,
    change_owner,
    lock,
    access,
    read_link,
    make_directory,
    remove_directory,
    read_directory,
    // A file copied to a new name (Windows' CopyFileW).
    copy,
};

using NameChar = std::filesystem::path::value_type;

// What a call acts on, as far as it names it.
struct Facts {
    Call call = Call::open;
    // The open file or directory acted on, where the call takes one.
    std::intptr_t descriptor = -1;
    // The name acted on (a rename's or link's source), and a rename's or
    // link's new name.
    const NameChar* name = nullptr;
    const NameChar* second_name = nullptr;
    // What a write writes, and where (-1: at the file's position); a
    // truncation's new size.
    std::span<const std::uint8_t> data = {};
    std::int64_t offset = -1;
    // The system's flags and mode bits of the call (open's, lock's).
    unsigned flags = 0;
    unsigned mode = 0;
};

struct Hooks {
    // Asked before each call: an error number (errno; on Windows a
    // GetLastError code) to fail it with, the call not made, or 0.
    std::function<int(const Facts&)> before;
    // Told after each call that was made, with its result: negative for
    // a failure; else a descriptor, a count or 0 (1 for a Windows call).
    std::function<void(const Facts&, std::int64_t)> after;
};

// Sets the hooks, for a test; empty ones take them away.
void set_hooks(Hooks hooks);

// The error number to fail the call with, or 0 to make it.
int refusal(const Facts& facts);

// Tells the hooks that the call was made.
void made(const Facts& facts, std::int64_t result);

} // namespace platform::system_calls
