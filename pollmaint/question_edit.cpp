#include "question_edit.h"

#include "program.h"

#include "pollfiles/board_names.h"
#include "pollfiles/question_compiler.h"
#include "pollfiles/source_against.h"
#include "pollfiles/source_recovery.h"

#include "platform/console.h"
#include "platform/dos_names.h"
#include "platform/editor.h"
#include "platform/replacement.h"

#include <array>
#include <cstdio>
#include <memory>
#include <sstream>

namespace pollmaint {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kept_edit_name = "pollques.edt";
constexpr std::string_view edited_name = "pollques.txt";
// The first line of a kept edit names the question file it was made from.
constexpr std::string_view made_from_label = "Edit of pollques.dat ";

// A digest of a question file's bytes (64-bit FNV-1a), to tell whether a
// kept edit was made from the file there is now.
std::string digest_of(std::span<const std::uint8_t> bytes)
{
    const std::uint64_t hash = platform::digest_of(bytes);
    std::array<char, 17> text {};
    (void)std::snprintf(text.data(), text.size(), "%016llx", static_cast<unsigned long long>(hash));
    return text.data();
}

platform::Result<std::string> read_text(const fs::path& path)
{
    platform::Result<platform::File> file = platform::File::open_named(path);
    if (!file)
        return file.failure();
    std::string text;
    std::array<std::uint8_t, 65536> chunk {};
    for (;;) {
        platform::Result<std::size_t> got = file.value().read(chunk);
        if (!got)
            return got.failure();
        text.append(reinterpret_cast<const char*>(chunk.data()), got.value());
        if (got.value() < chunk.size())
            return text;
    }
}

platform::Status write_text(const fs::path& path, std::string_view text)
{
    platform::Result<platform::Replacement> replacement
        = platform::Replacement::begin({ path, path.string() + ".~lock", {} });
    if (!replacement)
        return replacement.failure();
    replacement.value().take_mode_of(platform::private_mode_in(path.parent_path()));
    if (platform::Status written = replacement.value().write(
            std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        !written)
        return written;
    return replacement.value().commit();
}

// Every diagnostic, compiler-style, with the edited file's own name.
class Diagnostics : public pollfiles::CompileListener {
public:
    explicit Diagnostics(std::ostream& err) : err_(err) { }
    pollfiles::AfterError error(std::size_t line, pollfiles::CompileResult, const std::string& fault) override
    {
        ++errors_;
        platform::report(err_, program_name, place(line), fault);
        return pollfiles::AfterError::go_on;
    }
    void warning(std::size_t line, const std::string& text) override
    {
        ++warnings_;
        platform::report(err_, program_name, place(line), "warning: " + text);
    }
    [[nodiscard]] std::size_t errors() const { return errors_; }
    [[nodiscard]] std::size_t warnings() const { return warnings_; }

private:
    static std::string place(std::size_t line)
    {
        std::string shown(edited_name);
        if (line != 0) {
            shown += ':';
            shown += std::to_string(line);
        }
        return shown;
    }
    std::ostream& err_;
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
void show_what_the_edit_lacks(const std::string& text, const std::vector<std::uint8_t>& current, std::ostream& err)
{
    auto parsed = pollfiles::parse_question_file(current);
    if (!parsed)
        return;
    const pollfiles::ReadQuestionFile* existing = &parsed.value();
    auto file = std::make_unique<pollfiles::QuestionFile>();
    std::istringstream source(text);
    pollfiles::StopAtFirstError quiet;
    (void)pollfiles::compile_questions(source, *file, quiet);
    for (const std::string& difference : pollfiles::differences(file->contents(), *existing, current))
        platform::report(err, program_name, kept_edit_name,
            difference + " (the source is the kept edit, the question file today's)");
}

} // namespace

void keep_edit(const EditOutcome& outcome, std::ostream& err, const fs::path& dir)
{
    const fs::path kept = dir / kept_edit_name;
    const std::string text = std::string(made_from_label) + outcome.made_from + "\r\n" + outcome.edited;
    if (platform::Status written = write_text(kept, text); !written) {
        platform::report(err, program_name, written.failure());
        return;
    }
    platform::report(err, program_name, platform::display_name(kept),
        "your edit is kept here; pollmaint --edit offers it next time");
}

void remove_kept_edit(const fs::path& dir)
{
    std::error_code ignored;
    fs::remove(dir / kept_edit_name, ignored);
}

EditOutcome edit_question_file(const EditRequest& request, std::ostream& out, std::ostream& err, const fs::path& dir)
{
    EditOutcome outcome;
    RebuildOutcome& rebuilt = outcome.rebuilt;
    const auto fail = [&](const platform::Failure& failure) {
        platform::report(err, program_name, failure);
        rebuilt.status = 1;
        rebuilt.busy = failure.busy;
        return std::move(outcome);
    };
    const platform::ReplacementNames names = pollfiles::question_file_names(dir);
    const fs::path& target = names.target;
    platform::Result<platform::Replacement> locked = platform::Replacement::begin_waiting(names, request.patience);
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

    platform::StandardInput standard_input;
    platform::FileInput input_buffer(standard_input);
    std::istream in(&input_buffer);
    const bool terminal = platform::standard_input_is_terminal();

    // The text to start from: a kept edit, where the operator wants it, or
    // the source of the current file.
    std::string text;
    const fs::path kept = dir / kept_edit_name;
    bool continuing = false;
    if (fs::exists(fs::symlink_status(kept, missing))) {
        if (!terminal)
            return fail(platform::Failure { platform::Step::edit, kept,
                "it holds an edit that was not installed; run pollmaint --edit at a terminal to continue or discard "
                "it, or remove it" });
        platform::Result<std::string> held = read_text(kept);
        if (!held)
            return fail(held.failure());
        const std::size_t first_end = held.value().find('\n');
        const std::string first = held.value().substr(0, first_end);
        const bool same_file = first.find(outcome.made_from) != std::string::npos;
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
        if (continuing)
            text = first_end == std::string::npos ? std::string() : held.value().substr(first_end + 1);
        else
            remove_kept_edit(dir);
        if (continuing && !same_file)
            show_what_the_edit_lacks(text, current, err);
    }
    if (!continuing && !current.empty()) {
        std::ostringstream source;
        auto written = pollfiles::write_recovered_source(current, source);
        if (!written)
            return fail(platform::Failure { platform::Step::read, target, "not a question file: " + written.reason() });
        text = std::move(source).str();
    }

    platform::Result<platform::PrivateFolder> folder = platform::PrivateFolder::make();
    if (!folder)
        return fail(folder.failure());
    const fs::path edited = folder.value().path() / edited_name;
    auto file = std::make_unique<pollfiles::QuestionFile>();
    for (;;) {
        outcome.edited = text;
        if (platform::Status written = write_text(edited, text); !written)
            return fail(written.failure());
        platform::Status ran = platform::run_editor(platform::chosen_editor(), edited);
        platform::Result<std::string> back = read_text(edited);
        if (back)
            outcome.edited = text = back.value();
        if (!ran || !back) {
            // Named as the diagnostics name it: the folder is gone at the end.
            platform::Failure failure = !ran ? ran.failure() : back.failure();
            failure.file = edited_name;
            platform::report(err, program_name, failure);
            keep_edit(outcome, err, dir);
            rebuilt.status = 1;
            return outcome;
        }
        file = std::make_unique<pollfiles::QuestionFile>();
        std::istringstream source(text);
        Diagnostics diagnostics(err);
        pollfiles::CompileOutcome compiled = pollfiles::compile_questions(source, *file, diagnostics);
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
    if (!rebuilt.changed) {
        if (continuing)
            remove_kept_edit(dir);
        return outcome;
    }
    if (!current.empty()) {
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
    if (platform::Status written = locked.value().write(bytes); !written) {
        keep_edit(outcome, err, dir);
        return fail(written.failure());
    }
    rebuilt.replacement.emplace(std::move(locked.value()));
    return outcome;
}

} // namespace pollmaint
