// pollmaint --edit: the live poll changed in the operator's editor, as
// visudo changes its file. Under the question file's lock for the whole
// run, pollques.dat is given back as a source in a folder of the user's
// own, edited, compiled with every diagnostic, and prepared for its
// replacement; an edit that is not installed is kept as pollques.edt.
#pragma once

#include "question_builder.h"

#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>

namespace pollmaint {

struct EditRequest {
    // Warnings refuse the edit too.
    bool strict = false;
    std::chrono::milliseconds patience {};
};

struct EditOutcome {
    // As a script's rebuild: the new file written under the lock and not
    // yet in place (none when nothing changed or the edit was refused).
    RebuildOutcome rebuilt;
    // The text the operator made and the digest of the pollques.dat it was
    // made from, to keep it where it is not installed after all.
    std::string edited;
    std::string made_from;
};

// Runs the edit in `dir`: questions on standard error, answered on
// standard input, only where standard input is a terminal; diagnostics and
// the reasons for a failure on `err`, the differences the new file makes
// on `out`.
EditOutcome edit_question_file(const EditRequest& request, std::ostream& out, std::ostream& err,
    const std::filesystem::path& dir);

// Keeps an edit that was not installed as pollques.edt, and says so.
void keep_edit(const EditOutcome& outcome, std::ostream& err, const std::filesystem::path& dir);

// Removes pollques.edt once the edit it held is installed.
void remove_kept_edit(const std::filesystem::path& dir);

} // namespace pollmaint
