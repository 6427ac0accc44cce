/*
 * Runs rulesmod's jobs for a script: it prints settings, or applies KEY=VALUE changes and writes
 * the rules file back. run_rules_script settles the whole command line first, then finds the rules
 * file, locks it for a real save, loads it, and only then shows, checks or writes. The table of
 * number settings drives parsing, printing and key lookup alike, while game is handled apart
 * because its values are on and off. Helpers that can refuse return the reason as text, or an
 * empty optional when there is none. Command line and value refusals end with 2, other failures
 * with 1 or the busy status.
 */
#include "rules_script.h"
#include "program.h"

#include "rules_file.h"

#include "platform/console.h"
#include "platform/replacement.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <functional>
#include <limits>
#include <optional>
#include <string>

namespace rulesmod {

namespace fs = std::filesystem;

namespace {


// The settings by the names a script uses, in the order they are shown.
struct Setting {
    std::string_view key;
    // A pointer to a GameRules member, so that one table entry serves both to read the value and
    // to write it in whichever record is at hand.
    std::int32_t GameRules::*field;
};

// A number added here is parsed, shown and found by --get at once, but the two "unknown setting"
// messages list the names in their own text. The game setting is absent because its value is a
// word and its field is inverted.
constexpr std::array<Setting, 4> numbers { {
    { "turns", &GameRules::turns_per_day },
    { "planets", &GameRules::planets_for_sale },
    { "credits", &GameRules::bank_credits },
    { "score", &GameRules::winning_score },
} };

// A decimal integer of the signed 32-bit range, with an optional sign.
std::optional<std::int32_t> number_of(std::string_view text)
{
    // from_chars takes a minus but no plus, so one leading plus is dropped here. "+5" becomes "5";
    // "+-5" keeps its plus and is refused below instead of passing as -5.
    if (!text.empty() && text.front() == '+' && !text.substr(1).starts_with('-'))
        text.remove_prefix(1);
    std::int32_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // All of the text must be used up: "12a" stops at the "a" and is refused. 2147483648 is
    // refused as out of range, and a lone "+" is empty by now.
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// One --set KEY=VALUE applied to `rules`, or why it is refused.
std::optional<std::string> apply_setting(std::string_view assignment, GameRules& rules)
{
    // The first equals sign divides the text, so "turns=5=6" has the value "5=6", which number_of
    // refuses. A refusal leaves `rules` as it was.
    std::size_t equals = assignment.find('=');
    if (equals == std::string_view::npos)
        return "--set " + platform::quoted_argument(assignment) + ": give KEY=VALUE";
    std::string_view key = assignment.substr(0, equals);
    std::string_view value = assignment.substr(equals + 1);
    if (key == "game") {
        if (value != "on" && value != "off")
            return "--set " + platform::quoted_argument(assignment) + ": game is on or off";
        // The field records that the game is off, so "on" stores 0 and "off" stores 1.
        rules.game_off = value == "off" ? 1 : 0;
        return std::nullopt;
    }
    for (const Setting& setting : numbers) {
        if (key != setting.key)
            continue;
        std::optional<std::int32_t> number = number_of(value);
        if (!number)
            return "--set " + platform::quoted_argument(assignment)
                + ": the value is no decimal number from -2147483648 to 2147483647";
        rules.*setting.field = *number;
        return std::nullopt;
    }
    return "--set " + platform::quoted_argument(assignment)
        + ": unknown setting; the settings are game, turns, planets, credits and score";
}

void show(const GameRules& rules, bool json, std::ostream& out)
{
    const char* game = rules.game_off != 0 ? "off" : "on";
    if (json) {
        out << "{\"ok\": true, \"game\": \"" << game << '"';
        for (const Setting& setting : numbers)
            out << ", \"" << setting.key << "\": " << rules.*setting.field;
        out << '}' << platform::line_end;
        return;
    }
    out << "game=" << game << platform::line_end;
    for (const Setting& setting : numbers)
        out << setting.key << '=' << rules.*setting.field << platform::line_end;
}

// Judges the finished record, not one assignment, so a stored turns value of 0 refuses even a lone
// planets=3 until turns is set with it. Planets and credits may be zero or negative.
std::optional<std::string> refused_by_checks(const GameRules& rules)
{
    if (rules.turns_per_day <= 0)
        return "turns must be more than 0, not " + std::to_string(rules.turns_per_day);
    if (rules.winning_score <= 0)
        return "score must be more than 0, not " + std::to_string(rules.winning_score);
    return std::nullopt;
}

// What a real save would find before it writes: a file it may not
// replace, or another run's save under way.
platform::Status save_possible(const fs::path& path, std::chrono::milliseconds patience)
{
    return platform::Lock::check(rules_names(path), patience).status();
}

// Looks only at which options are present, not at their values, and gives the first conflict
// found. --dry-run with --show is refused through the rule that it needs --set.
std::optional<std::string> usage_problem(const platform::Arguments& arguments)
{
    const bool setting = arguments.has("set");
    const bool showing = arguments.has("show") || arguments.has("get");
    if (arguments.has("show") && setting)
        return "--show and --set are separate jobs";
    if (arguments.has("get") && (setting || arguments.has("show")))
        return "--get is a job of its own";
    if (arguments.has("json") && !arguments.has("show"))
        return "--json goes with --show";
    if (arguments.has("dry-run") && !setting)
        return "--dry-run goes with --set";
    if (arguments.has("quiet") && arguments.has("json"))
        return "--quiet and --json are not given together";
    if ((arguments.has("quiet") || arguments.has("wait")) && !setting && !showing)
        return std::string(arguments.has("quiet") ? "--quiet" : "--wait") + " goes with --show, --get or --set";
    return std::nullopt;
}

// Why a --get KEY is refused, or nothing.
std::optional<std::string> unknown_key(std::string_view key)
{
    if (key == "game" || std::any_of(numbers.begin(), numbers.end(), [&](const Setting& s) { return s.key == key; }))
        return std::nullopt;
    return "--get " + platform::quoted_argument(key)
        + ": unknown setting; the settings are game, turns, planets, credits and score";
}

// Prints bare values, one to a line, in the order the keys were given, and a repeated key prints
// again. An unknown key would print nothing, so unknown_key has to refuse it beforehand.
void get(const GameRules& rules, const std::vector<std::string>& keys, std::ostream& out)
{
    for (const std::string& key : keys) {
        if (key == "game") {
            out << (rules.game_off != 0 ? "off" : "on") << platform::line_end;
            continue;
        }
        for (const Setting& setting : numbers) {
            if (key == setting.key)
                out << rules.*setting.field << platform::line_end;
        }
    }
}

// The status of a failure to lock, load or save: busy is its own.
int failed(std::ostream& err, const platform::Failure& failure)
{
    platform::report(err, program_name, failure);
    return failure.busy ? platform::busy_status : 1;
}

} // namespace

int run_rules_script(const platform::Arguments& arguments, std::ostream& out, std::ostream& err,
    const fs::path& work_dir)
{
    if (std::optional<std::string> problem = usage_problem(arguments))
        return platform::usage_error(err, program_name, *problem);
    // Every value is checked before any file is read.
    GameRules probe;
    const std::vector<std::string> assignments = arguments.values("set");
    // The trial record takes each assignment up to the first refused one. Applying that one again
    // below yields its message, since a refused assignment changes nothing.
    auto refused_at = std::find_if(assignments.begin(), assignments.end(),
        [&probe](const std::string& assignment) { return apply_setting(assignment, probe).has_value(); });
    if (refused_at != assignments.end())
        return platform::usage_error(err, program_name, *apply_setting(*refused_at, probe));
    const std::vector<std::string> keys = arguments.values("get");
    if (auto unknown = std::find_if(keys.begin(), keys.end(), [](const std::string& key) { return unknown_key(key).has_value(); });
        unknown != keys.end())
        return platform::usage_error(err, program_name, *unknown_key(*unknown));
    auto waited = platform::wait_given(arguments);
    if (!waited)
        return platform::usage_error(err, program_name, waited.reason());
    const auto patience = std::chrono::milliseconds(waited.value());

    platform::Result<platform::FixedName> found = find_rules_file(work_dir);
    if (!found)
        return failed(err, found.failure());
    // A reference into `found`, which must therefore outlive every use of the path.
    const fs::path& path = found.value().path;
    // Judged before the lock is asked for, because waiting for it can take up to `patience` and
    // the directory may be replaced meanwhile. The comparison under the lock shows such a change
    // before the file is read.
    const platform::Result<platform::FileIdentity> judged = judged_directory(path);
    const bool dry_run = arguments.has("dry-run");
    // A save holds the lock from before the file is read: two saves never
    // pass each other.
    std::optional<platform::Lock> lock;
    if (arguments.has("set") && !dry_run) {
        platform::Result<platform::Lock> locked = lock_rules(path, patience);
        if (!locked)
            return failed(err, locked.failure());
        lock.emplace(std::move(locked.value()));
        if (platform::Status same = judged ? directory_as_judged(path, judged.value()) : platform::Status(); !same)
            return failed(err, same.failure());
    }
    GameRules rules;
    platform::Result<LoadedRules> loaded = load_rules(path, rules);
    if (loaded && judged)
        loaded.value().directory = judged.value();
    if (!loaded) {
        platform::Failure reason = with_what_to_do(loaded.failure(), work_dir);
        // A name found in several cases gets its own reason in place of the load's.
        if (found.value().ambiguous)
            reason.reason = ambiguous_name_reason;
        return failed(err, reason);
    }
    // A file that holds no five numbers is named: --show and --get stop
    // there, --set goes on as the dialogue does, so that it can repair it.
    if (const std::string& fault = loaded.value().fault; !fault.empty()) {
        platform::report(err, program_name, platform::display_name(path), fault);
        if (!arguments.has("set"))
            return 1;
    }
    // A stored game value other than 0 is off, and is written as 1.
    rules.game_off = rules.game_off != 0 ? 1 : 0;
    if (arguments.has("show")) {
        show(rules, arguments.has("json"), out);
        return 0;
    }
    if (arguments.has("get")) {
        get(rules, arguments.values("get"), out);
        return 0;
    }
    // Later assignments win: turns=5 followed by turns=9 leaves 9. The results can be dropped
    // because the trial run has already accepted each one.
    for (const std::string& assignment : arguments.values("set"))
        (void)apply_setting(assignment, rules);
    if (std::optional<std::string> refused = refused_by_checks(rules)) {
        // With an empty file, --set turns=20 alone is refused, as score is still 0; adding
        // score=100 lets it through and repairs the file.
        const bool lacking = !loaded.value().fault.empty();
        platform::report(err, program_name, platform::display_name(path),
            *refused + (lacking ? " (the values the file lacks read as 0)" : "") + "; nothing was changed");
        return 2;
    }
    std::string line = format_rules(rules);
    // Takes off the carriage return and line feed that format_rules appends, as the result line
    // adds its own line end.
    line.resize(line.size() - 2);
    const bool unchanged = rules_unchanged(rules, loaded.value());
    if (dry_run) {
        // Asked even when the rules are unchanged, and before the result line, so a dry run that
        // finds a save blocked prints no "would be written".
        if (platform::Status possible = save_possible(path, patience); !possible)
            return failed(err, possible.failure());
    }
    // Stays a success for a dry run and for unchanged rules, neither of which writes.
    platform::Status saved;
    if (!dry_run && !unchanged) {
        // The lock taken before the load passes to the save, so `lock` must not be used after
        // this.
        const platform::FileOutcome outcome = save_rules(std::move(*lock), path, rules, loaded.value());
        saved = outcome.status();
        // Not written, or written with a later step failed: the result
        // line only where the rules are in place.
        if (!outcome.in_place())
            return failed(err, saved.failure());
        if (!saved)
            platform::report(err, program_name, saved.failure());
    }
    if (!arguments.has("quiet"))
        out << platform::display_name(path)
            << (unchanged ? ": unchanged: " : dry_run ? ": would be written: " : ": written: ") << line
            << platform::line_end;
    // Status 1 here means that the rules are in place but a later step of the save failed.
    return saved ? 0 : 1;
}

} // namespace rulesmod
