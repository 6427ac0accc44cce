// Windows only: DOS names, which the system already finds in any case.
#include "platform/dos_names.h"

#include "platform/system_calls_windows.h"
#include "platform/text_encoding.h"

#include <algorithm>
#include <string>

namespace platform {

namespace fs = std::filesystem;

// The file system itself ignores case, and reads DOS directory texts; the
// name is given as the directory holds it (POLLRESP.DAT, as a DOS program
// wrote it), so that every line names the file as the operator sees it.
FixedName fixed_file(const fs::path& dir, std::string_view name)
{
    const fs::path wanted = dir / name;
    // A name with wildcards would be a search; these are names of files.
    if (name.find_first_of("*?") != std::string_view::npos)
        return FixedName { wanted, false };
    WIN32_FIND_DATAW found {};
    const HANDLE search = sys::find_first(wanted.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return FixedName { wanted, false };
    FindClose(search);
    const std::wstring held(found.cFileName);
    // Only the case may differ: a short name's match (POLLQU~1.DAT) keeps
    // the name asked for.
    if (held.size() != wanted.filename().native().size()
        || CompareStringOrdinal(held.c_str(), static_cast<int>(held.size()), wanted.filename().c_str(),
               static_cast<int>(held.size()), TRUE)
            != CSTR_EQUAL)
        return FixedName { wanted, false };
    return FixedName { dir / fs::path(held), false };
}

// vorkane.pth was written by a DOS program: its bytes are code page 437
// (the OEM code page of the DOS boards), never the ANSI code page that a
// narrow name would be read in.
fs::path resolve_dos_directory(const fs::path& work_dir, std::string_view dos_text)
{
    if (dos_text.empty())
        return work_dir;
    const std::string utf8 = to_utf8(dos_text, Encoding::cp437);
    const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(std::max(size, 0)), L'\0');
    if (size > 0)
        (void)MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
    return work_dir / fs::path(wide);
}

} // namespace platform
