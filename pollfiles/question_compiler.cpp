#include "pollfiles/question_compiler.h"

#include "pollfiles/source_lexer.h"
#include "pollfiles/text_area.h"

#include <algorithm>
#include <utility>
#include <array>

namespace pollfiles {

namespace {

// The fault that makes a header line improper, or nothing.
std::string header_fault(const HeaderLine& header)
{
    if (header.holds_zero_byte)
        return "the line holds a zero byte";
    if (header.number < 1 || header.number > static_cast<int>(question_count)) {
        std::string fault = "question number " + std::to_string(header.number) + " is not from 1 to 20";
        // The hint is for text that merely happens to start with #: the number is 0 and the first
        // field is not empty but has no digit. A plain 0 gets the range message alone.
        const bool no_digit = header.first_field.find_first_of("0123456789") == std::string::npos;
        if (header.number == 0 && no_digit && !header.first_field.empty())
            fault += "; a # at the start of a line always opens a question";
        return fault;
    }
    if (header.label.empty())
        return "the question has no label";
    return {};
}

std::string texts_too_long_fault()
{
    return "the question texts pass the " + std::to_string(text_area_size) + " bytes of the question file";
}

class Compiler {
public:
    Compiler(SourceText& source, QuestionFile& file, CompileListener& listener)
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
        // take_block returns the character that begins the next line, so the loop ends at the end
        // of the text or when the listener stopped the work.
        while (c == '#' && !stopped_)
            c = take_block();
        return finish();
    }

private:
    // Records a fault; the first one is the outcome. The listener decides
    // whether the compiler reads on.
    void fault(CompileResult result, std::size_t line, const std::string& text)
    {
        // Later faults still reach the listener but leave the outcome alone, so it always
        // describes the earliest one.
        if (outcome_.result == CompileResult::compiled)
            outcome_ = CompileOutcome { result, line, text };
        if (listener_.error(line, result, text) == AfterError::stop)
            stopped_ = true;
    }

    // Tells the listener of a warning; its text is made only when the
    // listener keeps it.
    template <typename MakeText>
    void warn(std::size_t line, MakeText make_text)
    {
        // A source with a warning on each of millions of lines: once the
        // listener keeps no more texts, the rest are only counted.
        if (!keeps_texts_ || !listener_.keeps_texts()) {
            keeps_texts_ = false;
            ++warnings_not_kept_;
            return;
        }
        listener_.warning(line, std::string(make_text()));
    }

    CompileOutcome finish()
    {
        if (warnings_not_kept_ != 0)
            listener_.warnings_not_kept(std::exchange(warnings_not_kept_, 0));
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
                // Only the first character that is neither blank nor tab decides; a # further
                // along the line means nothing.
                if (in_leading_blanks && c != ' ' && c != '\t') {
                    blanks_then_hash = c == '#';
                    in_leading_blanks = false;
                }
            }
            if (blanks_then_hash)
                warn(lines_.number(), [&] { return "the line begins with blanks before its #, so it is no question line and is "
                                      "ignored"; });
        }
        return end_of_text;
    }

    QuestionEntry* take_header()
    {
        std::size_t header_line = lines_.number();
        HeaderScanner& scanner = scanner_;
        scanner.reset();
        if (std::optional<std::string_view> line = lines_.rest_of_line()) {
            scanner.take_line(*line, lines_.holds_zero_byte(*line));
        } else {
            for (int c = lines_.next(); c != end_of_text && c != '\n'; c = lines_.next())
                scanner.take(static_cast<char>(c));
        }
        if (utf8_)
            scanner.keep_whole_characters();
        const HeaderLine& header = scanner.header();
        // Most header lines are plain ("#3 Label Title"): told so at once,
        // without the texts the checks would make.
        const bool sound = !header.holds_zero_byte && header.number >= 1
            && header.number <= static_cast<int>(question_count) && !header.label.empty();
        if (!sound || !plain_header_form(header)) {
            if (std::string form = header_form_warning(header); !form.empty() && !header.holds_zero_byte)
                warn(header_line, [&] { return form; });
        }
        last_option_ = -1;
        if (!sound) {
            fault(CompileResult::improper_format, header_line, header_fault(header));
            return nullptr;
        }
        warn_about_cuts(header_line, header);
        auto index = static_cast<std::size_t>(header.number - 1);
        if (defined_at_[index] != 0)
            warn(header_line, [&] { return "question " + std::to_string(header.number) + " is defined again: this block replaces the "
                    "one at line " + std::to_string(defined_at_[index]) + ", whose text still takes room"; });
        defined_at_[index] = header_line;

        QuestionEntry& entry = file_.question_table[index];
        entry.text_offset = static_cast<std::uint32_t>(question_table_size + text_.stored());
        copy_text(entry.label, header.label);
        copy_text(entry.title, header.title);
        return &entry;
    }

    // "11 bytes long", or on a UTF-8 board "11 bytes long (9 characters)".
    [[nodiscard]] std::string length_of(std::size_t bytes, std::size_t continuations) const
    {
        std::string told = std::to_string(bytes) + " bytes long";
        if (listener_.texts_are_utf8() && continuations != 0)
            told += " (" + std::to_string(bytes - continuations) + " characters)";
        return told;
    }

    // "the first 27 bytes (13 characters) are kept: ..." on a UTF-8 board,
    // where a cut keeps whole characters.
    [[nodiscard]] std::string kept_of(std::string_view kept) const
    {
        std::string told = "the first " + std::to_string(kept.size()) + " bytes";
        if (listener_.texts_are_utf8())
            told += " (" + std::to_string(kept.size() - continuations_in(kept)) + " characters)";
        return told + " are kept: " + std::string(kept);
    }

    void warn_about_cuts(std::size_t line, const HeaderLine& header)
    {
        // The field's characters: those kept, those cut off whole, and
        // those a cut at a character's end took off the kept part.
        const auto characters = [](std::string_view kept, std::size_t cut_continuations, std::size_t kept_before) {
            return continuations_in(kept) + cut_continuations + (kept_before - kept.size())
                - (kept_before > kept.size() ? 1 : 0);
        };
        if (header.label_length > label_limit)
            warn(line, [&] { return "the label is "
                    + length_of(header.label_length,
                        characters(header.label, header.label_cut_continuations, label_limit))
                    + "; " + kept_of(header.label); });
        if (header.title_length > title_limit)
            warn(line, [&] { return "the title is "
                    + length_of(header.title_length,
                        characters(header.title, header.title_cut_continuations, title_limit))
                    + "; " + kept_of(header.title); });
    }

    // One question block from its header line; the first character of the
    // line after the block.
    int take_block()
    {
        QuestionEntry* entry = take_header();
        if (stopped_)
            return end_of_text;
        // Taken before any body line is stored, so that the difference at the end is this block's
        // length, its terminator included.
        std::size_t block_start = text_.stored();
        int c = lines_.start_line();
        for (; c != end_of_text && c != '#' && !stopped_; c = lines_.start_line())
            take_body_line(c);
        if (stopped_)
            return end_of_text;
        // When the block ended at a #, the reader already stands on the next header, so the line
        // before it is named as the one where the text ran over.
        if (!text_.append_terminator())
            too_long(c == '#' ? lines_.number() - 1 : lines_.number());
        if (entry != nullptr)
            entry->text_length = static_cast<std::uint16_t>(text_.stored() - block_start);
        return c;
    }

    // Once the area is full each further line may fail as well, so the fault is reported a single
    // time in the whole run.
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
        std::size_t pieces = 1;
        bool zero_byte = false;
        bool fits = true;
        OptionNumber option;
        const bool utf8 = utf8_;
        for (; c != end_of_text && c != '\n'; c = lines_.next()) {
            zero_byte = zero_byte || c == 0;
            option.take(static_cast<char>(c));
            if (length == piece.size()) {
                // On a UTF-8 board a piece ends after a whole character: the
                // start of one that goes on goes to the next piece.
                const std::size_t whole = utf8 && continues_utf8(static_cast<char>(c))
                    ? whole_characters_length(std::string_view(piece.data(), length))
                    : length;
                const std::size_t cut = whole == 0 ? length : whole;
                fits = text_.append_line(std::string_view(piece.data(), cut)) && fits;
                std::copy(piece.begin() + static_cast<long>(cut), piece.begin() + static_cast<long>(length), piece.begin());
                length -= cut;
                ++pieces;
            }
            piece[length++] = static_cast<char>(c);
            ++total;
        }
        fits = text_.append_line(std::string_view(piece.data(), length)) && fits;
        if (zero_byte)
            fault(CompileResult::improper_format, lines_.number(), "the line holds a zero byte");
        if (option.number() >= 0)
            check_option_order(option.number());
        if (!fits)
            too_long(lines_.number());
        if (total > stored_line_limit)
            warn(lines_.number(), [&] { return "the line is " + std::to_string(total) + " bytes long and is stored as "
                    + std::to_string(pieces) + " lines of at most " + std::to_string(stored_line_limit) + " bytes"
                    + (utf8 ? ", each of whole characters" : ""); });
    }

    // Option lines numbered 1), 2), 3) ... should not skip or repeat.
    void check_option_order(int number)
    {
        // The first option of a block may have any number. After option 2, a 4 is told as skipped
        // and a 1 or 2 as repeated.
        if (last_option_ >= 0 && number != last_option_ + 1)
            warn(lines_.number(), [&] { return "option " + std::to_string(number) + " follows option " + std::to_string(last_option_)
                    + (number <= last_option_ ? ": a number is repeated" : ": a number is skipped"); });
        last_option_ = number;
    }

    SourceLines lines_;
    // One scanner for every header line, so that its texts' room is reused.
    HeaderScanner scanner_;
    QuestionFile& file_;
    TextArea text_;
    CompileListener& listener_;
    CompileOutcome outcome_;
    // Whether the board's texts are UTF-8, asked once.
    bool utf8_ = listener_.texts_are_utf8();
    bool stopped_ = false;
    bool keeps_texts_ = true;
    std::size_t warnings_not_kept_ = 0;
    // The line of each question's last header, or 0.
    std::array<std::size_t, question_count> defined_at_ {};
    bool reported_too_long_ = false;
    // The last option line's number in the block, or -1.
    int last_option_ = -1;
};

} // namespace

CompileOutcome compile_questions(std::istream& source, QuestionFile& file, CompileListener& listener)
{
    SourceText text(source);
    Compiler compiler(text, file, listener);
    return compiler.run();
}

platform::Result<CompileOutcome> compile_source(platform::ByteSource& source, QuestionFile& file,
    CompileListener& listener)
{
    platform::FileInput buffer(source);
    std::istream in(&buffer);
    CompileOutcome outcome = compile_questions(in, file, listener);
    // A stream shows a failed read merely as the end of the text, so the buffer is asked
    // afterwards. A read failure outranks the outcome, which may come from half a source.
    if (!buffer.status())
        return buffer.status().failure();
    return outcome;
}

} // namespace pollfiles
