/*
 * Puts failures into words: one function gives the phrase for the step that failed, the other
 * builds a Failure whose reason is the C library's text for an errno value.
 */
#include "platform/result.h"

#include <cstring>

namespace platform {

std::string_view describe(Step step)
{
    // Each phrase is a string literal, so the returned view stays valid for the whole run. Without
    // a default label, compilers can warn of a Step that has no case.
    switch (step) {
    case Step::open:
        return "cannot open";
    case Step::create:
        return "cannot create";
    case Step::read:
        return "cannot read";
    case Step::write:
        return "cannot write";
    case Step::replace:
        return "cannot replace";
    case Step::enter:
        return "cannot enter";
    case Step::restore:
        return "cannot restore";
    case Step::edit:
        return "cannot edit";
    case Step::finish:
        return "cannot finish";
    case Step::keep_backup:
        return "cannot keep the backup";
    case Step::follow:
        return "not followed";
    case Step::make_durable:
        return "in place, but not made durable";
    case Step::remove:
        return "cannot remove";
    case Step::moved:
        return "moved or replaced since it was checked; nothing was written";
    case Step::remove_record:
        return "both files are in place; the record stays and the next run removes it";
    }
    return "failed";
}

// `error` must be an errno value, not a Windows error code: windows_failure turns
// ERROR_ACCESS_DENIED into EACCES before calling this.
Failure system_failure(Step step, const std::filesystem::path& file, int error)
{
    return Failure { step, file, std::strerror(error) };
}

} // namespace platform
