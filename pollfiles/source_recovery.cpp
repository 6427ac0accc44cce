#include "pollfiles/source_recovery.h"

#include "pollfiles/stored_texts.h"

#include "pollfiles/question_file.h"

#include <algorithm>
#include <array>
#include <optional>
#include <ostream>
#include <sstream>
#include <string_view>

namespace pollfiles {

namespace {

using pollfiles::label_limit;
using pollfiles::question_count;
using pollfiles::question_table_size;
using pollfiles::QuestionEntry;
using pollfiles::stored_line_limit;
using pollfiles::text_area_size;
using pollfiles::title_limit;
using namespace stored_texts;

// One definition of a question in the source: its header and its block.
struct Definition {
    int number = 0;
    std::string label;
    std::string title;
};

class Recovery {
public:
    explicit Recovery(pollfiles::ReadQuestionFile file) : file_(std::move(file)), blocks_(blocks_of(file_.texts)) { }

    // Writes the source to `out` as it goes; the warnings.
    std::vector<std::string> run(std::ostream& out)
    {
        check_size();
        find_final_blocks();
        earlier_ = earlier_definitions();
        assign_earlier_blocks(earlier_);
        write_source(out);
        return std::move(warnings_);
    }

private:
    static std::string question_name(std::size_t index) { return "question " + std::to_string(index + 1); }

    void check_size()
    {
        if (file_.texts.size() > text_area_size)
            warnings_.push_back("the texts take " + std::to_string(file_.texts.size())
                + " bytes, more than the " + std::to_string(text_area_size)
                + " the builder stores: it will refuse the source");
        if (!blocks_.empty() && !blocks_.back().terminated)
            warnings_.push_back("the texts end without a zero byte: the last " + std::to_string(blocks_.back().length)
                + " bytes are given as a question of their own");
    }

    // Each defined question's last definition is the block its entry
    // names.
    void find_final_blocks()
    {
        final_block_.fill(-1);
        std::vector<char> taken(blocks_.size(), 0);
        for (std::size_t q = 0; q < question_count; ++q) {
            const QuestionEntry& entry = file_.question_table[q];
            if (!pollfiles::is_defined(entry))
                continue;
            std::size_t start = entry.text_offset - question_table_size;
            auto found = std::find_if(blocks_.begin(), blocks_.end(), [&](const Block& block) {
                return block.start == start && block.length == entry.text_length;
            });
            if (found == blocks_.end() || taken[static_cast<std::size_t>(found - blocks_.begin())] != 0) {
                warnings_.push_back(question_name(q)
                    + ": its text is not one whole text of the file; it is given as a text of its own at the end");
                blocks_.push_back({ start, entry.text_length, true });
                taken.push_back(1);
                final_block_[q] = static_cast<int>(blocks_.size() - 1);
                continue;
            }
            final_block_[q] = static_cast<int>(found - blocks_.begin());
            taken[static_cast<std::size_t>(found - blocks_.begin())] = 1;
        }
        block_question_.assign(blocks_.size(), -1);
        for (std::size_t q = 0; q < question_count; ++q) {
            if (final_block_[q] >= 0)
                block_question_[static_cast<std::size_t>(final_block_[q])] = static_cast<int>(q);
        }
    }

    // The definitions before the last that each question's label and title
    // fields call for, in source order (pairs of label and title layers,
    // the shorter list filled up in front with its first layer).
    std::vector<std::vector<Definition>> earlier_definitions()
    {
        std::vector<std::vector<Definition>> earlier(question_count);
        for (std::size_t q = 0; q < question_count; ++q) {
            if (final_block_[q] < 0)
                continue;
            const QuestionEntry& entry = file_.question_table[q];
            const std::string where = question_name(q);
            FieldHistory label = history_of(entry.label, label_limit, true, where, warnings_);
            FieldHistory title = history_of(entry.title, title_limit, false, where, warnings_);
            last_[q] = Definition { static_cast<int>(q + 1), label.last, title.last };
            if (!valid_label(label.last))
                warnings_.push_back(where + ": its label cannot be written in a source (empty, a blank, a "
                                                   "leading comma or a line end); the source will differ");
            std::size_t count = std::max(label.layers.size(), title.layers.size());
            for (std::size_t i = 0; i < count; ++i) {
                std::size_t label_at = i + label.layers.size() >= count ? i + label.layers.size() - count : 0;
                std::size_t title_at = i + title.layers.size() >= count ? i + title.layers.size() - count : 0;
                Definition definition { static_cast<int>(q + 1),
                    label.layers.empty() ? label.last : label.layers[label_at],
                    title.layers.empty() ? title.last : title.layers[title_at] };
                if (!valid_label(definition.label) || !valid_title(definition.title))
                    warnings_.push_back(where + ": what is left in its label or title field cannot be "
                                                       "written in a source; the source will differ");
                earlier[q].push_back(definition);
            }
            if (!valid_title(title.last))
                warnings_.push_back(where + ": its title holds a line feed or Ctrl-Z; the source will differ");
        }
        return earlier;
    }

    // Every block that no entry names is an earlier definition of some
    // question whose last block comes later. The questions that need
    // earlier definitions get them first, earliest last block first; the
    // blocks left over repeat the first earlier definition of the question
    // whose last block comes last after them.
    void assign_earlier_blocks(const std::vector<std::vector<Definition>>& earlier)
    {
        definitions_.assign(blocks_.size(), nullptr);
        for (std::size_t b = 0; b < blocks_.size(); ++b) {
            if (block_question_[b] >= 0)
                definitions_[b] = &last_[static_cast<std::size_t>(block_question_[b])];
        }
        std::vector<std::size_t> order;
        for (std::size_t q = 0; q < question_count; ++q) {
            if (final_block_[q] >= 0)
                order.push_back(q);
        }
        std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return final_block_[a] < final_block_[b]; });

        std::vector<std::vector<std::size_t>> assigned(question_count);
        std::vector<char> used(blocks_.size(), 0);
        for (std::size_t q : order) {
            for (std::size_t b = 0; b < static_cast<std::size_t>(final_block_[q]) && assigned[q].size() < earlier[q].size(); ++b) {
                if (block_question_[b] < 0 && used[b] == 0) {
                    used[b] = 1;
                    assigned[q].push_back(b);
                }
            }
            if (assigned[q].size() < earlier[q].size())
                warnings_.push_back(question_name(q) + ": what is left in its label or title field needs "
                    + "more earlier texts than the file has before its own; the source will differ");
        }
        for (std::size_t b = 0; b < blocks_.size(); ++b) {
            if (block_question_[b] >= 0 || used[b] != 0)
                continue;
            auto latest = std::max_element(order.begin(), order.end(),
                [&](std::size_t a, std::size_t c) { return final_block_[a] < final_block_[c]; });
            if (latest == order.end() || static_cast<std::size_t>(final_block_[*latest]) < b) {
                warnings_.push_back("the text at offset " + std::to_string(question_table_size + blocks_[b].start)
                    + " comes after the last question's text, so no source gives it; it is left out");
                continue;
            }
            assigned[*latest].push_back(b);
        }
        for (std::size_t q : order) {
            std::vector<std::size_t>& blocks = assigned[q];
            std::sort(blocks.begin(), blocks.end());
            const std::vector<Definition>& needed = earlier[q];
            std::size_t padding = blocks.size() > needed.size() ? blocks.size() - needed.size() : 0;
            for (std::size_t i = 0; i < blocks.size(); ++i) {
                const Definition& definition = needed.empty() ? last_[q] : needed[i < padding ? 0 : i - padding];
                definitions_[blocks[i]] = &definition;
            }
        }
    }

    static void write_line(std::ostream& out, std::string_view line)
    {
        out << line << "\r\n";
    }

    void write_source(std::ostream& out)
    {
        write_line(out, "Question source given back by polltool from pollques.dat.");
        std::string header;
        for (std::size_t b = 0; b < blocks_.size(); ++b) {
            if (definitions_[b] == nullptr)
                continue;
            const Definition& definition = *definitions_[b];
            header.assign(1, '#');
            header += std::to_string(definition.number);
            header += ' ';
            header += definition.label;
            if (!definition.title.empty()) {
                header += ' ';
                header += definition.title;
            }
            write_line(out, header);
            const Block& block = blocks_[b];
            std::string_view text(reinterpret_cast<const char*>(file_.texts.data()) + block.start,
                block.terminated ? block.length - 1 : block.length);
            std::optional<std::vector<std::string>> lines = block.terminated ? lines_storing(text) : std::nullopt;
            if (!lines)
                lines = nearest_lines(text, "question " + std::to_string(definition.number) + " (text at offset "
                        + std::to_string(question_table_size + block.start) + ")", warnings_);
            for (const std::string& line : *lines)
                write_line(out, line);
        }
    }

    pollfiles::ReadQuestionFile file_;
    std::vector<Block> blocks_;
    std::array<int, question_count> final_block_ {};
    std::array<Definition, question_count> last_ {};
    std::vector<int> block_question_;
    std::vector<std::vector<Definition>> earlier_;
    // The definition each block gets in the source, or none.
    std::vector<const Definition*> definitions_;
    std::vector<std::string> warnings_;
};

} // namespace

std::variant<std::vector<std::string>, std::string> write_recovered_source(
    std::span<const std::uint8_t> question_file, std::ostream& out)
{
    auto read = pollfiles::parse_question_file(question_file);
    if (auto* error = std::get_if<std::string>(&read))
        return *error;
    Recovery recovery(std::move(std::get<pollfiles::ReadQuestionFile>(read)));
    return recovery.run(out);
}

std::variant<RecoveredSource, std::string> recover_source(std::span<const std::uint8_t> question_file)
{
    std::ostringstream text;
    auto written = write_recovered_source(question_file, text);
    if (auto* error = std::get_if<std::string>(&written))
        return *error;
    return RecoveredSource { std::move(text).str(), std::move(std::get<std::vector<std::string>>(written)) };
}

} // namespace pollfiles
