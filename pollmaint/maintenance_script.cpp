#include "maintenance_script.h"

#include "answer_restore.h"
#include "answer_update.h"
#include "poll_archive.h"
#include "program.h"
#include "question_builder.h"
#include "question_edit.h"
#include "script_results.h"

#include "pollfiles/board_names.h"

#include "platform/console.h"
#include "platform/editor.h"
#include "platform/json.h"
#include "platform/replacement.h"
#include "platform/text_encoding.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

namespace pollmaint {

namespace fs = std::filesystem;

namespace {

// A script needs no messages until its line at the end.
class SilentVoice : public UpdateVoice {
public:
    void starting() override { }
    void copied(std::uint64_t) override { }
    void failed(std::string_view) override { }
};

// How the jobs of a run are done.
struct Job {
    bool dry_run = false;
    // No result lines.
    bool quiet = false;
    // How long to wait for a lock another run holds.
    std::chrono::milliseconds patience {};
};

std::optional<std::string> usage_problem(const platform::Arguments& arguments)
{
    const bool rebuilding = arguments.has("source");
    const bool clearing = arguments.has("clear");
    if (arguments.values("source").size() > 1)
        return "--source is given once";
    const bool restoring = arguments.has("restore") || arguments.has("restore-questions");
    const bool editing = arguments.has("edit");
    if (editing) {
        const std::initializer_list<const char*> apart { "dry-run", "json", "source", "restore", "restore-questions" };
        if (const auto* option = std::find_if(apart.begin(), apart.end(),
                [&](const char* name) { return arguments.has(name); });
            option != apart.end())
            return "--edit and --" + std::string(*option) + " are not given together";
    } else if (arguments.has("strict")) {
        return "--strict goes with --edit";
    }
    if (restoring && (rebuilding || clearing || arguments.has("clear-changed") || arguments.has("archive")))
        return std::string(arguments.has("restore") ? "--restore" : "--restore-questions") + " is a job of its own";
    const bool archiving = arguments.has("archive");
    const std::initializer_list<const char*> with_archive { "archive-dir", "archive-name" };
    if (const auto* option = std::find_if(with_archive.begin(), with_archive.end(),
            [&](const char* name) { return arguments.has(name); });
        option != with_archive.end() && !archiving)
        return "--" + std::string(*option) + " goes with --archive";
    if (const std::optional<std::string> name = arguments.value("archive-name")) {
        if (std::optional<std::string> problem = archive_name_problem(*name))
            return "--archive-name " + platform::quoted_argument(*name) + ": " + *problem;
    }
    if (arguments.has("clear-changed") && !rebuilding && !editing)
        return "--clear-changed goes with --source or --edit";
    if (arguments.has("source-encoding") && !rebuilding && !editing)
        return "--source-encoding goes with --source or --edit";
    // A board whose code page is UTF-8 stores a UTF-8 source as it is:
    // --encoding utf-8 alone says so.
    if (arguments.has("encoding") && !arguments.has("source-encoding") && arguments.value("encoding") != "utf-8")
        return "--encoding goes with --source-encoding, or is utf-8 alone";
    if (arguments.has("encoding") && !rebuilding && !editing)
        return "--encoding goes with --source or --edit";
    for (const char* name : { "source-encoding", "encoding" }) {
        const std::optional<std::string> value = arguments.value(name);
        if (value && (!platform::encoding_named(*value) || (std::string_view(name) == "source-encoding" && *value != "utf-8")))
            return "--" + std::string(name) + " " + platform::quoted_argument(*value)
                + (std::string_view(name) == "source-encoding" ? ": it is utf-8" : ": it is cp437, latin1 or utf-8");
    }
    if (arguments.has("dry-run") && !rebuilding && !clearing && !restoring && !archiving)
        return "--dry-run goes with --source, --clear, --restore, --restore-questions or --archive";
    if (arguments.has("quiet") && arguments.has("json"))
        return "--quiet and --json are not given together";
    const std::initializer_list<const char*> with_a_job { "quiet", "wait", "json" };
    const auto* alone = std::find_if(with_a_job.begin(), with_a_job.end(),
        [&](const char* name) { return arguments.has(name); });
    if (alone != with_a_job.end() && !rebuilding && !clearing && !restoring && !editing && !archiving)
        return "--" + std::string(*alone)
            + (std::string_view(*alone) == "json"
                    ? " goes with --source, --clear, --restore, --restore-questions or --archive"
                    : " goes with --source, --clear, --restore, --restore-questions, --edit or --archive");
    return std::nullopt;
}

// The board's code page where the source is UTF-8 (--source-encoding, or
// --encoding utf-8 alone).
std::optional<platform::Encoding> utf8_board_of(const platform::Arguments& arguments)
{
    if (!arguments.has("source-encoding") && arguments.value("encoding") != "utf-8")
        return std::nullopt;
    return platform::encoding_named(arguments.value("encoding").value_or("cp437"));
}

// How a scripted job ends: a busy lock has a status of its own.
int status_of(int status, bool busy)
{
    return status != 0 && busy ? platform::busy_status : status;
}

// The answer file's job failed, so nothing is in place: where the question
// file had gone in with the answer file and out again, that is said. The
// answer job's status.
int answers_failed(const UpdateOutcome& failed, std::string_view done, std::ostream& err, const fs::path& dir)
{
    const std::string question_file = shown_name(dir, pollfiles::question_file_name);
    const platform::FileOutcome* questions
        = failed.committed && failed.committed->files.size() == 2 ? &failed.committed->files.front() : nullptr;
    if (questions && questions->put_back)
        platform::report(err, program_name, question_file, "put back: the answers could not be " + std::string(done));
    if (questions && questions->state == platform::FileOutcome::State::undo_pending)
        platform::report(err, program_name, question_file,
            "the answers could not be " + std::string(done) + " and the old question file could not be put back: "
                + questions->failure->reason + "; the next run puts it back");
    return status_of(failed.status, failed.busy);
}

// The question file's part once the answer file's job is done: the commit
// it had with the answer file's, or one of its own where that job changed
// nothing (`change` holds it then). 0 when all is done, 1 when a step after
// a file was in place failed (the jobs are done all the same); nothing
// when the question file could not be put in place. Reasons and notes on
// `err`.
std::optional<int> status_after_answers(platform::Change& change, const UpdateOutcome& answers, std::string_view job,
    std::ostream& err, const fs::path& dir)
{
    const int status = answers.status != 0 ? 1 : 0;
    // The answer job's commit takes every file of the change, so what it
    // still holds is the question file, alone.
    const bool alone = !change.empty();
    if (!alone && !(answers.committed && answers.committed->files.size() == 2))
        return status;
    const platform::FileOutcome committed = alone ? change.commit().files.front() : answers.committed->files.front();
    switch (committed.state) {
    case platform::FileOutcome::State::done:
        break;
    case platform::FileOutcome::State::done_but_a_later_step_failed:
        report_done_but(err, *committed.failure, job);
        report_backup_note(err, dir, committed);
        return 1;
    case platform::FileOutcome::State::not_done:
    case platform::FileOutcome::State::undo_pending:
        platform::report(err, program_name, *committed.failure);
        return std::nullopt;
    }
    report_backup_note(err, dir, committed);
    return status;
}

// The rebuild and the clearing, both or neither: the new question file is
// put in place just before the answer file, and back where the answer
// file could not be replaced; the results come when both are done.
int rebuild_and_clear(RebuildOutcome& rebuilt, platform::Change& change, bool rebuilding, const std::set<int>& asked,
    bool clear_changed, const Job& job, std::vector<FileResult>& results, std::ostream& err, const fs::path& dir)
{
    const bool dry_run = job.dry_run;
    if (rebuilt.status != 0)
        return status_of(rebuilt.status, rebuilt.busy);
    Clearing clearing { .questions = asked, .changed = std::nullopt };
    if (clear_changed && rebuilt.changed && rebuilt.uncomparable) {
        // Nothing is changed: the new file, prepared, is discarded.
        platform::report(err, program_name, shown_name(dir, pollfiles::question_file_name),
            "cannot tell which questions changed: " + *rebuilt.uncomparable
                + "; give the questions to clear with --clear, or --restore-questions first");
        change.discard();
        return 1;
    }
    if (clear_changed) {
        clearing.changed = rebuilt.changed_questions;
        clearing.questions.insert(rebuilt.changed_questions.begin(), rebuilt.changed_questions.end());
    }
    const std::set<int>& questions = clearing.questions;
    UpdateOutcome cleared;
    if (!questions.empty()) {
        std::vector<std::int16_t> indices(questions.size());
        std::transform(questions.begin(), questions.end(), indices.begin(),
            [](int question) { return static_cast<std::int16_t>(question - 1); });
        SilentVoice voice;
        const UpdateRequest request { .question_indices = indices,
            .dry_run = dry_run,
            .patience = job.patience,
            .missing_is_empty = true,
            .with_rebuild = rebuilding };
        cleared = update_answers(request, change, voice, err, dir);
        if (!cleared.answers_in_place())
            return answers_failed(cleared, "cleared", err, dir);
    }
    // A rebuild where neither of the poll's files was: a new board, or a
    // mistyped -C, which the line lets the operator see.
    const bool no_poll_here = rebuilding && rebuilt.changed && !cleared.exists && pollfiles::holds_no_poll(dir);
    const std::optional<int> status = status_after_answers(change, cleared, "rebuild", err, dir);
    if (!status)
        return 1;
    if (rebuilding) {
        results.push_back(rebuilt_result(rebuilt, dry_run, dir));
        if (no_poll_here)
            results.back().line += " (no question or answer file was here)";
    }
    if (!questions.empty())
        results.push_back(cleared_result(clearing, cleared, dry_run, dir));
    else if (clear_changed)
        results.push_back(nothing_changed_result(dry_run, dir));
    return *status;
}

// The backups put back, both or neither: the question file just before the
// answer file, and back where the answer file could not be restored.
int restore(bool answers, bool questions, const Job& job, std::vector<FileResult>& results, std::ostream& err,
    const fs::path& dir)
{
    const bool dry_run = job.dry_run;
    platform::Change change;
    PreparedRestore prepared
        = questions ? prepare_question_restore(dry_run, job.patience, change, err, dir) : PreparedRestore {};
    if (prepared.status != 0)
        return status_of(prepared.status, prepared.busy);
    UpdateOutcome restored;
    if (answers) {
        restored = restore_answers(dry_run, job.patience, change, err, dir);
        if (!restored.answers_in_place())
            return answers_failed(restored, "restored", err, dir);
    }
    const std::optional<int> status = status_after_answers(change, restored, "restore", err, dir);
    if (!status)
        return 1;
    if (questions)
        results.push_back(restored_result(pollfiles::question_file_name, pollfiles::question_backup_name, dry_run, dir));
    if (answers)
        results.push_back(restored_result(pollfiles::answer_file_name, pollfiles::answer_backup_name, dry_run, dir));
    return *status;
}

} // namespace

int run_maintenance_script(const platform::Arguments& arguments, std::ostream& out, std::ostream& err,
    const fs::path& dir)
{
    if (std::optional<std::string> problem = usage_problem(arguments))
        return platform::usage_error(err, program_name, *problem);
    std::set<int> questions;
    for (const std::string& list : arguments.values("clear")) {
        auto parsed = parse_question_list(list);
        if (!parsed)
            return platform::usage_error(err, program_name, "--clear " + platform::quoted_argument(list) + ": " + parsed.reason());
        questions.merge(parsed.value());
    }
    auto waited = platform::wait_given(arguments);
    if (!waited)
        return platform::usage_error(err, program_name, waited.reason());
    const Job job { .dry_run = arguments.has("dry-run"),
        .quiet = arguments.has("quiet"),
        .patience = std::chrono::milliseconds(waited.value()) };
    const bool json = arguments.has("json");
    // With --json, what goes to standard error is also said in the object.
    platform::KeptErrors kept(err.rdbuf());
    std::ostream errors(&kept);
    std::ostream& job_err = json ? errors : err;
    std::vector<FileResult> results;
    // The files the job replaces, committed once.
    platform::Change change;
    int status = 0;
    // The archive comes first, and keeps its locks for the jobs after it:
    // where it cannot be made, nothing else is done.
    if (arguments.has("archive")) {
        const ArchiveOutcome archived = archive_poll({ .archive_dir = platform::path_of(arguments.value("archive-dir").value_or(
                                                           std::string(default_archive_dir))),
                                                         .name = arguments.value("archive-name"),
                                                         .dry_run = job.dry_run,
                                                         .patience = job.patience },
            change, job_err, dir);
        status = status_of(archived.status, archived.busy);
        if (status == 0)
            results.push_back(archived.result);
    }
    if (status != 0) {
        // Nothing more is done.
    } else if (arguments.has("restore") || arguments.has("restore-questions")) {
        status = restore(arguments.has("restore"), arguments.has("restore-questions"), job, results, job_err, dir);
    } else if (arguments.has("edit")) {
        EditOutcome edit = edit_question_file({ .strict = arguments.has("strict"),
                                                  .patience = job.patience,
                                                  .quiet = job.quiet,
                                                  .utf8_board = utf8_board_of(arguments) },
            change, out, job_err, dir);
        if (edit.ended_by != 0) {
            // Stopped by a hang-up or SIGTERM: the edit is kept, the lock is
            // let go; the run ends as the signal would have ended it.
            job_err << std::flush;
            edit.folder.reset();
            platform::end_as_signalled(edit.ended_by);
        }
        const bool installing = !change.empty();
        status = rebuild_and_clear(edit.rebuilt, change, edit.rebuilt.status == 0, questions,
            arguments.has("clear-changed"), job, results, job_err, dir);
        if (status == 0)
            remove_kept_edit(edit, dir);
        else if (installing)
            keep_edit(edit, job_err, dir);
    } else {
        const std::optional<std::string> source = arguments.value("source");
        RebuildOutcome rebuilt = source ? prepare_rebuild({ .source_name = *source,
                                                              .dry_run = job.dry_run,
                                                              .patience = job.patience,
                                                              .from_utf8_to = utf8_board_of(arguments) },
                                              change, job_err, dir)
                                        : RebuildOutcome {};
        status = rebuild_and_clear(rebuilt, change, source.has_value(), questions, arguments.has("clear-changed"), job,
            results, job_err, dir);
    }
    // What was never committed goes, and its locks with it, before the
    // results are told.
    change.discard();
    job_err << std::flush;
    if (json)
        print_results(out, results, status == 0, job.dry_run, true, kept.lines());
    else if ((status == 0 || !results.empty()) && !job.quiet)
        print_results(out, results, status == 0, job.dry_run, false, {});
    return status;
}

} // namespace pollmaint
