// Bytes as vorkane.rls and as vorkane.pth: the reads never fail, the rules
// read back what they write, and the directory text stays in its bounds.
#include "fuzz_support.h"

#include "rules_file.h"

#include <sstream>

namespace {

bool same(const rulesmod::GameRules& a, const rulesmod::GameRules& b)
{
    return a.turns_per_day == b.turns_per_day && a.planets_for_sale == b.planets_for_sale
        && a.bank_credits == b.bank_credits && a.winning_score == b.winning_score && a.game_off == b.game_off;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    std::istringstream rules_in(bytes);
    rulesmod::GameRules rules;
    rulesmod::read_rules(rules_in, rules);
    const std::string line = rulesmod::format_rules(rules);
    FUZZ_CHECK(line.size() <= 5 * 11 + 4 + 2 && line.ends_with("\r\n"));
    std::istringstream back_in(line);
    rulesmod::GameRules back;
    rulesmod::read_rules(back_in, back);
    FUZZ_CHECK(same(rules, back));

    std::istringstream path_in(bytes);
    const std::string text = rulesmod::first_line_of_path_file(path_in);
    FUZZ_CHECK(text.size() <= rulesmod::directory_text_limit);
    FUZZ_CHECK(text.find('\n') == std::string::npos && text.find('\0') == std::string::npos);
    return 0;
}
