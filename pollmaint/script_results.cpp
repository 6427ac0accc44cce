/*
 * Turns the outcomes of a rebuild, a clearing and a restore into results that a script can read,
 * then prints them. Each builder fills one FileResult with two forms of the same outcome: a
 * finished sentence in `line`, and name and value pairs in `facts`. print_results then writes
 * either the sentences or one JSON object made from the facts. The fact values are already JSON
 * text when they are stored, so a builder has to quote or bracket them itself.
 */
#include "script_results.h"

#include "pollfiles/board_names.h"
#include "pollfiles/response_file.h"
#include "pollfiles/question_file.h"

#include "platform/console.h"
#include "platform/dos_names.h"
#include "platform/json.h"
#include "platform/quoting.h"

namespace pollmaint {

namespace fs = std::filesystem;

namespace {

// The set gives the numbers in ascending order without duplicates, so {5, 2} becomes "2, 5". The
// same text serves the sentences and, put in brackets, the JSON arrays; an empty set gives an
// empty string and so a valid "[]".
std::string numbers_of(const std::set<int>& questions)
{
    std::string numbers;
    for (int question : questions)
        numbers += (numbers.empty() ? "" : ", ") + std::to_string(question);
    return numbers;
}

std::string questions_text(const std::set<int>& questions)
{
    return (questions.size() == 1 ? "question " : "questions ") + numbers_of(questions);
}

} // namespace

std::string shown_name(const fs::path& dir, std::string_view name)
{
    return platform::printable(platform::display_name(platform::fixed_file(dir, name).path));
}

FileResult rebuilt_result(const RebuildOutcome& rebuilt, bool dry_run, const fs::path& dir)
{
    FileResult result { shown_name(dir, pollfiles::question_file_name), "rebuild", rebuilt.changed, {}, {} };
    // For one question and 300 bytes in a dry run that changes the file, this reads ": 1 question,
    // 300 of ... bytes of text would be written" after the name. An unchanged file gets
    // "unchanged: " and no ending, dry run or not.
    result.line = result.file + (rebuilt.changed ? ": " : ": unchanged: ") + std::to_string(rebuilt.questions)
        + (rebuilt.questions == 1 ? " question, " : " questions, ") + std::to_string(rebuilt.text_bytes) + " of "
        + std::to_string(pollfiles::text_area_size) + " bytes of text"
        + (dry_run && rebuilt.changed ? " would be written" : "");
    result.facts = { { "questions", std::to_string(rebuilt.questions) },
        { "text_bytes", std::to_string(rebuilt.text_bytes) },
        { "text_area", std::to_string(pollfiles::text_area_size) } };
    return result;
}

FileResult cleared_result(const Clearing& clearing, const UpdateOutcome& outcome, bool dry_run, const fs::path& dir)
{
    FileResult result { shown_name(dir, pollfiles::answer_file_name), "clear", outcome.changed, {}, {} };
    if (!outcome.exists) {
        result.line = result.file + ": no answers yet (the file does not exist); nothing to clear";
        result.facts = { { "cleared", "[]" }, { "records", "0" }, { "exists", "false" } };
        return result;
    }
    // No change is tested first, so a dry run over answers that are already clear says so instead
    // of promising a clearing.
    const char* done = !outcome.changed ? " already clear in " : dry_run ? " would be cleared in " : " cleared in ";
    // With questions 1, 2 and 5, of which the new file changes only 2, the line ends "questions 1,
    // 2, 5 cleared in 40 records (2 changed in the new question file)".
    result.line = result.file + ": " + questions_text(clearing.questions) + done + std::to_string(outcome.records)
        + " records";
    // Where a list was given too, which of them the new file changes.
    if (clearing.changed && !clearing.changed->empty() && clearing.changed->size() != clearing.questions.size())
        result.line += " (" + numbers_of(*clearing.changed) + " changed in the new question file)";
    result.facts = { { "cleared", "[" + numbers_of(clearing.questions) + "]" } };
    if (clearing.changed)
        result.facts.emplace_back("changed_questions", "[" + numbers_of(*clearing.changed) + "]");
    result.facts.emplace_back("records", std::to_string(outcome.records));
    return result;
}

FileResult nothing_changed_result(bool dry_run, const fs::path& dir)
{
    FileResult result { shown_name(dir, pollfiles::answer_file_name), "clear", false, {}, {} };
    result.line = result.file + ": no question changed; nothing " + (dry_run ? "would be " : "") + "cleared";
    // The file's whole records, as a clearing counts them, though none was
    // read: the figure is the file's, whether or not anything changed.
    std::error_code error;
    const std::uintmax_t size = fs::file_size(pollfiles::answer_file_names(dir).target, error);
    // A size that could not be read, as for a file that does not exist, counts as 0 records; the
    // value file_size returns on an error must not be divided. The division drops an incomplete
    // record at the end.
    const std::uintmax_t records = error ? 0 : size / pollfiles::answer_record_size;
    result.facts = { { "cleared", "[]" }, { "changed_questions", "[]" }, { "records", std::to_string(records) } };
    return result;
}

FileResult restored_result(std::string_view file, std::string_view backup, bool dry_run, const fs::path& dir)
{
    FileResult result { shown_name(dir, file), "restore", true, {}, {} };
    result.line = result.file + (dry_run ? ": would be restored from " : ": restored from ") + std::string(backup);
    // The name is text, so it needs its JSON quotes and escapes here; print_results adds none to a
    // fact's value.
    result.facts = { { "from", platform::json_string(backup) } };
    return result;
}


void print_results(std::ostream& out, const std::vector<FileResult>& results, bool ok, bool dry_run, bool json,
    const std::vector<std::string>& messages)
{
    using platform::json_string;
    // The plain form prints the sentences alone: `ok`, `dry_run` and `messages` appear only in the
    // JSON.
    if (!json) {
        for (const FileResult& result : results)
            out << result.line << platform::line_end;
        out << std::flush;
        return;
    }
    out << "{\"ok\": " << (ok ? "true" : "false") << ", \"dry_run\": " << (dry_run ? "true" : "false")
        << ", \"files\": [";
    for (std::size_t i = 0; i < results.size(); ++i) {
        const FileResult& result = results[i];
        out << (i == 0 ? "" : ", ") << "{\"file\": " << json_string(result.file) << ", \"job\": "
            << json_string(result.job) << ", \"changed\": " << (result.changed ? "true" : "false");
        // Only the fact's name is quoted; its value goes out as it stands, which keeps numbers,
        // arrays and false from becoming strings.
        for (const auto& [name, value] : result.facts)
            out << ", " << json_string(name) << ": " << value;
        out << '}';
    }
    out << "], \"messages\": [";
    for (std::size_t i = 0; i < messages.size(); ++i)
        out << (i == 0 ? "" : ", ") << json_string(messages[i]);
    out << "]}" << platform::line_end << std::flush;
}

} // namespace pollmaint
