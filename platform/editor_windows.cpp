// Windows only: the system's part of an edit in the operator's editor (see
// editor.h).
#include "platform/editor.h"

#include <cstdlib>
#include <io.h>
#include <process.h>
#include <string>
#include <utility>
#include <windows.h>

namespace platform {

namespace fs = std::filesystem;

namespace detail {
std::string system_editor()
{
    return "notepad";
}

// Windows runs the editor as it always did: nothing is checked first.
bool can_run(const std::string&)
{
    return true;
}
} // namespace detail

Result<PrivateFolder> PrivateFolder::make()
{
    std::wstring base(MAX_PATH + 1, L'\0');
    DWORD length = GetTempPathW(static_cast<DWORD>(base.size()), base.data());
    if (length == 0 || length > base.size())
        return Failure { Step::create, "temporary folder", "the system names no temporary folder" };
    base.resize(length);
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path folder = fs::path(base) / ("pollmaint." + std::to_string(GetCurrentProcessId()) + "." + std::to_string(attempt));
        if (CreateDirectoryW(folder.c_str(), nullptr))
            return PrivateFolder(folder);
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            return Failure { Step::create, folder, "cannot create the folder" };
    }
    return Failure { Step::create, fs::path(base), "cannot create a folder of its own" };
}

// A closed console window ends the program at once on Windows: there is
// no signal to pass on, so `ended_by` stays 0.
Status run_editor(const std::string& editor, const fs::path& file, int& ended_by, int)
{
    ended_by = 0;
    const std::wstring command = L"\"" + fs::path(editor).native() + L" \"" + fs::absolute(file).native() + L"\"\"";
    intptr_t status = ::_wspawnlp(_P_WAIT, L"cmd.exe", L"cmd.exe", L"/d", L"/s", L"/c", command.c_str(), nullptr);
    if (status == -1)
        return Failure { Step::edit, file, "cannot start cmd.exe" };
    if (status != 0)
        return Failure { Step::edit, file, "the editor ended with status " + std::to_string(status) };
    return {};
}

void end_as_signalled(int signal_number)
{
    std::_Exit(128 + signal_number);
}

std::string signal_description(int signal_number)
{
    return "signal " + std::to_string(signal_number);
}

// Folders are not marked on Windows: a folder left by an edit that ended
// stays until the operator removes it.
Status PrivateFolder::mark_for(const fs::path&)
{
    return {};
}

std::vector<fs::path> folders_of_ended_edits(const fs::path&)
{
    return {};
}

bool standard_input_is_terminal()
{
    return ::_isatty(0) != 0;
}

FileMode private_mode_in(const fs::path&)
{
    return {};
}

} // namespace platform
