#include "settings_dialogue.h"
#include "program.h"

#include "rules_file.h"
#include "text_input.h"

#include "platform/console.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace rulesmod {

namespace {

using platform::line_end;

// How long the dialogue's save waits for another rulesmod's save, which
// holds the rules file's lock for milliseconds.
constexpr std::chrono::milliseconds another_save_waited_for { 2000 };
constexpr std::string_view not_recommended = "It is not recommended to change this during a running game!";

// An answer as a note cites it: in double quotes, or as a text with its
// control bytes written out.
class SettingsDialogue {
public:
    SettingsDialogue(std::istream& in, std::ostream& out, std::ostream& err, const std::filesystem::path& work_dir)
        : reader_(in)
        , out_(out)
        , err_(err)
        , work_dir_(work_dir)
    {
    }

    int run();

private:
    void line(std::string_view text) { platform::write_line(out_, text); }
    void prompt(std::string_view text) { platform::write_prompt(out_, text); }

    void print_banner();
    void print_settings();
    // Asks a yes/no question; nullopt once the input is exhausted.
    std::optional<bool> ask_yes(std::string_view question);
    // Reads one setting after its prompt, with a note on standard error
    // when the input holds no number there; false once the input is
    // exhausted.
    bool ask_number(std::string_view question, std::string_view setting, std::int32_t& field);
    bool ask_all_settings();
    bool note_end_of_input();
    int end_of_input();
    int load_failed(const platform::FixedName& path, const platform::Failure& failure);
    // The record written back, unless the file holds it already.
    platform::FileOutcome save(const std::filesystem::path& path, const LoadedRules& loaded);
    int save_failed(const platform::Failure& failure);

    TextReader reader_;
    std::ostream& out_;
    std::ostream& err_;
    const std::filesystem::path& work_dir_;
    GameRules rules_;
    std::array<char, 124> answer_word_ {};
    int reads_at_end_ = 0;
};

void SettingsDialogue::print_banner()
{
    line("Vorkanes Modify Game Utility");
    line("Version 2.5 - By the Vorkanes developers");
    line("");
}

void SettingsDialogue::print_settings()
{
    out_ << line_end;
    line("Current Settings are:");
    line(rules_.game_off == 1 ? "- Vorkanes is now turned OFF" : "- Vorkanes is now turned ON");
    out_ << "- Turns Per Day:  " << rules_.turns_per_day << line_end;
    out_ << "- Number of Planets Available for Sale:  " << rules_.planets_for_sale << line_end;
    out_ << "- Current Korbex Bank Balance:  " << rules_.bank_credits << line_end;
    out_ << "- Minimum Score Required to be Space Lord:  " << rules_.winning_score << line_end;
    line("");
}

// The first read that meets the end of the input changes nothing, so a
// script whose remembered answers lead to a save still saves; the second
// one ends the run, which would otherwise repeat without end.
bool SettingsDialogue::note_end_of_input()
{
    ++reads_at_end_;
    return reads_at_end_ < 2;
}

std::optional<bool> SettingsDialogue::ask_yes(std::string_view question)
{
    prompt(question);
    if (!read_word(reader_, answer_word_) && !note_end_of_input())
        return std::nullopt;
    std::transform(answer_word_.begin(), answer_word_.end(), answer_word_.begin(),
        [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
    return answer_word_[0] != 'N';
}

bool SettingsDialogue::ask_number(std::string_view question, std::string_view setting, std::int32_t& field)
{
    prompt(question);
    skip_white_space(reader_);
    const std::string ahead = reader_.peek_word(answer_word_.size() - 1);
    NumberRead read = read_number(reader_, field);
    if (read == NumberRead::no_digits) {
        // A sign without a digit is all that was taken; what follows it is
        // the next prompt's answer.
        const bool sign_taken = ahead.starts_with('+') || ahead.starts_with('-');
        err_ << program_name << ": " << platform::quoted_answer(sign_taken ? ahead.substr(0, 1) : ahead) << " is no number; "
             << setting << " stays " << field << '\n' << std::flush;
    }
    return read != NumberRead::end_of_text || note_end_of_input();
}

bool SettingsDialogue::ask_all_settings()
{
    line(not_recommended);
    if (!ask_number("Enter the number of turns allowed per day:  ", "turns per day", rules_.turns_per_day))
        return false;
    line(not_recommended);
    if (!ask_number("Enter the total number of planets in the universe:  ", "planets for sale",
            rules_.planets_for_sale))
        return false;
    line(not_recommended);
    if (!ask_number("Enter the number of credits that the bank starts with:  ", "bank credits", rules_.bank_credits))
        return false;
    line("Enter the number of points needed to become Space Lord");
    line("Recommended Settings:  100000 points for short game, 200000 for long game");
    return ask_number("Enter the score:  ", "winning score", rules_.winning_score);
}

int SettingsDialogue::end_of_input()
{
    out_ << line_end;
    line("End of input - the rules file was not changed.");
    platform::report(err_, program_name, "standard input", "cannot read: the input ended before the settings were accepted");
    return 1;
}

// A name that exists in several cases is no file: say so rather than that
// the lower-case name is missing.
int SettingsDialogue::load_failed(const platform::FixedName& path, const platform::Failure& failure)
{
    line("Unable to load Rules file");
    platform::Failure reason = failure;
    if (path.ambiguous)
        reason.reason = ambiguous_name_reason;
    platform::report(err_, program_name, reason);
    return 1;
}

int SettingsDialogue::save_failed(const platform::Failure& failure)
{
    line("ERROR!");
    line("The files can not be placed in the path specified!");
    line("Please delete vorkane.pth from the directory VERUDOR.EXE");
    line("resides, and create the appropriate directory for VORKANES");
    line("and then re-run KELDOS.EXE");
    platform::report(err_, program_name, failure);
    return 1;
}

platform::FileOutcome SettingsDialogue::save(const std::filesystem::path& path, const LoadedRules& loaded)
{
    // Rules that the file holds already need no new file. The lock is
    // still taken and let go, which ends what a dead save left (its lock
    // and the second name of its new file); where another save holds it,
    // that save's names are its own.
    if (rules_unchanged(rules_, loaded)) {
        (void)lock_rules(path, {});
        return { .state = platform::FileOutcome::State::done, .target = path };
    }
    platform::Result<platform::Lock> lock = lock_rules(path, another_save_waited_for);
    if (!lock)
        return { .target = path, .failure = lock.failure() };
    return save_rules(std::move(lock.value()), path, rules_, loaded);
}

int SettingsDialogue::run()
{
    print_banner();
    const platform::Result<platform::FixedName> found = find_rules_file(work_dir_);
    if (!found)
        return load_failed({}, found.failure());
    const platform::FixedName& path = found.value();
    const platform::Result<platform::FileIdentity> judged = judged_directory(path.path);
    platform::Result<LoadedRules> loaded = load_rules(path.path, rules_);
    if (!loaded)
        return load_failed(path, with_what_to_do(loaded.failure(), work_dir_));
    if (judged)
        loaded.value().directory = judged.value();

    std::optional<bool> turn_off = ask_yes("Do you wish to turn off Vorkanes?  ");
    if (!turn_off)
        return end_of_input();
    rules_.game_off = *turn_off ? 1 : 0;
    line(*turn_off ? "Vorkanes is now OFF!" : "Vorkanes is now ON!");

    for (;;) {
        print_settings();
        std::optional<bool> change = ask_yes("Do you wish to change these settings? ");
        if (!change)
            return end_of_input();
        if (*change) {
            if (!ask_all_settings())
                return end_of_input();
            continue;
        }
        if (rules_.turns_per_day <= 0) {
            line("Turns is not set properly.. Please change this parameter!");
            continue;
        }
        if (rules_.winning_score <= 0) {
            line("Winning Score is not set properly.. Please change this parameter!");
            continue;
        }
        break;
    }

    const platform::FileOutcome outcome = save(path.path, loaded.value());
    const platform::Status saved = outcome.status();
    if (!outcome.in_place())
        return save_failed(saved.failure());
    // Saved, but a step after the save failed: the rules are in place, and
    // the reason says what is left for the next run.
    if (!saved)
        platform::report(err_, program_name, saved.failure());
    line("Vorkanes Rules Modification is now complete");
    return saved ? 0 : 1;
}

} // namespace

int settings_dialogue(std::istream& in, std::ostream& out, std::ostream& err, const std::filesystem::path& work_dir)
{
    SettingsDialogue dialogue(in, out, err, work_dir);
    return dialogue.run();
}

} // namespace rulesmod
