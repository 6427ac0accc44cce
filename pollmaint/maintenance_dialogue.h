// The whole run of pollmaint: banner, the optional rebuild of the question
// file, the choice of questions whose answers are cleared, the update.
#pragma once

#include <filesystem>
#include <istream>
#include <ostream>

namespace pollmaint {

// Runs the dialogue on `in` and `out`, with `dir` as the current directory
// of the board's poll files; the reason for each failure goes to `err`.
// Returns the exit status: 1 when a rebuild that was asked for gave no new
// question file or the answer update failed, otherwise 0.
int maintenance_dialogue(std::istream& in, std::ostream& out, std::ostream& err, const std::filesystem::path& dir);

} // namespace pollmaint
