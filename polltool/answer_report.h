// What users answered: for each question of the poll, how many answered it
// and how many gave each answer value, read from pollresp.dat in one pass,
// with the labels, titles and options of the poll's own question file.
#pragma once

#include "report_forms.h"

#include "pollfiles/question_file.h"

#include "platform/file.h"
#include "platform/result.h"
#include "platform/text_encoding.h"

#include <filesystem>
#include <optional>
#include <ostream>

namespace polltool {

struct ReportRequest {
    // The answer file, or "-" for standard input.
    std::filesystem::path answers;
    // The question file named with --questions; otherwise pollques.dat
    // beside the answer file (in `dir` for standard input).
    std::optional<std::filesystem::path> questions;
    std::filesystem::path dir;
    // One of report_forms.
    const ReportForm* form = &report_forms[0];
    bool all = false;
    platform::Encoding encoding = platform::Encoding::cp437;
};

// The answers of an open answer file, counted in one pass.
platform::Result<Counts> count_answers(platform::File& file);

// The answer file at `path` ("-": standard input), refused when it looks
// like a question file: named so, or of a size no answer file has while
// its table reads as a question's.
platform::Result<platform::File> open_answers(const std::filesystem::path& path);

// The poll's question file, where there is one (`named`: it must be); a
// failure when one named or found cannot be read or is none.
platform::Result<std::optional<pollfiles::ReadQuestionFile>> read_questions(const std::filesystem::path& path, bool named);

// Reports on `out`; notes and reasons go to `err`. Returns the exit status:
// 0, or 2 when a file cannot be read or is not what it is given as.
int report_answers(const ReportRequest& request, std::ostream& out, std::ostream& err);

} // namespace polltool
