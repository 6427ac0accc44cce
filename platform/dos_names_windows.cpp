// Windows only: DOS names, which the system already finds in any case.
#include "platform/dos_names.h"

#include <string>

namespace platform {

namespace fs = std::filesystem;

// The file system itself ignores case, and reads DOS directory texts.
FixedName fixed_file(const fs::path& dir, std::string_view name)
{
    return FixedName { dir / name, false };
}

fs::path resolve_dos_directory(const fs::path& work_dir, std::string_view dos_text)
{
    if (dos_text.empty())
        return work_dir;
    return work_dir / fs::path(std::string(dos_text));
}

} // namespace platform
