/*
 * Turns a compiled question file back into source text that should compile to the same bytes, with
 * a warning wherever that cannot be reached. The texts are cut at their zero bytes into blocks,
 * and each block becomes one definition, written in file order. Blocks named by the table carry a
 * question's last header; the others are taken as earlier definitions, whose headers are worked
 * out from bytes left behind the terminators of the label and title fields. Recovery runs these
 * steps in a fixed order, each building on the members the one before has filled, and
 * lines_storing or nearest_lines then gives the body lines.
 */
#include "source_recovery.h"

#include "pollfiles/question_file.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

namespace polltool {

namespace {

using pollfiles::label_limit;
using pollfiles::question_count;
using pollfiles::question_table_size;
using pollfiles::QuestionEntry;
using pollfiles::stored_line_limit;
using pollfiles::text_area_size;
using pollfiles::title_limit;

constexpr char carriage_return = '\r';
constexpr char ctrl_z = '\x1A';

// A question text in the file: from `start` (in the texts) up to and
// including its zero byte.
struct Block {
    std::size_t start = 0;
    std::size_t length = 0;
    // False just for bytes left over after the last zero; write_source then has no closing byte to
    // drop.
    bool terminated = true;
};

// One definition of a question in the source: its header and its block.
struct Definition {
    int number = 0;
    std::string label;
    std::string title;
};

// Cuts after every zero byte, so two zeros in a row give a block of length 1, an empty text. The
// blocks cover the texts without gaps, and empty texts give no blocks.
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

// A carriage return is not among these, since lines_storing can keep one inside a line.
bool unrepresentable(char c)
{
    return c == '\n' || c == ctrl_z || c == '\0';
}

// What copying texts over a field one after another must leave in it: the
// field's bytes, read as the last text, then the earlier texts (layers)
// that show behind its terminating zero, the first layer first.
struct FieldHistory {
    std::string last;
    std::vector<std::string> layers;
};

// Works backwards from what copying strings into one field leaves: a shorter text covers only the
// front of a longer one, whose tail stays behind the new zero. Layers come out longest first,
// because a later layer can be seen only where it ended before the earlier one did. Bytes that
// were overwritten cannot be known and are filled in.
template<std::size_t N>
FieldHistory history_of(const std::array<char, N>& field, std::size_t limit, bool is_label, const std::string& where,
    std::vector<std::string>& warnings)
{
    const std::string_view name = is_label ? "label" : "title";
    FieldHistory history;
    // Without any zero in the field this is N, which the check below cuts down to the limit.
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
    for (std::size_t at = end + 1; at < N; ++at) {
        if (field[at] != '\0')
            last_set = at;
    }
    // Zero can stand for "nothing found" because the search starts at end + 1, which is at least
    // 1.
    if (last_set == 0)
        return history;
    if (last_set >= limit) {
        warnings.push_back(where + ": the " + std::string(name) + " field holds bytes past the "
            + std::to_string(limit) + " characters any " + std::string(name) + " can have; they are not given");
        // A text of at most limit characters has its last one at limit - 1. From there, step back
        // over zeros, since a layer has to end on a byte that is set; if that reaches the
        // terminator, no layer is left.
        last_set = limit - 1;
        while (last_set > end && field[last_set] == '\0')
            --last_set;
        if (last_set <= end)
            return history;
    }
    // Example: a field of a, zero, c, zero, e, zero has end 1 and last_set 4, so the lengths are 5
    // and then 3, for the zero at index 3. The label layers are "xxxxe" and "xxc"; copying them in
    // that order and then "a" gives the same field again.
    std::vector<std::size_t> lengths { last_set + 1 };
    for (std::size_t at = last_set; at > end + 1; --at) {
        if (field[at - 1] == '\0')
            lengths.push_back(at - 1);
    }
    // A label may hold no blank, so its unknown places take a letter; in a title a blank will do.
    const char filler = is_label ? 'x' : ' ';
    for (std::size_t length : lengths) {
        std::string layer;
        // Places up to the terminator, and zeros further on, were overwritten by later copies, so
        // whatever is put there vanishes again when the source is compiled.
        for (std::size_t at = 0; at < length; ++at)
            layer.push_back(at > end && field[at] != '\0' ? field[at] : filler);
        history.layers.push_back(layer);
    }
    return history;
}

// The header puts a blank between label and title, so a blank inside the label would move the rest
// of it into the title.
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
    const std::size_t n = text.size();
    // can_start[i]: text from i is lines; can_continue[i]: text from i is
    // the rest (at least one character) of a line cut after 78 characters.
    std::vector<char> can_start(n + 1, 0);
    // The entry at n stays 0: a line is cut only when at least one more character follows, so the
    // end of the text cannot be a continuation.
    std::vector<char> can_continue(n + 1, 0);
    // Nothing left over counts as valid, which lets the last line end the text and makes an empty
    // text give no lines at all.
    can_start[n] = 1;
    // next_bad[i]: the first byte from i on that no line can hold.
    std::vector<std::size_t> next_bad(n + 1, n);
    for (std::size_t i = n; i-- > 0;)
        next_bad[i] = unrepresentable(text[i]) ? i : next_bad[i + 1];
    // Finds the carriage return that closes a piece starting at `from`, looking no earlier than
    // `first`. A piece of 78 characters has its return at from + 78, hence the inclusive bound;
    // staying below next_bad also keeps the index inside the text.
    auto ends_line_at = [&](std::size_t from, std::size_t first) -> std::optional<std::size_t> {
        for (std::size_t at = first; at < next_bad[from] && at <= from + stored_line_limit; ++at) {
            if (text[at] == carriage_return && can_start[at + 1] != 0)
                return at;
        }
        return std::nullopt;
    };
    // A piece cut from a longer line is exactly 78 characters, so its return can stand in one
    // place only.
    auto cut_after_78 = [&](std::size_t from) {
        std::size_t cut = from + stored_line_limit;
        return cut < n && next_bad[from] > cut && text[cut] == carriage_return && can_continue[cut + 1] != 0;
    };
    // Goes from the end to the front because each answer depends on the flags of later positions,
    // which must be final by then.
    for (std::size_t i = n; i-- > 0;) {
        if (unrepresentable(text[i]))
            continue;
        // Starting the search at i + 1 demands a character in the continuation, while a new line,
        // searched from i, may be empty. Only a new line is barred from beginning with #, so a #
        // can still open a continuation.
        can_continue[i] = ends_line_at(i, i + 1).has_value() || cut_after_78(i) ? 1 : 0;
        can_start[i] = text[i] != '#' && (ends_line_at(i, i).has_value() || cut_after_78(i)) ? 1 : 0;
    }
    if (can_start[0] == 0)
        return std::nullopt;

    // Walks forward along the flags. Since can_start[0] holds, a piece that cannot end its line
    // here must be one that is cut, so the lookup can fail only where the cut is valid.
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < n) {
        std::string line;
        std::size_t first = at;
        for (;;) {
            // Ending the line is preferred to joining pieces. 78 letters, CR, "ab", CR give two
            // lines; with "#1" in place of "ab" the second could not start a line, so both pieces
            // become one line of 80 characters.
            if (std::optional<std::size_t> end = ends_line_at(at, first)) {
                line.append(text.substr(at, *end - at));
                at = *end + 1;
                break;
            }
            line.append(text.substr(at, stored_line_limit));
            // Skips the 78 characters and the carriage return stored after them, which is not part
            // of the line.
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
    // Keeps it to one warning for each text, however many such bytes it holds.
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
    // Reached with something in hand only when the last return is missing; a text that ends in a
    // return leaves the line empty.
    if (!line.empty()) {
        warnings.push_back(where + ": its text does not end with a carriage return; one is added");
        lines.push_back(line);
    }
    for (std::string& each : lines) {
        // Measured before the blank goes in, so the warning gives the length as stored.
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

// Holds one file while its source is rebuilt. A block's index in blocks_ is the key shared by
// final_block_, block_question_ and definitions_, so blocks may only be appended, and only before
// the latter two are sized. Call run once: it moves the result out.
class Recovery {
public:
    explicit Recovery(pollfiles::ReadQuestionFile file) : file_(std::move(file)), blocks_(blocks_of(file_.texts)) { }

    RecoveredSource run()
    {
        check_size();
        find_final_blocks();
        std::vector<std::vector<Definition>> earlier = earlier_definitions();
        assign_earlier_blocks(earlier);
        return write_source();
    }

private:
    static std::string question_name(std::size_t index) { return "question " + std::to_string(index + 1); }

    // Has to run before find_final_blocks, which may append blocks, so that back() here is still
    // the last block cut from the file.
    void check_size()
    {
        if (file_.texts.size() > text_area_size)
            result_.warnings.push_back("the texts take " + std::to_string(file_.texts.size())
                + " bytes, more than the " + std::to_string(text_area_size)
                + " the builder stores: it will refuse the source");
        if (!blocks_.empty() && !blocks_.back().terminated)
            result_.warnings.push_back("the texts end without a zero byte: the last " + std::to_string(blocks_.back().length)
                + " bytes are given as a question of their own");
    }

    // Each defined question's last definition is the block its entry
    // names.
    void find_final_blocks()
    {
        // -1 marks a question without a block; the default of 0 would name the first block.
        final_block_.fill(-1);
        std::vector<char> taken(blocks_.size(), 0);
        for (std::size_t q = 0; q < question_count; ++q) {
            const QuestionEntry& entry = file_.question_table[q];
            if (!pollfiles::is_defined(entry))
                continue;
            // Entries count offsets from the start of the file, blocks from the start of the texts
            // behind the table.
            std::size_t start = entry.text_offset - question_table_size;
            auto found = std::find_if(blocks_.begin(), blocks_.end(), [&](const Block& block) {
                return block.start == start && block.length == entry.text_length;
            });
            // Two entries may name the same block, but a block can carry one header only, so the
            // second question gets a copy of its own, as does an entry that covers just part of a
            // block.
            if (found == blocks_.end() || taken[static_cast<std::size_t>(found - blocks_.begin())] != 0) {
                result_.warnings.push_back(question_name(q)
                    + ": its text is not one whole text of the file; it is given as a text of its own at the end");
                blocks_.push_back({ start, entry.text_length, true });
                // Keeps taken as long as blocks_, as later questions look up the appended blocks
                // in it too.
                taken.push_back(1);
                final_block_[q] = static_cast<int>(blocks_.size() - 1);
                continue;
            }
            final_block_[q] = static_cast<int>(found - blocks_.begin());
            taken[static_cast<std::size_t>(found - blocks_.begin())] = 1;
        }
        // The reverse of final_block_, sized only now that no more blocks will be added; -1 marks
        // a block that no entry names.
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
            FieldHistory label = history_of(entry.label, label_limit, true, where, result_.warnings);
            FieldHistory title = history_of(entry.title, title_limit, false, where, result_.warnings);
            // assign_earlier_blocks reads last_, so this function must run first even where no
            // earlier definition turns up.
            last_[q] = Definition { static_cast<int>(q + 1), label.last, title.last };
            if (!valid_label(label.last))
                result_.warnings.push_back(where + ": its label cannot be written in a source (empty, a blank, a "
                                                   "leading comma or a line end); the source will differ");
            // Both lists are lined up at their ends. With two label layers and three title layers
            // the labels used are the first, the first and the second; repeating the first copy
            // leaves the field as it was. A field without layers uses its final text throughout.
            std::size_t count = std::max(label.layers.size(), title.layers.size());
            for (std::size_t i = 0; i < count; ++i) {
                std::size_t label_at = i + label.layers.size() >= count ? i + label.layers.size() - count : 0;
                std::size_t title_at = i + title.layers.size() >= count ? i + title.layers.size() - count : 0;
                Definition definition { static_cast<int>(q + 1),
                    label.layers.empty() ? label.last : label.layers[label_at],
                    title.layers.empty() ? title.last : title.layers[title_at] };
                // This only warns: the definition is kept, so that its block still gets a header.
                if (!valid_label(definition.label) || !valid_title(definition.title))
                    result_.warnings.push_back(where + ": what is left in its label or title field cannot be "
                                                       "written in a source; the source will differ");
                earlier[q].push_back(definition);
            }
            if (!valid_title(title.last))
                result_.warnings.push_back(where + ": its title holds a line feed or Ctrl-Z; the source will differ");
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
        definitions_.assign(blocks_.size(), std::nullopt);
        for (std::size_t b = 0; b < blocks_.size(); ++b) {
            if (block_question_[b] >= 0)
                definitions_[b] = last_[static_cast<std::size_t>(block_question_[b])];
        }
        std::vector<std::size_t> order;
        for (std::size_t q = 0; q < question_count; ++q) {
            if (final_block_[q] >= 0)
                order.push_back(q);
        }
        // A question can use only blocks before its own last one, so the one with the least choice
        // goes first. With last blocks 1 and 3 and blocks 0 and 2 free, the first question takes 0
        // and the second 2; the other way round, block 0 would be gone when the first needed it.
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
                result_.warnings.push_back(question_name(q) + ": what is left in its label or title field needs "
                    + "more earlier texts than the file has before its own; the source will differ");
        }
        for (std::size_t b = 0; b < blocks_.size(); ++b) {
            if (block_question_[b] >= 0 || used[b] != 0)
                continue;
            // The question whose last block is furthest on can take in the most leftovers. If even
            // that block comes before b, a definition here would replace the question's final
            // text, so the block keeps no definition and write_source passes over it.
            auto latest = std::max_element(order.begin(), order.end(),
                [&](std::size_t a, std::size_t c) { return final_block_[a] < final_block_[c]; });
            if (latest == order.end() || static_cast<std::size_t>(final_block_[*latest]) < b) {
                result_.warnings.push_back("the text at offset " + std::to_string(question_table_size + blocks_[b].start)
                    + " comes after the last question's text, so no source gives it; it is left out");
                continue;
            }
            assigned[*latest].push_back(b);
        }
        for (std::size_t q : order) {
            std::vector<std::size_t>& blocks = assigned[q];
            // Leftovers were added behind the blocks chosen earlier, so the list has to be put
            // back in file order before headers are handed out.
            std::sort(blocks.begin(), blocks.end());
            const std::vector<Definition>& needed = earlier[q];
            // The needed headers go to the last blocks, and the first header fills the extra ones
            // in front. With five blocks and two headers, padding is 3: blocks 0 to 3 get the
            // first header and block 4 the second. A question that needs none repeats its final
            // header, which changes nothing in its fields.
            std::size_t padding = blocks.size() > needed.size() ? blocks.size() - needed.size() : 0;
            for (std::size_t i = 0; i < blocks.size(); ++i) {
                const Definition& definition = needed.empty() ? last_[q] : needed[i < padding ? 0 : i - padding];
                definitions_[blocks[i]] = definition;
            }
        }
    }

    static void append_line(std::string& text, std::string_view line)
    {
        text.append(line);
        text.append("\r\n");
    }

    RecoveredSource write_source()
    {
        append_line(result_.text, "Question source given back by polltool from pollques.dat.");
        // Block order is the order of the texts in the file, so writing definitions in this order
        // puts the texts back where they were.
        for (std::size_t b = 0; b < blocks_.size(); ++b) {
            if (!definitions_[b])
                continue;
            const Definition& definition = *definitions_[b];
            // Question 3 with label FOOD and title "Best food" gives "#3 FOOD Best food"; an empty
            // title adds no trailing blank.
            std::string header = "#" + std::to_string(definition.number) + " " + definition.label;
            if (!definition.title.empty())
                header += " " + definition.title;
            append_line(result_.text, header);
            const Block& block = blocks_[b];
            std::string_view text(reinterpret_cast<const char*>(file_.texts.data()) + block.start,
                block.terminated ? block.length - 1 : block.length);
            // An exact answer is sought only for a text that had its zero byte. Anything else, or
            // a text no lines can store, gets the nearest lines and the warnings that go with
            // them.
            std::optional<std::vector<std::string>> lines = block.terminated ? lines_storing(text) : std::nullopt;
            if (!lines)
                lines = nearest_lines(text, "question " + std::to_string(definition.number) + " (text at offset "
                        + std::to_string(question_table_size + block.start) + ")", result_.warnings);
            for (const std::string& line : *lines)
                append_line(result_.text, line);
        }
        return std::move(result_);
    }

    // Must stay declared before blocks_: members are initialized in this order, and the
    // constructor cuts blocks_ out of file_.texts.
    pollfiles::ReadQuestionFile file_;
    std::vector<Block> blocks_;
    std::array<int, question_count> final_block_ {};
    std::array<Definition, question_count> last_ {};
    std::vector<int> block_question_;
    std::vector<std::optional<Definition>> definitions_;
    RecoveredSource result_;
};

} // namespace

// A file the parser rejects gives the parser's own message as the string; once it parses, the
// result is always a source, with any shortcomings told in its warnings.
std::variant<RecoveredSource, std::string> recover_source(std::span<const std::uint8_t> question_file)
{
    auto read = pollfiles::parse_question_file(question_file);
    if (auto* error = std::get_if<std::string>(&read))
        return *error;
    Recovery recovery(std::move(std::get<pollfiles::ReadQuestionFile>(read)));
    return recovery.run();
}

} // namespace polltool
