#include "rules_file.h"

#include "platform.h"
#include "text_input.h"

#include <array>
#include <fstream>
#include <functional>

namespace rulesmod {

namespace fs = std::filesystem;

namespace {

bool names_directory(const fs::path& path)
{
    std::error_code ignored;
    return fs::is_directory(path, ignored);
}

} // namespace

std::string first_line_of_path_file(std::istream& in)
{
    TextReader reader(in);
    std::string text;
    while (text.size() < directory_text_limit) {
        int c = reader.get();
        if (c == TextReader::end_of_text)
            break;
        text.push_back(static_cast<char>(c));
        if (c == '\n')
            break;
    }
    // The directory is a zero-terminated text: a zero byte ends it.
    text.erase(std::min(text.find('\0'), text.size()));
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

std::string read_data_dir(const fs::path& work_dir, std::string_view path_file)
{
    fs::path path = platform::fixed_file(work_dir, path_file);
    if (names_directory(path))
        return {};
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open())
        return {};
    return platform::directory_prefix(first_line_of_path_file(in));
}

fs::path rules_path(const fs::path& work_dir, const std::string& data_dir)
{
    return platform::fixed_file(work_dir / data_dir, rules_file_name);
}

void read_rules(std::istream& in, GameRules& rules)
{
    TextReader reader(in);
    const std::array<std::reference_wrapper<std::int32_t>, 5> fields {
        rules.turns_per_day, rules.planets_for_sale, rules.bank_credits, rules.winning_score, rules.game_off,
    };
    for (std::int32_t& field : fields) {
        if (read_number(reader, field) != NumberRead::stored)
            break;
    }
}

bool load_rules(const fs::path& path, GameRules& rules)
{
    if (names_directory(path))
        return false;
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open())
        return false;
    read_rules(in, rules);
    in.close();
    return !in.fail();
}

std::string format_rules(const GameRules& rules)
{
    return std::to_string(rules.turns_per_day) + ' ' + std::to_string(rules.planets_for_sale) + ' '
        + std::to_string(rules.bank_credits) + ' ' + std::to_string(rules.winning_score) + ' '
        + std::to_string(rules.game_off) + "\r\n";
}

bool save_rules(const fs::path& path, const GameRules& rules)
{
    return platform::replace_file(path, format_rules(rules));
}

} // namespace rulesmod
