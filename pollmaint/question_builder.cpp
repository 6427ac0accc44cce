#include "question_builder.h"

#include "program.h"

#include "pollfiles/question_compiler.h"

#include "platform/console.h"
#include "platform/dos_names.h"
#include "platform/replacement.h"

#include <string>

namespace pollmaint {

namespace fs = std::filesystem;

namespace {

using pollfiles::CompileOutcome;
using pollfiles::CompileResult;

constexpr std::string_view question_file_name = "pollques.dat";
constexpr std::string_view backup_file_name = "pollques.bak";

// The question file written: the failure, if any, and whether it came
// before the new file could be begun.
struct Written {
    platform::Status status;
    bool begun = false;
};

// pollques.dat replaced with `file`, the old one kept as pollques.bak.
Written replace_question_file(const fs::path& dir, const pollfiles::QuestionFile& file)
{
    const fs::path target = platform::fixed_file(dir, question_file_name).path;
    if (platform::Status allowed = platform::may_replace(target); !allowed)
        return { allowed, false };
    platform::Result<platform::Replacement> replacement = platform::Replacement::begin(
        { target, platform::lock_name_for(dir, question_file_name), dir / backup_file_name });
    if (!replacement)
        return { replacement.failure(), false };
    platform::Status written = replacement.value().write(file.contents());
    if (written)
        written = replacement.value().commit();
    if (!written)
        replacement.value().discard();
    return { written, true };
}

BuildOutcome write_question_file(std::ostream& out, std::ostream& err, const fs::path& dir,
    const pollfiles::QuestionFile& file)
{
    Written written = replace_question_file(dir, file);
    if (!written.status) {
        line(out, written.begun ? "Unable to write output question file." : "Unable to open output question file.");
        platform::report(err, program_name, written.status.failure());
        return BuildOutcome::failed;
    }
    line(out, "New question file created.");
    return BuildOutcome::created;
}

std::string_view message_for(CompileResult result)
{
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
    if (outcome.result == CompileResult::no_questions)
        platform::report(err, program_name, source_name, "no questions: " + outcome.fault);
    else
        platform::report(err, program_name, platform::printable(source_name) + ":" + std::to_string(outcome.line),
            outcome.fault);
}

// The source named, compiled whole, or why it cannot be used.
platform::Result<CompileOutcome> compile_named(const SourceOpener& open_source, const fs::path& path,
    pollfiles::QuestionFile& file)
{
    platform::Result<std::unique_ptr<platform::ByteSource>> source = open_source(path);
    if (!source)
        return source.failure();
    pollfiles::StopAtFirstError listener;
    return pollfiles::compile_source(*source.value(), file, listener);
}

} // namespace

platform::Result<std::unique_ptr<platform::ByteSource>> open_source_file(const fs::path& path)
{
    platform::Result<platform::File> opened = platform::File::open_named(path);
    if (!opened)
        return opened.failure();
    return std::unique_ptr<platform::ByteSource>(std::make_unique<platform::File>(std::move(opened.value())));
}

RebuildOutcome rebuild_question_file(const fs::path& dir, const std::string& source_name, bool dry_run,
    std::ostream& err)
{
    auto file = std::make_unique<pollfiles::QuestionFile>();
    platform::Result<CompileOutcome> compiled = compile_named(open_source_file, dir / fs::path(source_name), *file);
    if (!compiled) {
        platform::report(err, program_name, source_name, compiled.failure());
        return { 1, 0, 0 };
    }
    const CompileOutcome& outcome = compiled.value();
    if (outcome.result != CompileResult::compiled) {
        report_refusal(err, source_name, outcome);
        return { 1, 0, 0 };
    }
    RebuildOutcome rebuilt { 0, outcome.questions_defined, file->bytes_stored };
    if (dry_run) {
        if (platform::Status allowed = platform::may_replace(platform::fixed_file(dir, question_file_name).path);
            !allowed) {
            platform::report(err, program_name, allowed.failure());
            rebuilt.status = 1;
        }
        return rebuilt;
    }
    if (Written written = replace_question_file(dir, *file); !written.status) {
        platform::report(err, program_name, written.status.failure());
        rebuilt.status = 1;
    }
    return rebuilt;
}

BuildOutcome build_question_file(LineReader& console, std::ostream& out, std::ostream& err, const fs::path& dir,
    LineBuffer& line_buffer, const SourceOpener& open_source)
{
    for (;;) {
        platform::write_prompt(out, "Source file for question text : ");
        console.read_answer(line_buffer);
        if (line_buffer.is_empty()) {
            line(out, "Changed your mind, eh? Ok.");
            line(out, "");
            return BuildOutcome::changed_mind;
        }
        const std::string source_name(line_buffer.text());
        // A source that cannot be read to its end is one that cannot be
        // opened: nothing of it is used, and the operator may name another.
        auto file = std::make_unique<pollfiles::QuestionFile>();
        platform::Result<CompileOutcome> compiled = compile_named(open_source, dir / fs::path(source_name), *file);
        if (!compiled) {
            line(out, "Error opening file.");
            line(out, "");
            platform::report(err, program_name, source_name, compiled.failure());
            continue;
        }
        const CompileOutcome& outcome = compiled.value();
        if (outcome.result != CompileResult::compiled) {
            line(out, message_for(outcome.result));
            report_refusal(err, source_name, outcome);
            return BuildOutcome::failed;
        }
        return write_question_file(out, err, dir, *file);
    }
}

} // namespace pollmaint
