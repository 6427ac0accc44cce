#include "question_builder.h"

#include "platform/console.h"
#include "platform/dos_names.h"
#include "platform/file.h"
#include "platform/replacement.h"

#include <algorithm>
#include <istream>
#include <memory>
#include <string>

namespace pollmaint {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view program_name = "pollmaint";
constexpr std::string_view question_file_name = "pollques.dat";
constexpr std::uint8_t carriage_return = 0x0D;
constexpr int end_of_text = LineReader::end_of_text;

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// Copies `text` and its terminating zero over the start of `field`; what
// stood behind that in the field stays, as the poll module has always seen.
template<std::size_t N>
void copy_text(std::array<char, N>& field, std::string_view text)
{
    static_assert(N > 0);
    std::size_t length = std::min(text.size(), N - 1);
    std::copy_n(text.begin(), length, field.begin());
    field[length] = '\0';
}

// The texts of the blocks, one after the other. What does not fit is not
// stored, but still counted, so that a check can say what a source needs.
class TextArea {
public:
    explicit TextArea(QuestionFile& file) : file_(file) { file_.bytes_stored = 0; }

    [[nodiscard]] std::size_t stored() const { return file_.bytes_stored; }
    [[nodiscard]] std::size_t needed() const { return needed_; }

    // Stores `piece` and a carriage return; false when they do not fit.
    bool append_line(std::string_view piece)
    {
        needed_ += piece.size() + 1;
        if (!fits())
            return false;
        std::copy(piece.begin(), piece.end(), file_.text_area.begin() + static_cast<std::ptrdiff_t>(stored()));
        file_.text_area[stored() + piece.size()] = carriage_return;
        file_.bytes_stored = static_cast<std::uint16_t>(needed_);
        return true;
    }

    bool append_terminator()
    {
        needed_ += 1;
        if (!fits())
            return false;
        file_.text_area[stored()] = 0;
        file_.bytes_stored = static_cast<std::uint16_t>(needed_);
        return true;
    }

private:
    [[nodiscard]] bool fits() const { return needed_ <= text_area_size; }

    QuestionFile& file_;
    std::size_t needed_ = 0;
};

// Reads the source a character at a time, counting lines from 1.
class SourceLines {
public:
    explicit SourceLines(LineReader& reader) : reader_(reader) { }

    // Takes the first character of the next line; end_of_text if none.
    int start_line()
    {
        int c = reader_.get();
        if (c != end_of_text)
            ++number_;
        return c;
    }
    // Takes the rest of the line after its first character `c`.
    int next() { return reader_.get(); }
    void skip_rest(int c)
    {
        while (c != end_of_text && c != '\n')
            c = reader_.get();
    }
    [[nodiscard]] std::size_t number() const { return number_; }

private:
    LineReader& reader_;
    std::size_t number_ = 0;
};

// The fault that makes a header line improper, or nothing.
std::string header_fault(const HeaderLine& header)
{
    if (header.holds_zero_byte)
        return "the line holds a zero byte";
    if (header.number < 1 || header.number > static_cast<int>(question_count))
        return "question number " + std::to_string(header.number) + " is not from 1 to 20";
    if (header.label.empty())
        return "the question has no label";
    return {};
}

std::string texts_too_long_fault()
{
    return "the question texts pass the " + std::to_string(text_area_size) + " bytes of the question file";
}

// Compiles the source. Without a listener it stops at the first fault, as
// the builder must; with one it reports every fault and warning and goes
// on with the next line.
class Compiler {
public:
    Compiler(LineReader& source, QuestionFile& file, CompileListener* listener)
        : lines_(source)
        , file_(file)
        , text_(file)
        , listener_(listener)
    {
    }

    CompileOutcome run()
    {
        int c = skip_to_first_header();
        if (c == end_of_text) {
            fault(CompileResult::no_questions, lines_.number(), "no line begins with #");
            return finish();
        }
        while (c == '#' && !stopped())
            c = take_block();
        return finish();
    }

private:
    [[nodiscard]] bool stopped() const { return listener_ == nullptr && outcome_.result != CompileResult::compiled; }

    // Records a fault; the first one is the outcome.
    void fault(CompileResult result, std::size_t line, const std::string& text)
    {
        if (outcome_.result == CompileResult::compiled)
            outcome_ = CompileOutcome { result, line, text };
        if (listener_ != nullptr)
            listener_->error(line, result, text);
    }

    void warn(std::size_t line, const std::string& text)
    {
        if (listener_ != nullptr)
            listener_->warning(line, text);
    }

    CompileOutcome finish()
    {
        outcome_.bytes_needed = text_.needed();
        outcome_.questions_defined = static_cast<std::size_t>(std::count_if(
            defined_at_.begin(), defined_at_.end(), [](std::size_t line) { return line != 0; }));
        return outcome_;
    }

    // Lines before the first header line are ignored; the first character
    // of that line, or end_of_text.
    int skip_to_first_header()
    {
        for (int c = lines_.start_line(); c != end_of_text; c = lines_.start_line()) {
            if (c == '#')
                return c;
            bool in_leading_blanks = true;
            bool blanks_then_hash = false;
            for (; c != end_of_text && c != '\n'; c = lines_.next()) {
                if (in_leading_blanks && c != ' ' && c != '\t') {
                    blanks_then_hash = c == '#';
                    in_leading_blanks = false;
                }
            }
            if (blanks_then_hash)
                warn(lines_.number(), "the line begins with blanks before its #, so it is no question line and is "
                                      "ignored");
        }
        return end_of_text;
    }

    QuestionEntry* take_header()
    {
        std::size_t header_line = lines_.number();
        HeaderScanner scanner;
        for (int c = lines_.next(); c != end_of_text && c != '\n'; c = lines_.next())
            scanner.take(static_cast<char>(c));
        const HeaderLine& header = scanner.header();
        if (std::string text = header_fault(header); !text.empty()) {
            fault(CompileResult::improper_format, header_line, text);
            return nullptr;
        }
        warn_about_cuts(header_line, header);
        auto index = static_cast<std::size_t>(header.number - 1);
        if (defined_at_[index] != 0)
            warn(header_line, "question " + std::to_string(header.number) + " is defined again: this block replaces the "
                    "one at line " + std::to_string(defined_at_[index]) + ", whose text still takes room");
        defined_at_[index] = header_line;

        QuestionEntry& entry = file_.question_table[index];
        entry.text_offset = static_cast<std::uint32_t>(question_table_size + text_.stored());
        copy_text(entry.label, header.label);
        copy_text(entry.title, header.title);
        return &entry;
    }

    void warn_about_cuts(std::size_t line, const HeaderLine& header)
    {
        if (header.label_length > label_limit)
            warn(line, "the label is " + std::to_string(header.label_length) + " characters long; the first "
                    + std::to_string(label_limit) + " are kept: " + header.label);
        if (header.title_length > title_limit)
            warn(line, "the title is " + std::to_string(header.title_length) + " characters long; the first "
                    + std::to_string(title_limit) + " are kept: " + header.title);
    }

    // One question block from its header line; the first character of the
    // line after the block.
    int take_block()
    {
        QuestionEntry* entry = take_header();
        if (stopped())
            return end_of_text;
        std::size_t block_start = text_.stored();
        int c = lines_.start_line();
        for (; c != end_of_text && c != '#' && !stopped(); c = lines_.start_line())
            take_body_line(c);
        if (stopped())
            return end_of_text;
        if (!text_.append_terminator())
            too_long(c == '#' ? lines_.number() - 1 : lines_.number());
        if (entry != nullptr)
            entry->text_length = static_cast<std::uint16_t>(text_.stored() - block_start);
        return c;
    }

    void too_long(std::size_t line)
    {
        if (!reported_too_long_)
            fault(CompileResult::texts_too_long, line, texts_too_long_fault());
        reported_too_long_ = true;
    }

    // A body line is stored in pieces of at most 78 characters, each
    // followed by a carriage return; an empty line stores one carriage
    // return.
    void take_body_line(int c)
    {
        std::array<char, stored_line_limit> piece {};
        std::size_t length = 0;
        std::size_t total = 0;
        bool zero_byte = false;
        bool fits = true;
        for (; c != end_of_text && c != '\n'; c = lines_.next()) {
            zero_byte = zero_byte || c == 0;
            if (length == piece.size()) {
                fits = text_.append_line(std::string_view(piece.data(), length)) && fits;
                length = 0;
            }
            piece[length++] = static_cast<char>(c);
            ++total;
        }
        fits = text_.append_line(std::string_view(piece.data(), length)) && fits;
        if (zero_byte)
            fault(CompileResult::improper_format, lines_.number(), "the line holds a zero byte");
        if (!fits && (listener_ != nullptr || !zero_byte))
            too_long(lines_.number());
        if (total > stored_line_limit)
            warn(lines_.number(), "the line is " + std::to_string(total) + " characters long and is stored as "
                    + std::to_string((total + stored_line_limit - 1) / stored_line_limit) + " lines of at most "
                    + std::to_string(stored_line_limit));
    }

    SourceLines lines_;
    QuestionFile& file_;
    TextArea text_;
    CompileListener* listener_;
    CompileOutcome outcome_;
    // The line of each question's last header, or 0.
    std::array<std::size_t, question_count> defined_at_ {};
    bool reported_too_long_ = false;
};

void line(std::ostream& out, std::string_view text)
{
    platform::write_line(out, text);
}

} // namespace

void HeaderScanner::take_number(char c)
{
    switch (number_state_) {
    case NumberState::leading:
        if (c == ' ' || c == '\t')
            return;
        if (c == '+' || c == '-') {
            negative_ = c == '-';
            number_state_ = NumberState::after_sign;
            return;
        }
        [[fallthrough]];
    case NumberState::after_sign:
    case NumberState::digits:
        if (!is_digit(c)) {
            number_state_ = NumberState::done;
            return;
        }
        sum_ = sum_ * 10u + static_cast<std::uint32_t>(c - '0');
        number_state_ = NumberState::digits;
        header_.number = static_cast<std::int16_t>(static_cast<std::uint16_t>((negative_ ? 0u - sum_ : sum_) & 0xFFFFu));
        return;
    case NumberState::done:
        return;
    }
}

void HeaderScanner::take_field(char c)
{
    switch (field_state_) {
    case FieldState::first:
        if (c != ' ' && c != ',')
            return;
        field_state_ = FieldState::separators;
        return;
    case FieldState::separators:
        if (c == ' ' || c == ',')
            return;
        field_state_ = FieldState::label;
        [[fallthrough]];
    case FieldState::label:
        if (c == ' ') {
            field_state_ = FieldState::title;
            return;
        }
        if (header_.label.size() < label_limit)
            header_.label.push_back(c);
        ++header_.label_length;
        return;
    case FieldState::title:
        if (header_.title.size() < title_limit)
            header_.title.push_back(c);
        ++header_.title_length;
        return;
    }
}

void HeaderScanner::take(char c)
{
    header_.holds_zero_byte = header_.holds_zero_byte || c == '\0';
    take_number(c);
    take_field(c);
}

HeaderLine parse_header_line(std::string_view line)
{
    HeaderScanner scanner;
    for (char c : line.substr(std::min<std::size_t>(1, line.size())))
        scanner.take(c);
    return scanner.header();
}

CompileOutcome compile_questions(LineReader& source, QuestionFile& file, CompileListener* listener)
{
    Compiler compiler(source, file, listener);
    return compiler.run();
}

namespace {

BuildOutcome write_question_file(std::ostream& out, std::ostream& err, const fs::path& dir, const QuestionFile& file)
{
    fs::path target = platform::fixed_file(dir, question_file_name).path;
    platform::Result<platform::Replacement> replacement = platform::Replacement::begin(target);
    if (!replacement) {
        line(out, "Unable to open output question file.");
        platform::report(err, program_name, replacement.failure());
        return BuildOutcome::failed;
    }
    platform::Status written = replacement.value().write(file.contents());
    if (written)
        written = replacement.value().commit();
    if (!written) {
        replacement.value().discard();
        line(out, "Unable to write output question file.");
        platform::report(err, program_name, written.failure());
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

} // namespace

platform::Result<std::unique_ptr<platform::ByteSource>> open_source_file(const fs::path& path)
{
    platform::Result<platform::File> opened = platform::File::open_named(path);
    if (!opened)
        return opened.failure();
    return std::unique_ptr<platform::ByteSource>(std::make_unique<platform::File>(std::move(opened.value())));
}

platform::Result<CompileOutcome> compile_source(platform::ByteSource& source, QuestionFile& file)
{
    platform::FileInput buffer(source);
    std::istream in(&buffer);
    LineReader reader(in);
    CompileOutcome outcome = compile_questions(reader, file);
    if (!buffer.status())
        return buffer.status().failure();
    return outcome;
}

BuildOutcome build_question_file(LineReader& console, std::ostream& out, std::ostream& err, const fs::path& dir,
    LineBuffer& line_buffer, const SourceOpener& open_source)
{
    for (;;) {
        platform::write_prompt(out, "Source file for question text : ");
        console.read_answer(line_buffer);
        if (line_buffer.empty()) {
            line(out, "Changed your mind, eh? Ok.");
            line(out, "");
            return BuildOutcome::changed_mind;
        }
        const std::string source_name(line_buffer.text());
        // A source that cannot be read to its end is one that cannot be
        // opened: nothing of it is used, and the operator may name another.
        auto file = std::make_unique<QuestionFile>();
        platform::Result<std::unique_ptr<platform::ByteSource>> source = open_source(dir / fs::path(source_name));
        platform::Result<CompileOutcome> compiled = source
            ? compile_source(*source.value(), *file)
            : platform::Result<CompileOutcome>(source.failure());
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
