#include "maintenance_dialogue.h"

#include "answer_update.h"
#include "line_input.h"
#include "program.h"
#include "question_builder.h"

#include "pollfiles/board_names.h"
#include "pollfiles/question_file.h"

#include "platform/console.h"
#include "platform/dos_names.h"
#include "platform/dos_number.h"
#include "platform/quoting.h"
#include "platform/replacement.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <cstdint>
#include <span>
#include <string_view>

namespace pollmaint {

namespace {

// Only the first character counts, so "no" and "Nothing" decline, while " n" with a leading blank
// does not. An empty answer, which the end of the input also gives, means yes.
bool declines(const LineBuffer& answer)
{
    return !answer.is_empty() && (answer.text().front() == 'n' || answer.text().front() == 'N');
}

void explain_clearing(std::ostream& out)
{
    line(out, "");
    line(out, "You may now clear user responses for particular questions.");
    line(out, "You will probably want to do this when you add new questions.");
    line(out, "or change questions.");
    line(out, "");
}

// The question numbers entered, as zero-based indices in the order given,
// duplicates kept; at most 20.
class QuestionIndices {
public:
    // There is no bounds check here: the caller has to ask full() first, as the loop in
    // collect_questions does.
    void append(std::int16_t index) { entries_[count_++] = index; }
    [[nodiscard]] bool full() const { return count_ == entries_.size(); }
    [[nodiscard]] bool empty() const { return count_ == 0; }
    [[nodiscard]] std::span<const std::int16_t> entries() const { return std::span(entries_).first(count_); }

private:
    std::array<std::int16_t, pollfiles::question_count> entries_ {};
    std::size_t count_ = 0;
};

// What an answer at the clearing prompt says beyond the number taken from
// it: nothing, or a note for the operator, who may have meant more.
std::optional<std::string> note_on_answer(std::string_view answer, std::int16_t number)
{
    // `number` has been cut to 16 bits, so it is compared with the full reading: "65541" arrives
    // as 5 and gets the last note, "3,4" gets the one about a single number, and "abc" has no
    // digits and clears nothing.
    const platform::DosNumber read = platform::read_dos_number(answer);
    const std::string quoted = platform::quoted_answer(answer);
    if (read.digits() == 0 || number < 1 || number > static_cast<int>(pollfiles::question_count))
        return quoted + " is no question number from 1 to 20; nothing cleared for it";
    if (answer.find_first_not_of(" \t", read.taken()) != std::string_view::npos)
        return quoted + ": only question " + std::to_string(number) + " is taken; give one number a line";
    if (read.negative() || read.magnitude() != static_cast<std::uint64_t>(number))
        return quoted + " is taken as question " + std::to_string(number);
    return std::nullopt;
}

// The dialogue's messages.
class DialogueVoice : public UpdateVoice {
public:
    explicit DialogueVoice(std::ostream& out) : out_(out) { }
    void starting() override
    {
        line(out_, "");
        line(out_, "Updating response file...");
    }
    void copied(std::uint64_t records) override
    {
        out_ << records << " records processed" << platform::line_end << std::flush;
    }
    void failed(std::string_view message) override { line(out_, message); }

private:
    std::ostream& out_;
};

// The dialogue's update, with its messages on `out`; the exit status.
int clear_answers(std::ostream& out, std::ostream& err, const std::filesystem::path& dir,
    std::span<const std::int16_t> question_indices)
{
    DialogueVoice voice(out);
    platform::Change change;
    return update_answers({ .question_indices = question_indices }, change, voice, err, dir).status;
}

QuestionIndices collect_questions(LineReader& console, std::ostream& out, std::ostream& err, LineBuffer& line_buffer)
{
    QuestionIndices question_indices;
    // Refused numbers take no place, so the prompt comes back until 20 are accepted or an empty
    // line or the end of the input stops it; a number entered twice takes two places.
    while (!question_indices.full()) {
        platform::write_prompt(out, "Clear user responses for which question ([ENTER] to end) ? ");
        console.read_answer(line_buffer);
        if (line_buffer.is_empty())
            break;
        std::int16_t number = text_to_int(line_buffer.text());
        if (std::optional<std::string> note = note_on_answer(line_buffer.text(), number))
            err << program_name << ": " << *note << '\n' << std::flush;
        if (number >= 1 && number <= static_cast<int>(pollfiles::question_count))
            question_indices.append(static_cast<std::int16_t>(number - 1));
    }
    return question_indices;
}

} // namespace

int maintenance_dialogue(std::istream& in, std::ostream& out, std::ostream& err, const std::filesystem::path& dir)
{
    LineReader console(in);
    LineBuffer line_buffer;

    line(out, "VELNOR Poll Booth Maintenance Utility  v1.0");
    line(out, "By the VELNOR Poll Booth developers");
    line(out, "");
    platform::write_prompt(out, "Do you want to rebuild the questions file (Y/n) ? ");
    console.read_answer(line_buffer);
    // A rebuild that was asked for and did not give a new question file
    // fails the run, also when the answers are cleared after it.
    int status = 0;
    if (!declines(line_buffer)) {
        const Built built = build_question_file(console, out, err, dir, line_buffer);
        if (built.fails_the_run())
            status = 1;
        // Where a signal ends the dialogue before the clearing, the
        // operator is told that questions and answers may now disagree.
        if (built.outcome == BuildOutcome::created)
            platform::say_if_interrupted(std::string(program_name) + ": "
                + platform::printable(platform::display_name(platform::fixed_file(dir, pollfiles::question_file_name).path))
                + ": the new question file is in place; no answers were cleared (interrupted): run pollmaint --clear "
                  "... or pollmaint --restore-questions\n");
    }

    explain_clearing(out);
    QuestionIndices question_indices = collect_questions(console, out, err, line_buffer);
    platform::say_if_interrupted({});
    if (!question_indices.empty() && clear_answers(out, err, dir, question_indices.entries()) != 0)
        status = 1;
    out << std::flush;
    return status;
}

} // namespace pollmaint
