#include "rules_script.h"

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

constexpr std::string_view program_name = "rulesmod";

// The settings by the names a script uses, in the order they are shown.
struct Setting {
    std::string_view key;
    std::int32_t GameRules::*field;
};

constexpr std::array<Setting, 4> numbers { {
    { "turns", &GameRules::turns_per_day },
    { "planets", &GameRules::planets_for_sale },
    { "credits", &GameRules::bank_credits },
    { "score", &GameRules::winning_score },
} };

// A decimal integer of the signed 32-bit range, with an optional sign.
std::optional<std::int32_t> number_of(std::string_view text)
{
    if (!text.empty() && text.front() == '+' && !text.substr(1).starts_with('-'))
        text.remove_prefix(1);
    std::int32_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// One --set KEY=VALUE applied to `rules`, or why it is refused.
std::optional<std::string> apply_setting(std::string_view assignment, GameRules& rules)
{
    std::size_t equals = assignment.find('=');
    if (equals == std::string_view::npos)
        return "--set " + platform::quoted_argument(assignment) + ": give KEY=VALUE";
    std::string_view key = assignment.substr(0, equals);
    std::string_view value = assignment.substr(equals + 1);
    if (key == "game") {
        if (value != "on" && value != "off")
            return "--set " + platform::quoted_argument(assignment) + ": game is on or off";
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
        out << "{\"game\": \"" << game << '"';
        for (const Setting& setting : numbers)
            out << ", \"" << setting.key << "\": " << rules.*setting.field;
        out << '}' << platform::line_end;
        return;
    }
    out << "game=" << game << platform::line_end;
    for (const Setting& setting : numbers)
        out << setting.key << '=' << rules.*setting.field << platform::line_end;
}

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
platform::Status save_possible(const fs::path& path)
{
    if (platform::Status allowed = platform::may_replace(path); !allowed)
        return allowed;
    return platform::lock_is_free(rules_lock(path));
}

std::optional<std::string> usage_problem(const platform::Arguments& arguments)
{
    const bool setting = arguments.has("set");
    if (arguments.has("show") && setting)
        return "--show and --set are separate jobs";
    if (arguments.has("json") && !arguments.has("show"))
        return "--json goes with --show";
    if (arguments.has("dry-run") && !setting)
        return "--dry-run goes with --set";
    return std::nullopt;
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
    auto refused_at = std::find_if(assignments.begin(), assignments.end(),
        [&probe](const std::string& assignment) { return apply_setting(assignment, probe).has_value(); });
    if (refused_at != assignments.end())
        return platform::usage_error(err, program_name, *apply_setting(*refused_at, probe));

    platform::Result<platform::FixedName> found = find_rules_file(work_dir);
    if (!found) {
        platform::report(err, program_name, found.failure());
        return 1;
    }
    const fs::path& path = found.value().path;
    // A save holds the lock from before the file is read: two saves never
    // pass each other.
    std::optional<platform::Replacement> replacement;
    if (arguments.has("set") && !arguments.has("dry-run")) {
        platform::Result<platform::Replacement> locked = lock_rules(path, std::chrono::milliseconds(0));
        if (!locked) {
            platform::report(err, program_name, locked.failure());
            return 1;
        }
        replacement.emplace(std::move(locked.value()));
    }
    GameRules rules;
    platform::Result<LoadedRules> loaded = load_rules(path, rules);
    if (!loaded) {
        platform::Failure reason = loaded.failure();
        if (found.value().ambiguous)
            reason.reason = "several files have this name in different cases";
        platform::report(err, program_name, reason);
        return 1;
    }
    // A stored game value other than 0 is off, and is written as 1.
    rules.game_off = rules.game_off != 0 ? 1 : 0;
    if (arguments.has("show")) {
        show(rules, arguments.has("json"), out);
        return 0;
    }
    for (const std::string& assignment : arguments.values("set"))
        (void)apply_setting(assignment, rules);
    if (std::optional<std::string> refused = refused_by_checks(rules)) {
        platform::report(err, program_name, platform::display_name(path), *refused + "; nothing was changed");
        return 2;
    }
    std::string line = format_rules(rules);
    line.resize(line.size() - 2);
    const bool unchanged = rules_unchanged(rules, loaded.value());
    if (arguments.has("dry-run")) {
        if (platform::Status possible = save_possible(path); !possible) {
            platform::report(err, program_name, possible.failure());
            return 1;
        }
        out << platform::display_name(path) << (unchanged ? ": unchanged: " : ": would be written: ") << line
            << platform::line_end;
        return 0;
    }
    if (!unchanged) {
        if (platform::Status saved = save_rules(*replacement, path, rules, loaded.value()); !saved) {
            platform::report(err, program_name, saved.failure());
            return 1;
        }
    }
    out << platform::display_name(path) << (unchanged ? ": unchanged: " : ": written: ") << line
        << platform::line_end;
    return 0;
}

} // namespace rulesmod
