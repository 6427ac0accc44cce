#include "question_edit.h"

#include "edit_text.h"

#include "pollfiles/utf8_source.h"
#include "program.h"

#include "pollfiles/board_names.h"
#include "pollfiles/question_compiler.h"
#include "pollfiles/source_against.h"
#include "pollfiles/source_recovery.h"

#include "platform/console.h"
#include "platform/dos_names.h"
#include "platform/editor.h"
#include "platform/quoting.h"
#include "platform/replacement.h"
#include "platform/text_encoding.h"

#include <algorithm>
#include <memory>
#include <sstream>

namespace pollmaint {

namespace fs = std::filesystem;

namespace {

// Every diagnostic, compiler-style, naming the file the operator can open
// at the line meant: the editor's file while it may be edited again, the
// kept edit where it will be kept.
// The texts they quote are the board's bytes (`board` its code page),
// shown in UTF-8.
class Diagnostics : public pollfiles::CompileListener {
public:
    Diagnostics(std::ostream& err, std::string shown, platform::Encoding board)
        : err_(err)
        , shown_(std::move(shown))
        , board_(board)
    {
    }
    pollfiles::AfterError error(std::size_t line, pollfiles::CompileResult, const std::string& fault) override
    {
        ++errors_;
        platform::report(err_, program_name, place(line), platform::shown_board_text(fault, board_));
        return pollfiles::AfterError::go_on;
    }
    void warning(std::size_t line, const std::string& text) override
    {
        ++warnings_;
        platform::report(err_, program_name, place(line), "warning: " + platform::shown_board_text(text, board_));
    }
    [[nodiscard]] bool texts_are_utf8() const override { return board_ == platform::Encoding::utf8; }
    // A warning whose text is UTF-8 already.
    void warning_in_utf8(std::size_t line, const std::string& text)
    {
        ++warnings_;
        platform::report(err_, program_name, place(line), "warning: " + text);
    }
    [[nodiscard]] std::size_t errors() const { return errors_; }
    [[nodiscard]] std::size_t warnings() const { return warnings_; }

private:
    std::string place(std::size_t line) const
    {
        std::string shown = shown_;
        if (line != 0) {
            shown += ':';
            shown += std::to_string(line);
        }
        return shown;
    }
    std::ostream& err_;
    std::string shown_;
    platform::Encoding board_;
    std::size_t errors_ = 0;
    std::size_t warnings_ = 0;
};

// Asks on standard error and takes the first letter of the answer line;
// nothing at the end of the input.
std::optional<char> ask(std::istream& in, std::ostream& err, std::string_view question)
{
    err << question << std::flush;
    std::string answer;
    if (!std::getline(in, answer))
        return std::nullopt;
    return answer.empty() ? ' ' : static_cast<char>(answer[0] | 0x20);
}

// Where a kept edit was made from another pollques.dat: what the current
// one has that the edit lacks, in the words of the differences.
void show_what_the_edit_lacks(const std::string& text, std::optional<platform::Encoding> utf8_board,
    const std::vector<std::uint8_t>& current, std::ostream& err)
{
    auto parsed = pollfiles::parse_question_file(current);
    if (!parsed)
        return;
    const pollfiles::ReadQuestionFile* existing = &parsed.value();
    auto file = std::make_unique<pollfiles::QuestionFile>();
    pollfiles::StopAtFirstError quiet;
    (void)compile_edit(text, utf8_board, *file, quiet);
    for (const std::string& difference : pollfiles::differences(file->contents(), *existing, current))
        platform::report(err, program_name, kept_edit_name,
            difference + " (the source is the kept edit, the question file today's)");
}

// Why a kept edit at the board is not offered: only a regular file with
// one name, of the running user, root, the question file's owner or the
// board directory's owner, can be the operator's.
std::optional<std::string> why_not_offered(const platform::NameFacts& facts, const fs::path& target)
{
    if (!facts.regular)
        return std::string("it is not a regular file");
    if (facts.links != 1)
        return std::string("it has another name (a second hard link), so it may be another file's");
    if (!platform::trusted_owner(facts.owner, target))
        return "it belongs to " + platform::owner_name(*facts.owner);
    return std::nullopt;
}

// The editor's text made from today's question file: its source, the
// first line naming the file it was made from.
platform::Result<std::string> source_of(const std::vector<std::uint8_t>& current, const std::string& made_from,
    const fs::path& target, std::optional<platform::Encoding> utf8_board)
{
    if (current.empty())
        return origin_line(made_from, utf8_board.has_value());
    std::ostringstream source;
    auto written = pollfiles::write_recovered_source(current, source);
    if (!written)
        return platform::Failure { platform::Step::read, target, "not a question file: " + written.reason() };
    std::string text = std::move(source).str();
    if (utf8_board && *utf8_board != platform::Encoding::utf8)
        text = platform::to_utf8(text, *utf8_board);
    // The source's own first line is a note too; the origin takes its place.
    const std::size_t first_end = text.find('\n');
    return origin_line(made_from, utf8_board.has_value())
        + (first_end == std::string::npos ? std::string() : text.substr(first_end + 1));
}

// The folder of the edit kept where it holds what would be lost with it,
// and the line that says where.
void keep_folder(EditOutcome& outcome, std::ostream& err, std::string_view why)
{
    if (!outcome.folder)
        return;
    platform::report(err, program_name, platform::display_name(outcome.folder->path()),
        "kept as it is: " + std::string(why));
    outcome.folder->keep();
}

// The board directory as the folders' marks name it.
fs::path board_of(const fs::path& dir)
{
    std::error_code error;
    fs::path board = fs::canonical(dir, error);
    return error ? fs::absolute(dir).lexically_normal() : board;
}

// Where a kept edit could not be made owner-only (FAT holds no bits), the
// words that say so after its line; nothing where it is private.
std::string not_private_note(const fs::path& kept)
{
    platform::Result<platform::File> file = platform::File::open_own_file(kept);
    const platform::FileMode mode = file ? file.value().mode() : platform::FileMode {};
    if (!mode.known || (mode.bits & 077) == 0)
        return "";
    return "; it is not private here: this file system cannot keep it to its owner alone";
}

// The names in an edit's folder other than the program's own (the text
// and the mark): what the editor left there, sorted.
std::vector<std::string> files_the_editor_left(const fs::path& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator entries(folder, error); !error && entries != fs::directory_iterator();
         entries.increment(error)) {
        const std::string name = entries->path().filename().string();
        if (name != edited_name && name != platform::folder_mark_name)
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The edit a run of this board left when it ended without removing its
// folder (killed, the machine stopped) kept as pollques.edt where none
// stands, and the folder removed; where one stands, the folder is left
// alone and said so, as nothing of it may be lost.
void take_ended_edit(const fs::path& folder, std::ostream& err, const fs::path& dir)
{
    const fs::path kept = dir / kept_edit_name;
    const fs::path text = folder / edited_name;
    std::error_code missing;
    if (fs::exists(fs::symlink_status(text, missing))) {
        if (fs::exists(fs::symlink_status(kept, missing))) {
            platform::report(err, program_name, platform::display_name(folder),
                "left as it is: it holds the edit of a run that ended, and pollques.edt holds another");
            return;
        }
        platform::Result<std::string> edit = read_own_text(text);
        platform::Status written = edit ? write_text(kept, edit.value()) : platform::Status(edit.failure());
        if (!written) {
            platform::report(err, program_name, written.failure());
            return;
        }
        platform::report(err, program_name, platform::display_name(kept),
            "the edit that a run which ended left in " + platform::display_name(folder) + " is kept here"
                + not_private_note(kept));
    }
    const std::vector<std::string> others = files_the_editor_left(folder);
    if (others.empty()) {
        fs::remove_all(folder, missing);
        return;
    }
    // What else the editor left (a rescue file) stays where it is; the
    // edit is taken and the mark goes, so that later runs leave the folder
    // alone without a word.
    fs::remove(text, missing);
    fs::remove(folder / platform::folder_mark_name, missing);
    std::string names;
    for (const std::string& name : others)
        names += (names.empty() ? "" : ", ") + platform::printable(name);
    platform::report(err, program_name, platform::display_name(folder),
        "kept: it holds " + names + ", which the editor left");
}

} // namespace

void keep_edit(EditOutcome& outcome, std::ostream& err, const fs::path& dir)
{
    const fs::path kept = dir / kept_edit_name;
    const std::string text = with_origin(outcome.edited, outcome.made_from, outcome.utf8);
    platform::Status written = outcome.kept_edit_is_ours
        ? write_text(kept, text)
        : platform::Status(platform::Failure { platform::Step::create, kept, "it is another user's, and stays" });
    if (written) {
        platform::report(err, program_name, platform::display_name(kept),
            "your edit is kept here; pollmaint --edit offers it next time" + not_private_note(kept));
        return;
    }
    platform::report(err, program_name, written.failure());
    if (outcome.folder) {
        const fs::path edited = outcome.folder->path() / edited_name;
        err << program_name << ": your edit is kept in " << platform::printable(edited.string()) << '\n' << std::flush;
        outcome.folder->keep();
    }
}

void remove_kept_edit(const EditOutcome& outcome, const fs::path& dir)
{
    std::error_code ignored;
    if (outcome.kept_edit_is_ours)
        fs::remove(dir / kept_edit_name, ignored);
}

EditOutcome edit_question_file(const EditRequest& request, platform::Change& change, std::ostream& out,
    std::ostream& err, const fs::path& dir)
{
    EditOutcome outcome;
    outcome.utf8 = request.utf8_board.has_value();
    RebuildOutcome& rebuilt = outcome.rebuilt;
    const auto fail = [&](const platform::Failure& failure) {
        platform::report(err, program_name, failure);
        rebuilt.status = 1;
        rebuilt.busy = failure.busy;
        return std::move(outcome);
    };
    const platform::ReplacementNames names = pollfiles::question_file_names(dir);
    const fs::path& target = names.target;
    platform::Result<platform::Lock> locked = change.lock_for(names, request.patience);
    if (!locked)
        return fail(locked.failure());
    std::vector<std::uint8_t> current;
    std::error_code missing;
    if (fs::exists(fs::symlink_status(target, missing))) {
        platform::Result<std::vector<std::uint8_t>> bytes = pollfiles::load_question_file(target);
        if (!bytes)
            return fail(bytes.failure());
        current = std::move(bytes.value());
    }
    outcome.made_from = digest_of(current);
    // What runs of this board that ended left in their folders comes first.
    const fs::path board = board_of(dir);
    for (const fs::path& ended : platform::folders_of_ended_edits(board))
        take_ended_edit(ended, err, dir);

    platform::StandardInput standard_input;
    platform::FileInput input_buffer(standard_input);
    std::istream in(&input_buffer);
    const bool terminal = platform::standard_input_is_terminal();

    // The text to start from: a kept edit, where the operator wants it, or
    // the source of the current file.
    std::string text;
    const fs::path kept = dir / kept_edit_name;
    remove_dead_lock_of_text(kept);
    bool continuing = false;
    if (platform::Result<platform::NameFacts> facts = platform::facts_of_name(kept); facts) {
        if (std::optional<std::string> why = why_not_offered(facts.value(), target)) {
            platform::report(err, program_name, platform::display_name(kept), "not offered: " + *why);
            outcome.kept_edit_is_ours = false;
        } else {
            // Read (or refused for its size) before anything is asked.
            platform::Result<std::string> held = read_own_text(kept);
            if (!held)
                return fail(held.failure());
            if (!terminal)
                return fail(platform::Failure { platform::Step::edit, kept,
                    "it holds an edit that was not installed; run pollmaint --edit at a terminal to continue or "
                    "discard it, or remove it" });
            const std::optional<std::string> origin = origin_of(held.value());
            const bool same_file = origin == outcome.made_from;
            // An edit is continued in the encoding it was made in.
            if (origin && edit_in_utf8(held.value()) != request.utf8_board.has_value())
                return fail(platform::Failure { platform::Step::edit, kept,
                    edit_in_utf8(held.value())
                        ? "it holds an edit in UTF-8; run pollmaint --edit --source-encoding utf-8 to continue it"
                        : "it holds an edit in the board's bytes; run pollmaint --edit without --source-encoding to "
                          "continue it" });
            std::optional<char> answer;
            do {
                answer = ask(in, err, same_file ? "pollques.edt holds an edit that was not installed: (c)ontinue it, (d)iscard it: "
                                                : "pollques.edt holds an edit of another pollques.dat than today's, which was "
                                                  "not installed: (c)ontinue it, (d)iscard it: ");
            } while (answer && *answer != 'c' && *answer != 'd');
            if (!answer) {
                rebuilt.status = 1;
                return outcome;
            }
            continuing = *answer == 'c';
            if (continuing) {
                text = held.value();
                // An earlier version's origin line gives way to today's form.
                if (in_earlier_form(text))
                    text = origin_line(*origin, false) + text.substr(text.find('\n') + 1);
            } else {
                remove_kept_edit(outcome, dir);
            }
            if (continuing && !same_file)
                show_what_the_edit_lacks(text, request.utf8_board, current, err);
        }
    }
    if (!continuing) {
        platform::Result<std::string> source = source_of(current, outcome.made_from, target, request.utf8_board);
        if (!source)
            return fail(source.failure());
        text = std::move(source.value());
    }

    platform::Result<platform::PrivateFolder> folder = platform::PrivateFolder::make();
    if (!folder)
        return fail(folder.failure());
    outcome.folder.emplace(std::move(folder.value()));
    // A folder that cannot be marked is only not found by a later edit.
    (void)outcome.folder->mark_for(board);
    const fs::path edited = outcome.folder->path() / edited_name;
    // Diagnostics name what the operator can open afterwards.
    const std::string shown = terminal ? edited.string() : platform::display_name(kept);
    const platform::ChosenEditor editor = platform::chosen_editor();
    if (std::optional<std::string> why = platform::why_editor_cannot_start(editor)) {
        err << program_name << ": " << platform::escaped(*why) << '\n' << std::flush;
        rebuilt.status = 1;
        return outcome;
    }
    // What the program gave the editor: an edit is kept only where it
    // holds the operator's work.
    const std::string given = text;
    auto file = std::make_unique<pollfiles::QuestionFile>();
    for (;;) {
        outcome.edited = text;
        if (platform::Status written = write_text(edited, text); !written)
            return fail(written.failure());
        int ended_by = 0;
        platform::Status ran = platform::run_editor(editor.command, edited, ended_by, outcome.folder->mark_descriptor());
        platform::Result<std::string> back = read_own_text(edited);
        if (ended_by != 0) {
            platform::report(err, program_name, platform::display_name(edited), ran.failure());
            if (back && back.value() != text) {
                outcome.edited = back.value();
                keep_edit(outcome, err, dir);
            } else if (!back) {
                platform::report(err, program_name, back.failure());
            }
            if (!outcome.folder->holds_only(edited_name))
                keep_folder(outcome, err, "it holds files the editor left (a rescue file)");
            outcome.ended_by = ended_by;
            rebuilt.status = 1;
            return outcome;
        }
        if (!back) {
            // Nothing is read from a link, FIFO or directory the editor left.
            platform::report(err, program_name, back.failure());
            keep_folder(outcome, err, "what the editor left there is not read");
            rebuilt.status = 1;
            return outcome;
        }
        outcome.edited = text = back.value();
        if (!ran) {
            // Named as the diagnostics name it: the folder is gone at the end.
            platform::Failure failure = ran.failure();
            failure.file = edited_name;
            platform::report(err, program_name, failure);
            if (text != given || continuing)
                keep_edit(outcome, err, dir);
            rebuilt.status = 1;
            return outcome;
        }
        file = std::make_unique<pollfiles::QuestionFile>();
        Diagnostics diagnostics(err, shown, request.utf8_board.value_or(platform::Encoding::cp437));
        pollfiles::CompileOutcome compiled = compile_edit(text, request.utf8_board, *file, diagnostics);
        // An edit read as the board's bytes that looks like UTF-8 (the
        // editor wrote it so) is told, as a source given with --source is.
        if (const std::optional<pollfiles::Utf8Look> look
            = request.utf8_board ? std::nullopt : pollfiles::Utf8Watch::look_of(text)) {
            diagnostics.warning_in_utf8(look->line,
                pollfiles::looks_like_utf8(*look) + "; " + std::string(pollfiles::store_utf8_scripted));
        }
        rebuilt.questions = compiled.questions_defined;
        rebuilt.text_bytes = file->bytes_stored;
        if (diagnostics.errors() == 0 && !(request.strict && diagnostics.warnings() != 0))
            break;
        std::optional<char> answer;
        while (terminal && (answer = ask(in, err, "What now? (e)dit again, e(x)it without installing: "))
            && *answer != 'e' && *answer != 'x') {
        }
        if (!terminal || !answer || *answer == 'x') {
            keep_edit(outcome, err, dir);
            rebuilt.status = 1;
            return outcome;
        }
    }

    const std::vector<std::uint8_t> bytes = file->contents();
    rebuilt.changed = bytes != current;
    if (rebuilt.changed)
        rebuilt.changed_questions
            = pollfiles::changed_questions(bytes, current, request.utf8_board == platform::Encoding::utf8);
    if (!rebuilt.changed) {
        if (continuing)
            remove_kept_edit(outcome, dir);
        return outcome;
    }
    if (!current.empty() && !request.quiet) {
        auto parsed = pollfiles::parse_question_file(current);
        if (const pollfiles::ReadQuestionFile* existing = parsed ? &parsed.value() : nullptr) {
            for (const std::string& difference : pollfiles::differences(bytes, *existing, current))
                out << platform::printable(platform::display_name(target)) << ": " << platform::printable(difference)
                    << platform::line_end;
        }
    }
    // A program that takes no lock may have replaced the file meanwhile.
    platform::Result<std::vector<std::uint8_t>> now = fs::exists(fs::symlink_status(target, missing))
        ? pollfiles::load_question_file(target)
        : platform::Result<std::vector<std::uint8_t>>(std::vector<std::uint8_t>());
    if (!now || now.value() != current) {
        keep_edit(outcome, err, dir);
        return fail(platform::Failure { platform::Step::replace, target, "changed by another program since it was read" });
    }
    platform::Result<platform::Replacement> replacement = platform::Replacement::on(std::move(locked.value()));
    platform::Status written = replacement ? replacement.value().file().write(bytes) : replacement.failure();
    if (!written) {
        keep_edit(outcome, err, dir);
        return fail(written.failure());
    }
    change.add(std::move(replacement.value()));
    return outcome;
}

} // namespace pollmaint
