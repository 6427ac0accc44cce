// What a scripted run did, or would do, to each file: said as one line per
// file, or as one JSON object that also holds what went to standard error.
#pragma once

#include "answer_update.h"
#include "question_builder.h"

#include <filesystem>
#include <optional>
#include <ostream>
#include <set>
#include <streambuf>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pollmaint {

struct FileResult {
    // The file's name as the lines show it, and the job done to it
    // ("rebuild", "clear", "restore").
    std::string file;
    std::string job;
    bool changed = true;
    // The text form's line, without its line end.
    std::string line;
    // Further facts for the JSON form: a name and its JSON value.
    std::vector<std::pair<std::string, std::string>> facts;
};

// How the lines name a board file in `dir`: as found in any case, from
// where the program was started.
std::string shown_name(const std::filesystem::path& dir, std::string_view name);

// What is cleared: the questions asked for, and with --clear-changed those
// the new question file changes (`changed`, when it was asked for).
struct Clearing {
    std::set<int> questions;
    std::optional<std::set<int>> changed;
};

// Each job's result: the rebuild, the clearing, a --clear-changed that
// found no question changed, a restore of `file` from `backup`.
FileResult rebuilt_result(const RebuildOutcome& rebuilt, bool dry_run, const std::filesystem::path& dir);
FileResult cleared_result(const Clearing& clearing, const UpdateOutcome& outcome, bool dry_run,
    const std::filesystem::path& dir);
FileResult nothing_changed_result(bool dry_run, const std::filesystem::path& dir);
FileResult restored_result(std::string_view file, std::string_view backup, bool dry_run,
    const std::filesystem::path& dir);

// Prints the results: their lines, or with `json` one object
// {"ok", "dry_run", "files": [...], "messages": [...]}.
void print_results(std::ostream& out, const std::vector<FileResult>& results, bool ok, bool dry_run, bool json,
    const std::vector<std::string>& messages);

} // namespace pollmaint
