#include "pollfiles/board_names.h"

#include "platform/dos_names.h"

namespace pollfiles {

platform::ReplacementNames question_file_names(const std::filesystem::path& dir)
{
    return { platform::fixed_file(dir, question_file_name).path, platform::lock_name_for(dir, question_file_name),
        dir / question_backup_name };
}

// The lock is the update's copy itself.
platform::ReplacementNames answer_file_names(const std::filesystem::path& dir)
{
    return { platform::fixed_file(dir, answer_file_name).path, dir / answer_lock_name, dir / answer_backup_name, true };
}

} // namespace pollfiles
