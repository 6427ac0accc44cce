// Putting a backup back: pollresp.bak as pollresp.dat, pollques.bak as
// pollques.dat, through the same lock and replacement as the job that made
// it, so that the file it replaces becomes the backup and a second restore
// undoes the first.
#pragma once

#include "answer_update.h"

#include "platform/replacement.h"
#include "platform/result.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>

namespace pollmaint {

// Restores pollresp.bak in `dir` (or, for a dry run, checks that it
// would), with the reasons for a refusal and notes on `err`: the new file
// is added to `change` (after the question file it may hold, which is put
// in place with it, or neither), and the change committed. A backup is
// taken only from where it can be trusted: a regular file with a write
// bit, of this user, root or the current file's owner, with no other name;
// for the answers, no question file.
UpdateOutcome restore_answers(bool dry_run, std::chrono::milliseconds patience, platform::Change& change,
    std::ostream& err, const std::filesystem::path& dir);

// pollques.bak, which must read as a question file, checked and copied
// under the question file's lock into a replacement added to `change`, not
// yet in place (nothing for a dry run); status 1 with the reason on `err`
// when it is refused.
struct PreparedRestore {
    int status = 0;
    bool busy = false;
};
PreparedRestore prepare_question_restore(bool dry_run, std::chrono::milliseconds patience, platform::Change& change,
    std::ostream& err, const std::filesystem::path& dir);

} // namespace pollmaint
