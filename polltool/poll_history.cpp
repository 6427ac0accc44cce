/*
 * Reads every archived poll and then the live board into memory, and writes their answers as text,
 * CSV or JSON. report_history drives it: archive_folders gives the names in order, read_poll turns
 * each folder into a Poll, and one writer per form puts them out. A poll that cannot be read costs
 * a note and exit status 1, and the others are still reported. The text form goes question by
 * question through versions_of, whose versions point into the vector of polls, so that vector must
 * be complete before they are made. The CSV and JSON forms go poll by poll and wrap what write_csv
 * and write_json give for one.
 */
#include "poll_history.h"

#include "answer_report.h"
#include "poll_view.h"
#include "program.h"
#include "report_forms.h"

#include "pollfiles/board_names.h"
#include "pollfiles/source_against.h"

#include "platform/console.h"
#include "platform/dos_names.h"
#include "platform/json.h"
#include "platform/text_columns.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace polltool {

namespace fs = std::filesystem;

namespace {

// An archive's source, which pollmaint --archive keeps beside the files.
constexpr std::string_view archived_source_name = "pollques.txt";

// One poll of the history: an archive or the live board, read.
struct Poll {
    // The archive folder's name, or "board" for the live one.
    std::string name;
    // The stored bytes, kept beside the decoded views because versions_of compares polls by them.
    std::vector<std::uint8_t> question_bytes;
    Counts counts;
    // Only questions the poll defines or has answers for, so a number can be absent: look one up
    // with question_in, not by index.
    std::vector<QuestionView> shown;
    std::string answers_name;
    std::string questions_name;
};

// Where a folder sorts: dated archives (YYYYMMDD, YYYYMMDD.N) by date and
// number, then the others by name.
struct Order {
    bool dated = false;
    std::string date;
    // A date without a suffix counts as number 1, so 20240105 comes before 20240105.2.
    int number = 1;
    std::string name;
    bool operator<(const Order& other) const
    {
        // Where just one of the two is dated, that one comes first. Past this line both are dated
        // or neither is, so testing one side is enough below.
        if (dated != other.dated)
            return dated;
        // Eight digits with the year first sort as text in date order.
        if (dated && date != other.date)
            return date < other.date;
        if (dated && number != other.number)
            return number < other.number;
        // Also settles 20240105 against 20240105.1, which have the same date and number.
        return name < other.name;
    }
};

// Empty text is refused, which is how order_of turns down a name that ends in its dot.
bool all_digits(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "20240105.12" gives that date and number 12; "20240105.", "20240105.1.2" and "spring" are
// undated and sort by name. The digits are not checked against a calendar.
Order order_of(const std::string& name)
{
    const std::string_view spelled(name);
    const std::size_t dot = spelled.find('.');
    const std::string_view date = spelled.substr(0, dot);
    const std::string_view number = dot == std::string_view::npos ? std::string_view() : spelled.substr(dot + 1);
    // At most three digits are taken as a number, so std::stoi below cannot overflow. The number
    // is empty there only when the name has no dot.
    if (date.size() == 8 && all_digits(date) && (dot == std::string_view::npos || (number.size() <= 3 && all_digits(number))))
        return { .dated = true, .date = std::string(date), .number = number.empty() ? 1 : std::stoi(std::string(number)), .name = name };
    return { .dated = false, .date = {}, .number = 1, .name = name };
}

// The archive folders in `archive_dir`, in order; none where it is missing.
std::vector<std::string> archive_folders(const fs::path& archive_dir)
{
    std::vector<std::string> names;
    std::error_code error;
    // With the error_code forms nothing is thrown: a directory that cannot be opened gives no
    // names, and an error on the way ends the loop with the names found so far. Plain files are
    // listed too and left for read_poll to judge.
    for (fs::directory_iterator entry(archive_dir, error), end; !error && entry != end; entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        // A folder being made, or one a dead run left, is no archive yet.
        if (!name.starts_with('.'))
            names.push_back(name);
    }
    // A directory is iterated in no specified order, and versions_of relies on the polls coming
    // oldest first.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) { return order_of(a) < order_of(b); });
    return names;
}

// The poll whose files are in `folder`: its question file, which must be
// there, with an archive's source beside it; its answer file, where there
// is one (none: no answers yet).
platform::Result<Poll> read_poll(const std::string& name, const fs::path& folder, bool archive, platform::Encoding encoding)
{
    const fs::path questions_path = platform::fixed_file(folder, pollfiles::question_file_name).path;
    const fs::path answers_path = platform::fixed_file(folder, pollfiles::answer_file_name).path;
    Poll poll { .name = name, .question_bytes = {}, .counts = {}, .shown = {},
        .answers_name = platform::display_name(answers_path), .questions_name = platform::display_name(questions_path) };
    // Asked of archives only; the live board is read without a source beside it.
    if (archive && !platform::facts_of_name(folder / archived_source_name))
        return platform::Failure { platform::Step::read, folder / archived_source_name, "not there" };
    platform::Result<std::optional<pollfiles::ReadQuestionFile>> questions = read_questions(questions_path, true);
    if (!questions)
        return questions.failure();
    platform::Result<std::vector<std::uint8_t>> bytes = pollfiles::load_question_file(questions_path);
    if (!bytes)
        return bytes.failure();
    poll.question_bytes = std::move(bytes.value());
    // Without an answer file the counts stay zero and the poll is still shown; one that is there
    // but cannot be opened or counted fails the whole poll.
    if (platform::facts_of_name(answers_path)) {
        platform::Result<platform::File> answers = open_answers(answers_path);
        if (!answers)
            return answers.failure();
        platform::Result<Counts> counts = count_answers(answers.value());
        if (!counts)
            return counts.failure();
        poll.counts = counts.value();
    }
    // Has to follow the counting, since recorded answers can add questions that the file does not
    // define.
    poll.shown = questions_to_show(questions.value(), poll.counts, false, encoding);
    return poll;
}

// The pointer leads into the poll's own list, and is null where the poll does not show the
// question.
const QuestionView* question_in(const Poll& poll, int number)
{
    const auto found = std::find_if(poll.shown.begin(), poll.shown.end(),
        [number](const QuestionView& view) { return view.number == number; });
    return found == poll.shown.end() ? nullptr : &*found;
}

// The polls in which one version of a question stands: from the first in
// which it reads so to the last before it differs.
struct Version {
    int number = 0;
    // Pointers into the vector given to versions_of, which must outlive them without growing.
    // Never empty in a finished version, so front() and back() can be used on it.
    std::vector<const Poll*> polls;
    // The poll it differs from, for every version after the first.
    const Poll* after = nullptr;
};

// Every version of every question shown, by number, then in poll order.
std::vector<Version> versions_of(const std::vector<Poll>& polls, const std::optional<int>& only)
{
    std::vector<Version> versions;
    for (int number = 1; number <= static_cast<int>(pollfiles::question_count); ++number) {
        if (only && *only != number)
            continue;
        // The version still open for this number; empty until a poll shows the question.
        std::optional<Version> current;
        for (const Poll& poll : polls) {
            const QuestionView* view = question_in(poll, number);
            // A poll without the question does not end the version: if the first and third polls
            // have the same text and the second lacks it, they share one version.
            if (!view)
                continue;
            // Each poll is compared with the first of the open version only. A text that changes
            // and later changes back therefore gives three versions, not two.
            const bool differs = current
                && pollfiles::changed_questions(poll.question_bytes, current->polls.front()->question_bytes).contains(number);
            if (current && differs) {
                // Taken before the move below, which empties the list it is read from.
                const Poll* before = current->polls.back();
                versions.push_back(std::move(*current));
                current = Version { .number = number, .polls = {}, .after = before };
            }
            if (!current)
                current = Version { .number = number, .polls = {}, .after = nullptr };
            current->polls.push_back(&poll);
        }
        // No later difference closes the last version, so it is added here.
        if (current)
            versions.push_back(std::move(*current));
    }
    return versions;
}

// A poll's line of one question: its name, how many answered of how many
// records, and each value's option and count, fitted to `columns`.
std::vector<std::string> poll_lines(const Poll& poll, const QuestionView& view, std::size_t columns)
{
    const auto q = static_cast<std::size_t>(view.number - 1);
    // Built because values_shown takes a Report; it picks values from 1 to 255 that were counted
    // or have an option line.
    const Report report { .counts = poll.counts, .questions = poll.shown, .answers_name = poll.answers_name,
        .questions_name = poll.questions_name, .columns = columns };
    std::string line = "  " + platform::shown_on_terminal(poll.name) + ": " + std::to_string(poll.counts.answered[q])
        + " of " + std::to_string(poll.counts.records) + " answered";
    std::string values;
    for (std::size_t value : values_shown(report, view)) {
        const auto option = view.options.find(static_cast<int>(value));
        values += (values.empty() ? "" : "; ") + std::to_string(value) + ")"
            + (option == view.options.end() ? std::string() : " " + platform::shown_on_terminal(option->second)) + ": "
            + std::to_string(poll.counts.by_value[q][value]);
    }
    if (!values.empty())
        line += ": " + values;
    if (view.stale)
        line += " (its question file does not define it)";
    return platform::wrapped(line, columns, 4);
}

void write_history_text(const std::vector<Poll>& polls, const std::vector<Version>& versions, std::ostream& out)
{
    const std::size_t columns = platform::output_columns(std::getenv("COLUMNS"));
    for (const Version& version : versions) {
        const Poll& latest = *version.polls.back();
        // Cannot be null, since versions_of adds a poll only where it shows the question. The
        // heading takes its label and title from the version's latest poll.
        const QuestionView& view = *question_in(latest, version.number);
        std::string head = "#" + std::to_string(version.number) + " " + platform::shown_on_terminal(view.label)
            + (view.title.empty() ? "" : ": " + platform::shown_on_terminal(view.title));
        for (const std::string& line : platform::wrapped(head, columns, 2))
            out << line << platform::line_end;
        if (version.after) {
            const std::string note = "  (from " + platform::shown_on_terminal(version.polls.front()->name)
                + " on: its label, title or text differs from " + platform::shown_on_terminal(version.after->name) + ")";
            for (const std::string& line : platform::wrapped(note, columns, 3))
                out << line << platform::line_end;
        }
        for (const Poll* poll : version.polls) {
            for (const std::string& line : poll_lines(*poll, *question_in(*poll, version.number), columns))
                out << line << platform::line_end;
        }
    }
    // Said only when no poll was read at all; polls that lack the question asked for give no
    // output.
    if (polls.empty())
        out << "no poll to report" << platform::line_end;
}

// A poll's report with only the questions asked for.
Report report_of(const Poll& poll, std::vector<QuestionView>& kept, const std::optional<int>& only)
{
    // The caller owns the vector that receives the questions. Each call clears it, so one report
    // must be written before the next is made with the same vector.
    kept.clear();
    std::copy_if(poll.shown.begin(), poll.shown.end(), std::back_inserter(kept),
        [&only](const QuestionView& view) { return !only || view.number == *only; });
    // The width is a filler: write_csv and write_json do not read it.
    return { .counts = poll.counts, .questions = kept, .answers_name = poll.answers_name,
        .questions_name = poll.questions_name, .columns = 80 };
}

void write_history_csv(const std::vector<Poll>& polls, const std::optional<int>& only, std::ostream& out)
{
    bool header = true;
    std::vector<QuestionView> kept;
    for (const Poll& poll : polls) {
        std::ostringstream rows;
        // The rows are written to a buffer first and then split at line breaks, to put the poll's
        // name before each. This needs every row to be a single line, so csv_field must write out
        // line breaks within a cell.
        write_csv(report_of(poll, kept, only), rows);
        std::istringstream lines(rows.str());
        std::string line;
        // Takes the column line off each poll's rows; only the first poll's is passed on. A
        // carriage return before the line break would stay in the line, so adding '\n' restores
        // the line end.
        std::getline(lines, line);
        if (header)
            out << "poll," << line << '\n';
        header = false;
        const std::string name = csv_field(poll.name);
        while (std::getline(lines, line))
            out << name << ',' << line << '\n';
    }
    // Still set only when there were no polls. This text must match the column line of write_csv
    // with "poll," in front.
    if (header)
        out << "poll,question,label,title,records,answered,answer,option,count,note" << platform::line_end;
}

void write_history_json(const std::vector<Poll>& polls, const std::optional<int>& only, bool ok,
    const std::vector<std::string>& messages, std::ostream& out)
{
    out << "{\"ok\": " << (ok ? "true" : "false") << ", \"messages\": " << platform::json_strings(messages)
        << ", \"polls\": [";
    std::vector<QuestionView> kept;
    for (std::size_t i = 0; i < polls.size(); ++i) {
        std::ostringstream report;
        write_json(report_of(polls[i], kept, only), report);
        std::string object = report.str();
        // write_json ends its object with a line end, which is taken off so that the object can
        // stand inside the array.
        while (!object.empty() && (object.back() == '\n' || object.back() == '\r'))
            object.pop_back();
        out << (i == 0 ? "" : ", ") << "{\"name\": " << platform::json_string(polls[i].name) << ", \"report\": " << object
            << "}";
    }
    out << "]}" << platform::line_end;
}

} // namespace

int report_history(const HistoryRequest& request, std::ostream& out, std::ostream& err)
{
    platform::KeptErrors kept(err.rdbuf());
    std::ostream errors(&kept);
    // In the JSON form the notes pass through the keeping buffer, whose lines become the
    // "messages" of the result.
    std::ostream& notes = request.form == HistoryForm::json ? errors : err;
    int status = 0;
    std::vector<Poll> polls;
    for (const std::string& name : archive_folders(request.archive_dir)) {
        const fs::path folder = request.archive_dir / name;
        platform::Result<Poll> poll = read_poll(name, folder, true, request.encoding);
        if (!poll) {
            const platform::Failure& failure = poll.failure();
            platform::report(notes, program_name, platform::display_name(folder),
                "left out: not a complete archive: " + platform::display_name(failure.file) + ": " + failure.reason);
            status = 1;
            continue;
        }
        polls.push_back(std::move(poll.value()));
    }
    const fs::path board_questions = platform::fixed_file(request.dir, pollfiles::question_file_name).path;
    // A board directory without a question file is no failure: the board is passed over and the
    // status stays as it is.
    if (platform::facts_of_name(board_questions)) {
        platform::Result<Poll> board = read_poll("board", request.dir, false, request.encoding);
        if (board) {
            polls.push_back(std::move(board.value()));
        } else {
            platform::report(notes, program_name, board.failure());
            status = 1;
        }
    }
    notes << std::flush;
    // From here on the polls must not change, as the versions point at them; the status is final
    // too, and JSON's "ok" is taken from it.
    switch (request.form) {
    case HistoryForm::text:
        write_history_text(polls, versions_of(polls, request.question), out);
        break;
    case HistoryForm::csv:
        write_history_csv(polls, request.question, out);
        break;
    case HistoryForm::json:
        write_history_json(polls, request.question, status == 0, kept.lines(), out);
        break;
    }
    out << std::flush;
    return status;
}

} // namespace polltool
