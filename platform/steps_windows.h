// Windows only: what the replacement's steps on Windows share.
#pragma once

#include "platform/result.h"

#include <filesystem>
#include <string>
#include <windows.h>

namespace platform::detail {

// A failure with the errno text where Windows has a like error, else the
// Windows error's number.
Failure windows_failure(Step step, const std::filesystem::path& file, DWORD error);

// Six random digits, for a private name.
std::wstring random_digits();

// Marks the file open as `handle` for deletion when its last handle closes.
bool delete_through(HANDLE handle);

} // namespace platform::detail
