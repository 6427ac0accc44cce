/*
 * Copies a board's question file and, where there is one, its answer file into a new folder,
 * together with a source text recovered from the question file. archive_poll drives the rest: it
 * settles the candidate names, takes both locks, reads the board into a BoardPoll, fills a
 * privately named folder and gives that folder its final name last. The BoardPoll carries the
 * question bytes, their mode and the counts from the reading step to the copies and the result
 * line. A dry run checks the locks without taking them and stops before the source is recovered or
 * a folder made. Failures after the names are settled go through one helper that reports them and
 * passes on whether a lock was busy.
 */
#include "poll_archive.h"

#include "answer_copy.h"
#include "program.h"

#include "pollfiles/board_names.h"
#include "pollfiles/question_file.h"
#include "pollfiles/response_file.h"
#include "pollfiles/source_recovery.h"

#include "platform/console.h"
#include "platform/dos_names.h"
#include "platform/file.h"
#include "platform/new_folder.h"
#include "platform/quoting.h"

#include <algorithm>
#include <array>
#include <ctime>
#include <vector>

namespace pollmaint {

namespace fs = std::filesystem;

namespace {

// The private name under which an archive's folder is made; the next run
// removes one that a dead run left.
constexpr std::string_view private_folder_name = ".~archive.new";

// What the archive keeps of the board, read under the locks.
struct BoardPoll {
    std::vector<std::uint8_t> questions;
    platform::FileMode questions_mode;
    std::size_t questions_defined = 0;
    bool has_answers = false;
    // First worked out from the file's size, then replaced by the count that the copy itself
    // reports.
    std::uint64_t records = 0;
};

// The span points into the string's own storage, so the string must outlive it and stay
// unmodified.
std::span<const std::uint8_t> bytes_of(const std::string& text)
{
    return { reinterpret_cast<const std::uint8_t*>(text.data()), text.size() };
}

// Gathers what the result line needs and the question bytes to be kept. The answer file is only
// measured here; its contents are read later, by keep_answers.
platform::Result<BoardPoll> read_board(const fs::path& questions_path, const fs::path& answers_path)
{
    BoardPoll poll;
    platform::Result<platform::File> file = platform::File::open_board_file(questions_path);
    if (!file)
        return file.failure();
    poll.questions_mode = file.value().mode();
    platform::Result<std::vector<std::uint8_t>> bytes = pollfiles::load_question_file(questions_path);
    if (!bytes)
        return bytes.failure();
    // Parsing proves the format and gives the table to count from; what is archived is the bytes
    // as loaded, not anything rebuilt from the parse.
    auto parsed = pollfiles::parse_question_file(bytes.value());
    if (!parsed)
        return platform::Failure { platform::Step::read, questions_path, "not a question file: " + parsed.reason() };
    // Counts the entries in use, not the size of the table, which also has entries for undefined
    // questions.
    poll.questions_defined = static_cast<std::size_t>(std::count_if(parsed.value().question_table.begin(),
        parsed.value().question_table.end(), [](const pollfiles::QuestionEntry& entry) { return pollfiles::is_defined(entry); }));
    // Moved out only after the parse and the count are done with the bytes.
    poll.questions = std::move(bytes.value());
    // A board without an answer file is no error: has_answers stays false and records stays 0.
    if (platform::facts_of_name(answers_path)) {
        platform::Result<platform::File> answers = platform::File::open_board_file(answers_path);
        if (!answers)
            return answers.failure();
        platform::Result<platform::FileIdentity> identity = answers.value().identity();
        if (!identity)
            return identity.failure();
        poll.has_answers = true;
        // Whole records only, by integer division: a size of three records and a few bytes more
        // gives 3.
        poll.records = identity.value().size / pollfiles::answer_record_size;
    }
    return poll;
}

// Writes `bytes` as the folder's file `name`, with `mode`'s owner, group
// and bits, complete and synced.
platform::Status keep_bytes(const fs::path& folder, std::string_view name, std::span<const std::uint8_t> bytes,
    const platform::FileMode& mode)
{
    platform::Result<platform::Replacement> file = platform::Replacement::begin_own_file(folder / name);
    if (!file)
        return file.failure();
    if (platform::Status written = file.value().file().write(bytes); !written)
        return written;
    file.value().take_mode_of(mode);
    return file.value().commit().status();
}

// Copies pollresp.dat, holes and all, into the folder, again while it
// changes under the copy: the records copied.
platform::Result<std::uint64_t> keep_answers(const fs::path& folder, const fs::path& answers_path, std::ostream& err)
{
    platform::Result<platform::Replacement> file = platform::Replacement::begin_own_file(folder / pollfiles::answer_file_name);
    if (!file)
        return file.failure();
    platform::Result<platform::File> data = platform::File::open_board_file(answers_path);
    if (!data)
        return data.failure();
    // The callback decides after a copy whether it stands: the file now found under the name must
    // have the identity recorded for the copy. A lookup that fails counts as changed, so an
    // unconfirmed copy is not accepted.
    platform::Result<Copied> copied = copy_until_unchanged(data.value(), answers_path, file.value().file(), {},
        Tail::kept, err, [&answers_path](const Copied& taken) -> AfterCopy {
            platform::Result<platform::FileIdentity> now = platform::identity_of(answers_path);
            return { .seen = now && now.value() == taken.identity ? AfterCopy::Seen::unchanged : AfterCopy::Seen::changed };
        });
    if (!copied)
        return copied.failure();
    file.value().take_mode_of(data.value().mode());
    (void)data.value().close();
    if (platform::Status kept = file.value().commit().status(); !kept)
        return kept.failure();
    return copied.value().records;
}

// The first name of `names` that nothing in `dir` holds.
std::optional<std::string> first_free(const fs::path& dir, const std::vector<std::string>& names)
{
    // The order of the list is the order of preference, so the plain date wins over its numbered
    // followers.
    const auto free = std::find_if(names.begin(), names.end(),
        [&dir](const std::string& name) { return !platform::facts_of_name(dir / name); });
    return free == names.end() ? std::nullopt : std::optional<std::string>(*free);
}

// Builds the line and the facts for both a real and a dry run. One question and 12 records in a
// dry run read "pollques.dat (1 question) and pollresp.dat (12 records) would be kept", after the
// folder's name.
FileResult archived_result(const fs::path& folder, const BoardPoll& poll, bool dry_run)
{
    FileResult result { platform::printable(platform::display_name(folder)), "archive", true, {}, {} };
    const std::string questions = std::string(pollfiles::question_file_name) + " ("
        + std::to_string(poll.questions_defined) + (poll.questions_defined == 1 ? " question)" : " questions)");
    const std::string kept = dry_run ? " would be kept" : " kept";
    if (poll.has_answers)
        result.line = result.file + ": " + questions + " and " + std::string(pollfiles::answer_file_name) + " ("
            + std::to_string(poll.records) + (poll.records == 1 ? " record)" : " records)") + kept;
    else
        result.line = result.file + ": " + questions + kept + "; there is no " + std::string(pollfiles::answer_file_name)
            + " yet";
    // The separate "answers" fact tells an absent answer file from an empty one, since both have 0
    // records.
    result.facts = { { "questions", std::to_string(poll.questions_defined) },
        { "records", std::to_string(poll.records) }, { "answers", poll.has_answers ? "true" : "false" } };
    return result;
}

ArchiveOutcome failed(std::ostream& err, const platform::Failure& failure)
{
    platform::report(err, program_name, failure);
    return { .status = 1, .busy = failure.busy };
}

} // namespace

// Returns the rule that was broken, worded as a statement about a valid name, so that a caller can
// append it to a message.
std::optional<std::string> archive_name_problem(std::string_view name)
{
    // Must come first: front() below needs a name that is not empty.
    if (name.empty() || name.size() > 64)
        return "it is 1 to 64 characters long";
    // This also rules out "." and "..", and the private folder name, which begins with a dot.
    if (name.front() == '.')
        return "it does not begin with a dot";
    // Explicit ASCII ranges do not depend on the locale, and with path separators excluded the
    // name stays a single folder directly in the archive directory.
    if (!std::all_of(name.begin(), name.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_'
                || c == '-';
        }))
        return "it holds letters, digits, '.', '_' and '-' only";
    return std::nullopt;
}

// Gives 999 names, the bare date and the suffixes 2 to 999, or an empty list when the local time
// cannot be had.
std::vector<std::string> dated_names()
{
    const std::time_t now = std::time(nullptr);
    const std::tm* local = std::localtime(&now);
    std::array<char, 16> date {};
    if (local == nullptr || std::strftime(date.data(), date.size(), "%Y%m%d", local) == 0)
        return {};
    std::vector<std::string> names { date.data() };
    for (int later = 2; later <= 999; ++later)
        names.push_back(std::string(date.data()) + "." + std::to_string(later));
    return names;
}

ArchiveOutcome archive_poll(const ArchiveRequest& request, platform::Change& change, std::ostream& err,
    const fs::path& dir)
{
    const platform::ReplacementNames questions = pollfiles::question_file_names(dir);
    const platform::ReplacementNames answers = pollfiles::answer_file_names(dir);
    const fs::path archive_dir = dir / request.archive_dir;
    // A requested name is the sole candidate, so if it is taken the run fails instead of adding a
    // suffix.
    const std::vector<std::string> names = request.name ? std::vector<std::string> { *request.name } : dated_names();
    if (names.empty())
        return failed(err, platform::Failure { platform::Step::create, archive_dir,
                               "the local date is not known; give the folder's name with --archive-name" });
    if (request.dry_run) {
        for (const platform::ReplacementNames* file : { &questions, &answers }) {
            if (platform::Status free = platform::Lock::check(*file, request.patience).lock; !free)
                return failed(err, free.failure());
        }
        if (platform::Status folder = platform::check_new_folder(archive_dir, private_folder_name); !folder)
            return failed(err, folder.failure());
    }
    // The question file's lock first, as every run takes the pair's.
    std::optional<platform::Lock> question_lock;
    // Both locks are declared outside the branch so that they last through the copies below.
    std::optional<platform::Lock> answer_lock;
    if (!request.dry_run) {
        platform::Result<platform::Lock> first = platform::Lock::take(questions, request.patience);
        if (!first)
            return failed(err, first.failure());
        question_lock.emplace(std::move(first.value()));
        platform::Result<platform::Lock> second = platform::Lock::take(answers, request.patience);
        if (!second)
            return failed(err, second.failure());
        answer_lock.emplace(std::move(second.value()));
    }
    // Read after the locks are taken, so the counts and bytes belong to the state being archived;
    // a dry run reads without holding them.
    platform::Result<BoardPoll> poll = read_board(questions.target, answers.target);
    if (!poll)
        return failed(err, poll.failure());
    const std::optional<std::string> name = first_free(archive_dir, names);
    if (!name)
        return failed(err, platform::Failure { platform::Step::create, archive_dir / names.front(),
                               request.name ? "it exists already; nothing was written into it"
                                            : "every name of today's archives is taken" });
    if (request.dry_run)
        return { .status = 0, .busy = false, .result = archived_result(archive_dir / *name, poll.value(), true) };

    // Works from the bytes in memory and comes before the folder is made, so a failure here leaves
    // nothing to clean up.
    platform::Parsed<pollfiles::RecoveredSource> source = pollfiles::recover_source(poll.value().questions);
    if (!source)
        return failed(err, platform::Failure { platform::Step::read, questions.target, "not a question file: " + source.reason() });
    // The answer file is listed only if it will be written, matching the copies below.
    std::vector<std::string> files { std::string(pollfiles::question_file_name), std::string(archived_source_name) };
    if (poll.value().has_answers)
        files.emplace_back(pollfiles::answer_file_name);
    platform::Result<platform::NewFolder> folder = platform::NewFolder::make(archive_dir, private_folder_name, files);
    if (!folder)
        return failed(err, folder.failure());
    // A reference into the folder object, used for the copies before commit gives the folder its
    // final name.
    const fs::path& made = folder.value().path();
    platform::Status kept = keep_bytes(made, pollfiles::question_file_name, poll.value().questions, poll.value().questions_mode);
    // Each copy runs only if the one before succeeded, so kept holds the first failure.
    if (kept)
        kept = keep_bytes(made, archived_source_name, bytes_of(source.value().text), poll.value().questions_mode);
    if (kept && poll.value().has_answers) {
        platform::Result<std::uint64_t> records = keep_answers(made, answers.target, err);
        if (records)
            poll.value().records = records.value();
        else
            kept = records.failure();
    }
    if (!kept)
        return failed(err, kept.failure());
    // Takes the whole list again, not just the name found free above; the result therefore reports
    // the name commit returns.
    platform::Result<fs::path> named = folder.value().commit(names);
    if (!named)
        return failed(err, named.failure());
    // Reached only by a successful real run, so both optionals are filled; a failed archive hands
    // no lock to the change.
    change.hold(std::move(*question_lock));
    change.hold(std::move(*answer_lock));
    return { .status = 0, .busy = false, .result = archived_result(named.value(), poll.value(), false) };
}

} // namespace pollmaint
