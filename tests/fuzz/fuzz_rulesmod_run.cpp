// A whole rulesmod run: the fuzzer's bytes are split into a rules file and
// the console input. The run ends; a save leaves one complete rules line,
// any other end leaves the rules file as it was and no other file behind.
#include "fuzz_support.h"

#include "rules_file.h"
#include "settings_dialogue.h"

#include <sstream>

namespace {

// Every line a note on an entry that held no number.
bool only_notes(const std::string& errors)
{
    std::istringstream lines(errors);
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("rulesmod: ") || line.find(" is no number; ") == std::string::npos)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto [rules_bytes, input] = fuzz_support::split<2>(
        std::string_view(reinterpret_cast<const char*>(data), size));
    const auto& dir = fuzz_support::scratch_dir();
    fuzz_support::clear_scratch_dir();
    fuzz_support::write_file(dir / "vorkane.rls", rules_bytes);

    std::istringstream in { std::string(input) };
    std::ostringstream out;
    std::ostringstream err;
    const int status = rulesmod::settings_dialogue(in, out, err, dir);
    const std::string after = fuzz_support::read_file(dir / "vorkane.rls");
    const std::string output = out.str();

    FUZZ_CHECK(status == 0 || status == 1);
    FUZZ_CHECK(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()) == 1);
    if (status == 0) {
        FUZZ_CHECK(output.ends_with("Vorkanes Rules Modification is now complete\n"));
        std::istringstream saved(after);
        rulesmod::GameRules rules;
        rulesmod::read_rules(saved, rules);
        FUZZ_CHECK(rulesmod::format_rules(rules) == after);
        FUZZ_CHECK(rules.turns_per_day > 0 && rules.winning_score > 0);
        FUZZ_CHECK(rules.game_off == 0 || rules.game_off == 1);
        FUZZ_CHECK(only_notes(err.str()));
    } else {
        const std::string errors = err.str();
        const std::string last = "rulesmod: standard input: cannot read: the input ended before the settings were "
                                 "accepted\n";
        FUZZ_CHECK(errors.ends_with(last) && only_notes(errors.substr(0, errors.size() - last.size())));
        FUZZ_CHECK(output.ends_with("\nEnd of input - the rules file was not changed.\n"));
        FUZZ_CHECK(after == rules_bytes);
    }
    return 0;
}
