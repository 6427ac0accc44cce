// The pieces of a question file's stored texts from which a source is given
// back: the texts split at their zero bytes, what a label or title
// field's bytes say of the texts copied over it, and the body lines that
// store as a given text.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pollfiles::stored_texts {

// A question text in the file: from `start` (in the texts) up to and
// including its zero byte.
struct Block {
    std::size_t start = 0;
    std::size_t length = 0;
    bool terminated = true;
};

std::vector<Block> blocks_of(const std::vector<std::uint8_t>& texts);

// What copying texts over a field one after another must leave in it: the
// field's bytes, read as the last text, then the earlier texts (layers)
// that show behind its terminating zero, the first layer first.
struct FieldHistory {
    std::string last;
    std::vector<std::string> layers;
};

// The history of a label (`is_label`) or title field kept to `limit`
// characters; a warning for each byte that no builder could have left.
FieldHistory history_of(std::span<const char> field, std::size_t limit, bool is_label, const std::string& where,
    std::vector<std::string>& warnings);

bool valid_label(const std::string& label);
bool valid_title(const std::string& title);

// The body lines whose stored form is exactly `text`, or nothing.
std::optional<std::vector<std::string>> lines_storing(std::string_view text);

// The nearest lines for a text the builder could not have stored, with a
// warning for each difference.
std::vector<std::string> nearest_lines(std::string_view text, const std::string& where,
    std::vector<std::string>& warnings);

} // namespace pollfiles::stored_texts
