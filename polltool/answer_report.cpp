/*
 * Counts how often each answer value occurs for each question of an answer file and hands the
 * totals to the report form the request names. report_answers drives the work: it reads the
 * question file first, then opens the answer file, counts it, and joins both into one Report. The
 * helpers return failures as platform::Result values and print nothing; report_answers alone turns
 * them into a message on `err` and status 2. The form writes to `out` only after both steps have
 * succeeded, so a failed run leaves `out` untouched.
 */
#include "answer_report.h"

#include "poll_view.h"
#include "report_forms.h"

#include <cstdlib>
#include "program.h"

#include "pollfiles/question_file.h"
#include "pollfiles/response_file.h"

#include "pollfiles/board_names.h"

#include "platform/console.h"
#include "platform/dos_names.h"
#include "platform/file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <array>
#include <memory>
#include <string>
#include <vector>

namespace polltool {

namespace fs = std::filesystem;

namespace {

using pollfiles::answer_record_size;
using pollfiles::question_count;
using pollfiles::record_head_size;


// Counters for one chunk, four sets of them: consecutive records count into
// different sets, so that a value that repeats from record to record does
// not make each count wait for the one before it. A chunk holds fewer
// records than 16 bits count, which keeps all four sets in the fastest
// cache.
struct ChunkCounters {
    // Tied to the four names bound in count_chunk and its four increments per step; another number
    // needs both changed.
    static constexpr std::size_t sets = 4;
    // Indexed by set, then question, then answer value. An answer is one byte, so 256 slots take
    // any value without a range check.
    std::array<std::array<std::array<std::uint16_t, 256>, question_count>, sets> by_value {};
};
// 65535 is the largest count a 16-bit slot holds; one more would wrap to 0 unnoticed. The limit
// covers the worst case, where every record of a chunk has the same answer and lands in one slot.
static_assert(pollfiles::RecordChunks::most_records < 65536);

// Adds the answers of `whole` records (at most a chunk's) to `counts`.
void count_chunk(const std::uint8_t* records, std::size_t whole, Counts& counts, ChunkCounters& counters)
{
    // The caller passes the same counters for every chunk, so what the chunk before left in them
    // must go, or it would be added to `counts` a second time.
    for (auto& set : counters.by_value)
        for (auto& question : set)
            question.fill(0);
    auto& [first, second, third, fourth] = counters.by_value;
    std::size_t r = 0;
    // Takes four records a step and stops while fewer than four are left. With 10 records it
    // handles 0 to 3 and 4 to 7, and the loop below takes 8 and 9.
    for (; r + ChunkCounters::sets <= whole; r += ChunkCounters::sets) {
        // Points past the head of record r, at its first answer; the answers of the next three
        // records lie at whole multiples of the record size from there.
        const std::uint8_t* answers = records + r * answer_record_size + record_head_size;
        for (std::size_t q = 0; q < question_count; ++q) {
            ++first[q][answers[q]];
            ++second[q][answers[q + answer_record_size]];
            ++third[q][answers[q + 2 * answer_record_size]];
            ++fourth[q][answers[q + 3 * answer_record_size]];
        }
    }
    // The up to three records left over all go into the first set. Which set a record counts in
    // does not matter, since the sets are summed below.
    for (; r < whole; ++r) {
        const std::uint8_t* answers = records + r * answer_record_size + record_head_size;
        for (std::size_t q = 0; q < question_count; ++q)
            ++first[q][answers[q]];
    }
    // Adds to the totals and does not replace them, so that `counts` grows from chunk to chunk.
    for (const auto& set : counters.by_value) {
        for (std::size_t q = 0; q < question_count; ++q) {
            for (std::size_t value = 0; value < 256; ++value)
                counts.by_value[q][value] += set[q][value];
        }
    }
}

} // namespace

// Walks the file chunk by chunk until one is marked last; that chunk is still counted before the
// totals are taken. A failure in any chunk drops the counts made so far.
platform::Result<Counts> count_answers(platform::File& file)
{
    platform::Result<platform::FileIdentity> identity = file.identity();
    if (!identity)
        return identity.failure();
    Counts counts;
    // One set of counters on the heap serves the whole file; count_chunk clears it at each use.
    auto counters = std::make_unique<ChunkCounters>();
    pollfiles::RecordChunks chunks(file, identity.value().size);
    for (;;) {
        platform::Result<pollfiles::RecordChunks::Chunk> chunk = chunks.next();
        if (!chunk)
            return chunk.failure();
        // The records of a hole have no answers.
        for (std::size_t q = 0; q < question_count; ++q)
            counts.by_value[q][0] += chunk.value().hole_records;
        // The division rounds down, so bytes after the last whole record are not counted as
        // answers.
        count_chunk(chunk.value().records.data(), chunk.value().records.size() / answer_record_size, counts, *counters);
        if (chunk.value().last) {
            // Taken from `chunks` only once the last chunk has been handed out.
            counts.records = chunks.records();
            counts.trailing_bytes = chunks.trailing_bytes();
            // Value 0 means no answer, so the rest have answered: of 100 records with 30 zeros, 70
            // did. Records in holes were added to the zeros above, so the record total has to
            // include them too.
            for (std::size_t q = 0; q < question_count; ++q)
                counts.answered[q] = counts.records - counts.by_value[q][0];
            return counts;
        }
    }
}

// Folds only the letters A to Z of the path's last part, whatever the locale, and leaves `name` as
// it is. So `name` must be given in lower case: POLLRESP.DAT matches pollresp.dat, but nothing
// with a capital in `name` could match.
bool named_as(const fs::path& path, std::string_view name)
{
    std::string base = path.filename().string();
    std::transform(base.begin(), base.end(), base.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; });
    return base == name;
}

// The answer file, refused when it looks like a question file: named so,
// or of a size no answer file has while its table reads as a question's.
platform::Result<platform::File> open_answers(const fs::path& path)
{
    // Standard input has no name to judge by, and returns here before the size and table are
    // looked at as well.
    if (path == "-")
        return platform::File::standard_input();
    const std::string looks = "it looks like a question file, not an answer file";
    // Judged by name alone before opening, so this answer comes even where the file does not
    // exist.
    if (named_as(path, pollfiles::question_file_name))
        return platform::Failure { platform::Step::read, path, looks };
    platform::Result<platform::File> opened = platform::File::open_board_file(path);
    if (!opened)
        return opened;
    platform::Result<platform::FileIdentity> identity = opened.value().identity();
    // A failed identity is not reported here: the file is returned, and count_answers asks for the
    // identity again and passes on that failure.
    if (identity && pollfiles::looks_like_question_file(path, identity.value().size))
        return platform::Failure { platform::Step::read, path, looks };
    return opened;
}

// The poll's question file, where there is one; a failure when one named
// or found cannot be read or is none.
platform::Result<std::optional<pollfiles::ReadQuestionFile>> read_questions(const fs::path& path, bool named)
{
    std::error_code ignored;
    // symlink_status does not follow a link, so a link whose target is gone counts as present and
    // goes on to be read, instead of passing for a missing file. A file that was named skips this
    // test, so its absence shows up as a read failure.
    if (!named && !fs::exists(fs::symlink_status(path, ignored)))
        return std::optional<pollfiles::ReadQuestionFile>();
    if (named_as(path, pollfiles::answer_file_name))
        return platform::Failure { platform::Step::read, path, "it looks like an answer file, not a question file" };
    // Two layers of result: the outer one fails when the file cannot be read, the inner one when
    // its bytes were read but are not a question file.
    auto read = pollfiles::read_question_file(path);
    if (!read)
        return read.failure();
    if (!read.value())
        return platform::Failure { platform::Step::read, path,
            "not a question file (" + read.value().reason() + "); it looks like an answer file" };
    return std::optional<pollfiles::ReadQuestionFile>(std::move(read.value().value().file));
}

int report_answers(const ReportRequest& request, std::ostream& out, std::ostream& err)
{
    const bool from_input = request.answers == "-";
    // For a bare file name parent_path() is empty; for standard input there is no path to take a
    // directory from, so the request's own is used.
    const fs::path beside = from_input ? request.dir : request.answers.parent_path();
    const fs::path questions_path
        = request.questions ? *request.questions : platform::fixed_file(beside, pollfiles::question_file_name).path;
    platform::Result<std::optional<pollfiles::ReadQuestionFile>> questions
        = read_questions(questions_path, request.questions.has_value());
    if (!questions) {
        platform::report(err, program_name, questions.failure());
        return 2;
    }
    // Not an error: the report goes on without titles and options, and the status can still be 0.
    if (!questions.value())
        platform::report(err, program_name, platform::display_name(questions_path),
            "no question file here: the report shows numbers only");
    platform::Result<platform::File> answers = open_answers(request.answers);
    if (!answers) {
        platform::Failure missing = answers.failure();
        // The hint on where to run the program is added only when the file is missing. The reason
        // is compared as text, so it must be worded as strerror words it; a refused permission,
        // for example, gets no hint.
        if (!from_input && missing.step == platform::Step::open && missing.reason == std::strerror(ENOENT))
            missing.reason += pollfiles::where_to_run(beside, program_name);
        platform::report(err, program_name, missing);
        return 2;
    }
    platform::Result<Counts> counts = count_answers(answers.value());
    if (!counts) {
        platform::report(err, program_name, counts.failure());
        return 2;
    }
    const std::string answers_name = from_input ? "standard input" : platform::display_name(request.answers);
    // Given on `err` only for forms that do not state the trailing bytes themselves, so that they
    // are not told twice.
    if (counts.value().trailing_bytes != 0 && !request.form->names_trailing_bytes)
        platform::report(err, program_name, answers_name,
            "warning: a trailing partial record of " + std::to_string(counts.value().trailing_bytes)
                + " bytes is not counted");
    const std::vector<QuestionView> shown
        = questions_to_show(questions.value(), counts.value(), request.all, request.encoding);
    const Report report { .counts = counts.value(),
        .questions = shown,
        .answers_name = answers_name,
        .questions_name
        = questions.value() ? std::optional<std::string>(platform::display_name(questions_path)) : std::nullopt,
        .columns = platform::output_columns(std::getenv("COLUMNS")) };
    request.form->write(report, out);
    out << std::flush;
    return 0;
}

} // namespace polltool
