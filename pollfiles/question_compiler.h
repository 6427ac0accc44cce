// Compiling a question source into the question file: one compiler, which
// reports every problem to a listener. The listener decides whether the
// first error ends the work (the builder) or all are listed (a checker).
#pragma once

#include "pollfiles/question_file.h"

#include "platform/file.h"
#include "platform/result.h"

#include <cstddef>
#include <istream>
#include <string>

namespace pollfiles {

enum class CompileResult { compiled, no_questions, improper_format, texts_too_long };

struct CompileOutcome {
    CompileResult result = CompileResult::compiled;
    // The source line that decides a refusal (from 1), and what is wrong.
    std::size_t line = 0;
    std::string fault;
    // Bytes of text the source needs, also beyond the text area, and the
    // questions it defines, as far as it was read.
    std::size_t bytes_needed = 0;
    std::size_t questions_defined = 0;
};

enum class AfterError { stop, go_on };

// Hears of every fault and of what is compiled but may not be meant.
class CompileListener {
public:
    CompileListener() = default;
    CompileListener(const CompileListener&) = delete;
    CompileListener& operator=(const CompileListener&) = delete;
    virtual ~CompileListener() = default;
    // Whether the compiler reads on after this error.
    virtual AfterError error(std::size_t line, CompileResult result, const std::string& fault) = 0;
    // A warning's text is empty when the listener said it keeps no more.
    virtual void warning(std::size_t line, const std::string& text) = 0;
    // Whether the next diagnostic's text is kept, and so worth making; once
    // false, false for the rest of the compile: the warnings after it are
    // only counted, and told at the end as a number.
    [[nodiscard]] virtual bool keeps_texts() const { return true; }
    // The warnings whose texts were not made, told at the end.
    virtual void warnings_not_kept(std::size_t count)
    {
        for (std::size_t i = 0; i < count; ++i)
            warning(0, std::string());
    }
    // Whether the board's texts are UTF-8, so that a field's characters
    // may be fewer than its bytes and a length warning names both.
    [[nodiscard]] virtual bool texts_are_utf8() const { return false; }
};

// The builder's listener: the first error ends the work, warnings are not
// its business.
class StopAtFirstError : public CompileListener {
public:
    AfterError error(std::size_t, CompileResult, const std::string&) override { return AfterError::stop; }
    void warning(std::size_t, const std::string&) override { }
    [[nodiscard]] bool keeps_texts() const override { return false; }
    void warnings_not_kept(std::size_t) override { }
};

// Reads the source's text and fills `file`. A line is always read to its
// end before its fault is decided; within a line a zero byte comes first,
// then the number, then the label. The first fault is the outcome.
CompileOutcome compile_questions(std::istream& source, QuestionFile& file, CompileListener& listener);

// The same from a source of bytes; fails when it cannot be read to its end.
platform::Result<CompileOutcome> compile_source(platform::ByteSource& source, QuestionFile& file,
    CompileListener& listener);

} // namespace pollfiles
