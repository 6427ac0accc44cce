// Putting pollresp.bak back as pollresp.dat, through the same lock and
// replacement as a clearing, so that the file it replaces becomes the
// backup and a second restore undoes the first.
#pragma once

#include "answer_update.h"

#include <filesystem>
#include <ostream>

namespace pollmaint {

// Restores the backup in `dir` (or, for a dry run, checks that it would),
// with the reasons for a refusal and notes on `err`. A backup is taken
// only from where it can be trusted: a regular file with a write bit, of
// this user, root or pollresp.dat's owner, with no other name, and no
// question file.
UpdateOutcome restore_answers(bool dry_run, std::ostream& err, const std::filesystem::path& dir);

} // namespace pollmaint
