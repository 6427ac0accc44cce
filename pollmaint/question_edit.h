// pollmaint --edit: the live poll changed in the operator's editor, as
// visudo changes its file. Under the question file's lock for the whole
// run, pollques.dat is given back as a source in a folder of the user's
// own, edited, compiled with every diagnostic, and prepared for its
// replacement; an edit that is not installed is kept as pollques.edt.
#pragma once

#include "question_builder.h"

#include "platform/editor.h"
#include "platform/text_encoding.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

namespace pollmaint {

struct EditRequest {
    // Warnings refuse the edit too.
    bool strict = false;
    std::chrono::milliseconds patience {};
    // No difference lines on standard output.
    bool quiet = false;
    // The editor is given UTF-8, and its text taken back as the bytes it
    // gives in this code page of the board's.
    std::optional<platform::Encoding> utf8_board = std::nullopt;
};

struct EditOutcome {
    // As a script's rebuild (the new file added to the change, where the
    // edit changed it and was not refused).
    RebuildOutcome rebuilt;
    // The text the operator made and the digest of the pollques.dat it was
    // made from, to keep it where it is not installed after all.
    std::string edited;
    std::string made_from;
    // Whether the edit is in UTF-8 (--source-encoding utf-8).
    bool utf8 = false;
    // The folder of the editor's file: removed with the outcome, unless it
    // holds the edit because pollques.edt could not.
    std::optional<platform::PrivateFolder> folder;
    // False where a pollques.edt of another user stands, which is neither
    // offered, replaced nor removed.
    bool kept_edit_is_ours = true;
    // The signal (a hang-up, SIGTERM) that stopped the editor: the run
    // ends by it once the edit is kept and the lock let go.
    int ended_by = 0;
};

// Runs the edit in `dir`, under the question file's lock, and adds the
// new question file to `change`, written and not yet in place:
// questions on standard error, answered on standard input, only where
// standard input is a terminal; diagnostics and the reasons for a failure
// on `err`, the differences the new file makes on `out`.
EditOutcome edit_question_file(const EditRequest& request, platform::Change& change, std::ostream& out,
    std::ostream& err, const std::filesystem::path& dir);

// Keeps an edit that was not installed as pollques.edt, and says so; where
// that cannot be, in its folder, and says where.
void keep_edit(EditOutcome& outcome, std::ostream& err, const std::filesystem::path& dir);

// Removes pollques.edt once the edit it held is installed (not another
// user's).
void remove_kept_edit(const EditOutcome& outcome, const std::filesystem::path& dir);

} // namespace pollmaint
