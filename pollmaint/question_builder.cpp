#include "question_builder.h"

#include "program.h"

#include "pollfiles/board_names.h"
#include "pollfiles/source_against.h"
#include "pollfiles/utf8_source.h"
#include "pollfiles/question_compiler.h"

#include "platform/console.h"
#include "platform/quoting.h"
#include "platform/text_encoding.h"
#include "platform/dos_names.h"
#include "platform/replacement.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace pollmaint {

namespace fs = std::filesystem;

namespace {

using pollfiles::CompileOutcome;
using pollfiles::CompileResult;

using pollfiles::question_file_name;

// What a new question file changes against the one at `target`, read
// once: whether that holds the same bytes already, and if not the
// questions that differ (every question the new file defines where there
// is no file, or none that can be read).
struct AgainstCurrent {
    bool same = false;
    std::set<int> changed_questions;
    // Why a current file that exists could not be compared.
    std::optional<std::string> uncomparable = std::nullopt;
};

AgainstCurrent against_current(const fs::path& target, std::span<const std::uint8_t> bytes, bool utf8_board)
{
    std::error_code missing;
    std::vector<std::uint8_t> current;
    std::optional<std::string> uncomparable;
    if (fs::exists(fs::symlink_status(target, missing))) {
        platform::Result<std::vector<std::uint8_t>> loaded = pollfiles::load_question_file(target);
        if (loaded)
            current = std::move(loaded.value());
        uncomparable = loaded ? pollfiles::why_not_comparable(current) : loaded.failure().reason;
    }
    if (std::equal(bytes.begin(), bytes.end(), current.begin(), current.end()))
        return { .same = true, .changed_questions = {} };
    return { .same = false,
        .changed_questions = pollfiles::changed_questions(bytes, current, utf8_board),
        .uncomparable = std::move(uncomparable) };
}

// The new question file written under the lock and added to `change`,
// not yet in its place: nothing when the current one holds the same bytes
// already. The failure says whether it came before the new file could be
// begun. The questions it changes are told as read under the lock.
struct Prepared {
    platform::Status status;
    bool begun = false;
    bool added = false;
    std::set<int> changed_questions = {};
    std::optional<std::string> uncomparable = std::nullopt;
};

Prepared prepare_question_file(const fs::path& dir, const pollfiles::QuestionFile& file, platform::Change& change,
    std::chrono::milliseconds patience = {}, bool utf8_board = false)
{
    const platform::ReplacementNames names = pollfiles::question_file_names(dir);
    platform::Result<platform::Lock> lock
        = change.lock_for(names, patience, platform::Change::TargetCheck::before_the_lock);
    if (!lock)
        return { .status = lock.failure() };
    const std::vector<std::uint8_t> bytes = file.contents();
    AgainstCurrent against = against_current(names.target, bytes, utf8_board);
    if (against.same) {
        // Nothing to change: the lock stays the change's to its end.
        change.hold(std::move(lock.value()));
        return { .status = {}, .begun = true };
    }
    platform::Result<platform::Replacement> replacement = platform::Replacement::on(std::move(lock.value()));
    platform::Status written = replacement ? replacement.value().file().write(bytes) : replacement.failure();
    if (!written)
        return { .status = written, .begun = true };
    change.add(std::move(replacement.value()));
    return { .status = {},
        .begun = true,
        .added = true,
        .changed_questions = std::move(against.changed_questions),
        .uncomparable = std::move(against.uncomparable) };
}

Built write_question_file(std::ostream& out, std::ostream& err, const fs::path& dir,
    const pollfiles::QuestionFile& file)
{
    platform::Change change;
    Prepared prepared = prepare_question_file(dir, file, change);
    std::optional<platform::FileOutcome> committed;
    if (prepared.status && prepared.added) {
        committed = change.commit().files.front();
        prepared.status = committed->status();
    }
    if (committed && committed->state == platform::FileOutcome::State::done_but_a_later_step_failed) {
        // The new file is in place: the dialogue says so, the run fails.
        report_done_but(err, *committed->failure, "rebuild");
        line(out, "New question file created.");
        return { .outcome = BuildOutcome::created, .committed = committed };
    }
    if (!prepared.status) {
        line(out, prepared.begun ? "Unable to write output question file." : "Unable to open output question file.");
        platform::report(err, program_name, prepared.status.failure());
        return { .outcome = BuildOutcome::failed, .committed = committed };
    }
    if (committed)
        report_backup_note(err, dir, *committed);
    line(out, "New question file created.");
    return { .outcome = BuildOutcome::created, .committed = committed };
}

std::string_view message_for(CompileResult result)
{
    // Without a default case, a compiler that warns about switches can point out a new
    // CompileResult that has no text here. compiled has no message and gives an empty view.
    switch (result) {
    case CompileResult::compiled:
        break;
    case CompileResult::no_questions:
        return "No questions found in file!";
    case CompileResult::improper_format:
        return "Improper text file format!";
    case CompileResult::texts_too_long:
        return "Question texts too long for the question file!";
    }
    return {};
}

void report_refusal(std::ostream& err, std::string_view source_name, const CompileOutcome& outcome)
{
    // A source without questions has no line to point at, so it is named alone; other refusals
    // read like name:12 followed by the fault.
    if (outcome.result == CompileResult::no_questions)
        platform::report(err, program_name, source_name, "no questions: " + outcome.fault);
    else
        platform::report(err, program_name, platform::printable(source_name) + ":" + std::to_string(outcome.line),
            outcome.fault);
}

// A script's rebuild stops at the first fault, as the dialogue's does, and
// names on standard error what it takes otherwise than written (a title
// cut, a line split), in polltool check's words.
class WarningsNamed : public pollfiles::StopAtFirstError {
public:
    // `board`: the code page of the texts the compiler quotes.
    WarningsNamed(std::ostream& err, std::string shown, platform::Encoding board)
        : warnings_(err)
        , shown_(std::move(shown))
        , board_(board)
    {
    }
    // A long source's many warnings go out in few writes; the texts they
    // quote in UTF-8, as polltool check shows them.
    void warning(std::size_t line, const std::string& text) override
    {
        warnings_.add(platform::report_line(program_name, platform::printable(shown_) + ":" + std::to_string(line),
            "warning: " + platform::shown_board_text(text, board_)));
    }
    [[nodiscard]] bool keeps_texts() const override { return true; }
    [[nodiscard]] bool texts_are_utf8() const override { return board_ == platform::Encoding::utf8; }
    // The warnings kept so far, before anything else is said.
    void flush() { warnings_.flush(); }

private:
    platform::ReportBatch warnings_;
    std::string shown_;
    platform::Encoding board_;
};

// The source named, compiled whole, or why it cannot be used; `after`
// runs while the source is still open. Where `look` is given, the source
// is read as it stands and watched for the look of UTF-8, which it tells.
platform::Result<CompileOutcome> compile_named(const SourceOpener& open_source, const fs::path& path,
    pollfiles::QuestionFile& file, pollfiles::CompileListener& listener, const std::function<void()>& after = {},
    std::optional<pollfiles::Utf8Look>* look = nullptr)
{
    platform::Result<std::unique_ptr<platform::ByteSource>> source = open_source(path);
    if (!source)
        return source.failure();
    std::unique_ptr<pollfiles::Utf8Watch> watch;
    platform::ByteSource* read = source.value().get();
    if (look != nullptr) {
        watch = std::make_unique<pollfiles::Utf8Watch>(std::move(source.value()));
        read = watch.get();
    }
    platform::Result<CompileOutcome> compiled = pollfiles::compile_source(*read, file, listener);
    if (after)
        after();
    if (look != nullptr)
        *look = watch->look();
    return compiled;
}

// A file name as a command line can take it: as it stands where it is a
// plain name, else in quotes.
std::string as_shell_word(const std::string& name)
{
    const bool plain = !name.empty() && name.front() != '-'
        && std::all_of(name.begin(), name.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                   || std::string_view("._/+-").find(c) != std::string_view::npos;
           });
    return plain ? name : platform::quoted_argument(name);
}

// The warning for a source read as the board's bytes that looks like UTF-8.
void warn_of_utf8_look(std::ostream& err, std::string_view shown, const pollfiles::Utf8Look& look,
    std::string_view what_to_do)
{
    platform::report(err, program_name, platform::printable(shown) + ":" + std::to_string(look.line),
        "warning: " + pollfiles::looks_like_utf8(look) + "; " + std::string(what_to_do));
}

} // namespace

platform::Result<std::unique_ptr<platform::ByteSource>> open_source_file(const fs::path& path)
{
    platform::Result<platform::File> opened = platform::File::open_named(path);
    if (!opened)
        return opened.failure();
    return std::unique_ptr<platform::ByteSource>(std::make_unique<platform::File>(std::move(opened.value())));
}

RebuildOutcome prepare_rebuild(const RebuildRequest& request, platform::Change& change, std::ostream& err,
    const fs::path& dir)
{
    const std::string& source_name = request.source_name;
    const std::optional<platform::Encoding>& from_utf8_to = request.from_utf8_to;
    auto file = std::make_unique<pollfiles::QuestionFile>();
    // "-" is standard input, as for polltool check; a file named "-" is
    // given as "./-".
    const bool from_input = source_name == "-";
    // A script's name is the command line's text (UTF-8 on Windows).
    const fs::path source_path = dir / platform::path_of(source_name);
    const std::string shown = from_input ? std::string("standard input") : platform::display_name(source_path);
    const SourceOpener standard_input = [](const fs::path&) -> platform::Result<std::unique_ptr<platform::ByteSource>> {
        platform::Result<platform::File> input = platform::File::standard_input();
        if (!input)
            return input.failure();
        return std::unique_ptr<platform::ByteSource>(std::make_unique<platform::File>(std::move(input.value())));
    };
    WarningsNamed listener(err, shown, from_utf8_to.value_or(platform::Encoding::cp437));
    // A UTF-8 source is compiled as the board's bytes it gives.
    const SourceOpener opener = from_input ? standard_input : SourceOpener(open_source_file);
    const pollfiles::Utf8Source* utf8 = nullptr;
    const SourceOpener converted = [&](const fs::path& path) -> platform::Result<std::unique_ptr<platform::ByteSource>> {
        platform::Result<std::unique_ptr<platform::ByteSource>> opened = opener(path);
        if (!opened || !from_utf8_to)
            return opened;
        auto source = std::make_unique<pollfiles::Utf8Source>(std::move(opened.value()), *from_utf8_to);
        utf8 = source.get();
        return std::unique_ptr<platform::ByteSource>(std::move(source));
    };
    std::optional<pollfiles::SourceFault> fault;
    std::optional<pollfiles::Utf8Look> look;
    platform::Result<CompileOutcome> compiled = compile_named(
        converted, source_path, *file, listener,
        [&] {
            if (utf8)
                fault = utf8->fault();
        },
        from_utf8_to ? nullptr : &look);
    listener.flush();
    if (look)
        warn_of_utf8_look(err, shown, *look, pollfiles::store_utf8_scripted);
    if (!compiled) {
        platform::report(err, program_name, shown, compiled.failure());
        return RebuildOutcome { .status = 1, .changed = false };
    }
    if (fault) {
        platform::report(err, program_name,
            platform::printable(shown) + ":" + std::to_string(fault->line) + ":" + std::to_string(fault->column),
            fault->reason);
        return RebuildOutcome { .status = 1, .changed = false };
    }
    const CompileOutcome& outcome = compiled.value();
    if (outcome.result != CompileResult::compiled) {
        report_refusal(err, shown, outcome);
        return RebuildOutcome { .status = 1, .changed = false };
    }
    RebuildOutcome rebuilt { .questions = outcome.questions_defined, .text_bytes = file->bytes_stored };
    const platform::ReplacementNames names = pollfiles::question_file_names(dir);
    const bool utf8_board = from_utf8_to == platform::Encoding::utf8;
    if (request.dry_run) {
        AgainstCurrent against = against_current(names.target, file->contents(), utf8_board);
        rebuilt.changed = !against.same;
        rebuilt.changed_questions = std::move(against.changed_questions);
        rebuilt.uncomparable = std::move(against.uncomparable);
        const platform::Plan plan = platform::Lock::check(names, request.patience);
        if (platform::Status possible = plan.status(); !possible) {
            platform::report(err, program_name, possible.failure());
            rebuilt.status = 1;
            rebuilt.busy = possible.failure().busy;
        } else if (plan.backup_note && rebuilt.changed && fs::exists(names.target)) {
            platform::report(err, program_name, platform::display_name(*names.backup), *plan.backup_note);
        }
        return rebuilt;
    }
    Prepared prepared = prepare_question_file(dir, *file, change, request.patience, utf8_board);
    if (!prepared.status) {
        platform::report(err, program_name, prepared.status.failure());
        rebuilt.status = 1;
        rebuilt.busy = prepared.status.failure().busy;
    }
    rebuilt.changed = prepared.added;
    rebuilt.changed_questions = std::move(prepared.changed_questions);
    rebuilt.uncomparable = std::move(prepared.uncomparable);
    return rebuilt;
}

void report_backup_note(std::ostream& err, const fs::path& dir, const platform::FileOutcome& committed)
{
    if (committed.backup_note)
        platform::report(err, program_name, platform::display_name(dir / pollfiles::question_backup_name),
            *committed.backup_note);
}

Built build_question_file(LineReader& console, std::ostream& out, std::ostream& err, const fs::path& dir,
    LineBuffer& line_buffer, const SourceOpener& open_source)
{
    for (;;) {
        platform::write_prompt(out, "Source file for question text : ");
        console.read_answer(line_buffer);
        if (line_buffer.is_empty()) {
            line(out, "Changed your mind, eh? Ok.");
            line(out, "");
            return { .outcome = BuildOutcome::changed_mind };
        }
        const std::string source_name(line_buffer.text());
        // A source that cannot be read to its end is one that cannot be
        // opened: nothing of it is used, and the operator may name another.
        auto file = std::make_unique<pollfiles::QuestionFile>();
        const std::string shown = platform::display_name(dir / fs::path(source_name));
        pollfiles::StopAtFirstError listener;
        std::optional<pollfiles::Utf8Look> look;
        platform::Result<CompileOutcome> compiled
            = compile_named(open_source, dir / fs::path(source_name), *file, listener, {}, &look);
        // The dialogue takes no options: the warning names the command that
        // stores the source in the board's code page.
        if (compiled && look)
            warn_of_utf8_look(err, shown, *look,
                "run pollmaint --source " + as_shell_word(source_name)
                    + " --source-encoding utf-8 to store it in the board's code page");
        if (!compiled) {
            line(out, "Error opening file.");
            line(out, "");
            platform::report(err, program_name, shown, compiled.failure());
            continue;
        }
        const CompileOutcome& outcome = compiled.value();
        if (outcome.result != CompileResult::compiled) {
            line(out, message_for(outcome.result));
            report_refusal(err, shown, outcome);
            return { .outcome = BuildOutcome::failed };
        }
        return write_question_file(out, err, dir, *file);
    }
}

} // namespace pollmaint
