#include "pollfiles/stored_texts.h"

#include "pollfiles/question_file.h"

#include <algorithm>

namespace pollfiles::stored_texts {

namespace {

using pollfiles::stored_line_limit;

constexpr char carriage_return = '\r';
constexpr char ctrl_z = '\x1A';

bool unrepresentable(char c)
{
    return c == '\n' || c == ctrl_z || c == '\0';
}

} // namespace

std::vector<Block> blocks_of(const std::vector<std::uint8_t>& texts)
{
    std::vector<Block> blocks;
    std::size_t start = 0;
    for (std::size_t at = 0; at < texts.size(); ++at) {
        if (texts[at] == 0) {
            blocks.push_back({ start, at + 1 - start, true });
            start = at + 1;
        }
    }
    if (start < texts.size())
        blocks.push_back({ start, texts.size() - start, false });
    return blocks;
}

FieldHistory history_of(std::span<const char> field, std::size_t limit, bool is_label, const std::string& where,
    std::vector<std::string>& warnings)
{
    const std::string_view name = is_label ? "label" : "title";
    FieldHistory history;
    std::size_t end = std::find(field.begin(), field.end(), '\0') - field.begin();
    if (end > limit) {
        warnings.push_back(where + ": the " + std::string(name) + " field holds more than "
            + std::to_string(limit) + " characters; the first " + std::to_string(limit) + " are given");
        end = limit;
    }
    history.last.assign(field.data(), end);

    // The layers: the last non-zero byte behind the terminator ends the
    // first layer; each zero between marks where a later layer ended.
    std::size_t last_set = 0;
    for (std::size_t at = end + 1; at < field.size(); ++at) {
        if (field[at] != '\0')
            last_set = at;
    }
    if (last_set == 0)
        return history;
    if (last_set >= limit) {
        warnings.push_back(where + ": the " + std::string(name) + " field holds bytes past the "
            + std::to_string(limit) + " characters any " + std::string(name) + " can have; they are not given");
        last_set = limit - 1;
        while (last_set > end && field[last_set] == '\0')
            --last_set;
        if (last_set <= end)
            return history;
    }
    std::vector<std::size_t> lengths { last_set + 1 };
    for (std::size_t at = last_set; at > end + 1; --at) {
        if (field[at - 1] == '\0')
            lengths.push_back(at - 1);
    }
    const char filler = is_label ? 'x' : ' ';
    for (std::size_t length : lengths) {
        std::string layer;
        for (std::size_t at = 0; at < length; ++at)
            layer.push_back(at > end && field[at] != '\0' ? field[at] : filler);
        history.layers.push_back(layer);
    }
    return history;
}

bool valid_label(const std::string& label)
{
    return !label.empty() && label[0] != ',' && std::none_of(label.begin(), label.end(), [](char c) {
        return c == ' ' || unrepresentable(c);
    });
}

bool valid_title(const std::string& title)
{
    return std::none_of(title.begin(), title.end(), unrepresentable);
}

// The body lines whose stored form is exactly `text`: each line as its
// pieces of at most 78 characters, each followed by a carriage return; no
// line may begin with #. Lines end at the first carriage return that
// leaves a way to the end, so content holds a carriage return only where
// it must. Nothing when no lines give `text`.
std::optional<std::vector<std::string>> lines_storing(std::string_view text)
{
    // An empty text is no lines: the common case of a file of zero bytes,
    // given without the tables below.
    if (text.empty())
        return std::vector<std::string>();
    const std::size_t n = text.size();
    // can_start[i]: text from i is lines; can_continue[i]: text from i is
    // the rest (at least one character) of a line cut after 78 characters.
    std::vector<char> can_start(n + 1, 0);
    std::vector<char> can_continue(n + 1, 0);
    can_start[n] = 1;
    // next_bad[i]: the first byte from i on that no line can hold.
    std::vector<std::size_t> next_bad(n + 1, n);
    for (std::size_t i = n; i-- > 0;)
        next_bad[i] = unrepresentable(text[i]) ? i : next_bad[i + 1];
    auto ends_line_at = [&](std::size_t from, std::size_t first) -> std::optional<std::size_t> {
        for (std::size_t at = first; at < next_bad[from] && at <= from + stored_line_limit; ++at) {
            if (text[at] == carriage_return && can_start[at + 1] != 0)
                return at;
        }
        return std::nullopt;
    };
    auto cut_after_78 = [&](std::size_t from) {
        std::size_t cut = from + stored_line_limit;
        return cut < n && next_bad[from] > cut && text[cut] == carriage_return && can_continue[cut + 1] != 0;
    };
    for (std::size_t i = n; i-- > 0;) {
        if (unrepresentable(text[i]))
            continue;
        can_continue[i] = ends_line_at(i, i + 1).has_value() || cut_after_78(i) ? 1 : 0;
        can_start[i] = text[i] != '#' && (ends_line_at(i, i).has_value() || cut_after_78(i)) ? 1 : 0;
    }
    if (can_start[0] == 0)
        return std::nullopt;

    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < n) {
        std::string line;
        std::size_t first = at;
        for (;;) {
            if (std::optional<std::size_t> end = ends_line_at(at, first)) {
                line.append(text.substr(at, *end - at));
                at = *end + 1;
                break;
            }
            line.append(text.substr(at, stored_line_limit));
            at += stored_line_limit + 1;
            first = at + 1;
        }
        lines.push_back(line);
    }
    return lines;
}

// The nearest lines for a text the builder could not have stored.
std::vector<std::string> nearest_lines(std::string_view text, const std::string& where,
    std::vector<std::string>& warnings)
{
    std::vector<std::string> lines;
    std::string line;
    bool warned_bytes = false;
    for (char c : text) {
        if (c == carriage_return) {
            lines.push_back(line);
            line.clear();
        } else if (unrepresentable(c)) {
            if (!warned_bytes)
                warnings.push_back(where + ": its text holds a line feed, Ctrl-Z or zero byte, which no source can "
                                           "give; such bytes are left out");
            warned_bytes = true;
        } else {
            line.push_back(c);
        }
    }
    if (!line.empty()) {
        warnings.push_back(where + ": its text does not end with a carriage return; one is added");
        lines.push_back(line);
    }
    for (std::string& each : lines) {
        if (each.size() > stored_line_limit)
            warnings.push_back(where + ": a stored line of " + std::to_string(each.size())
                + " characters; it will be stored in pieces of 78");
        if (!each.empty() && each[0] == '#') {
            warnings.push_back(where + ": a stored line begins with #; it is given with a blank in front");
            each.insert(each.begin(), ' ');
        }
    }
    return lines;
}

} // namespace pollfiles::stored_texts
