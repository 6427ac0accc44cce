/*
 * Turns the bytes of a question file back into source text: stored texts become header lines
 * beginning with # and the body lines that store as them. The bytes are parsed first, then a
 * Recovery ties each defined question to one text as its last definition and reads leftover bytes
 * in the label and title fields as earlier definitions. Two passes over the texts follow, one that
 * counts the earlier texts each question gets and one that writes. Both must see the same texts in
 * the same order under the same numbers. Differences from the file's bytes are gathered as
 * warnings and do not stop the output.
 */
#include "pollfiles/source_recovery.h"

#include "pollfiles/stored_texts.h"
#include "pollfiles/text_owners.h"

#include "pollfiles/question_file.h"

#include <algorithm>
#include <iterator>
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
    // Counted from 1 as in the header line, so the entry at table index 0 is number 1.
    int number = 0;
    std::string label;
    // May be empty; the header then ends right after the label, with no blank behind it.
    std::string title;
};

// Holds the state of one recovery. An object is good for a single run: the steps append to order_
// and add to blocks_of_ without resetting them, and the warnings are moved out at the end.
class Recovery {
public:
    explicit Recovery(pollfiles::ReadQuestionFile file) : file_(std::move(file)) { }

    // Writes the source to `out` as it goes; the warnings.
    std::vector<std::string> run(std::ostream& out)
    {
        // The order matters: earlier_definitions skips questions without a final block,
        // count_blocks needs the final blocks and the earlier definitions, and write_source needs
        // the counts to line texts up with definitions.
        check_size();
        find_final_blocks();
        earlier_ = earlier_definitions();
        count_blocks();
        write_source(out);
        return std::move(warnings_);
    }

private:
    // The largest std::size_t, which no text index reaches, stands for "no text" and "no question"
    // alike.
    static constexpr std::size_t none = static_cast<std::size_t>(-1);

    static std::string question_name(std::size_t index) { return "question " + std::to_string(index + 1); }

    // Calls `visit(index, block)` for every text in the file's order: those
    // split at the zero bytes, then those that entries name apart.
    template<typename Visit>
    void for_each_block(Visit visit) const
    {
        // The index given here is the number by which the whole class knows a text. For the bytes
        // a b 0 c it visits text 0 (start 0, length 3, terminated) and text 1 (start 3, length 1,
        // not terminated). Blocks are made one at a time, so no list of them is kept.
        const std::vector<std::uint8_t>& texts = file_.texts;
        std::size_t index = 0;
        for (std::size_t start = 0; start < texts.size(); ++index) {
            const auto zero = std::find(texts.begin() + static_cast<long>(start), texts.end(), 0);
            const bool terminated = zero != texts.end();
            const std::size_t end = terminated ? static_cast<std::size_t>(zero - texts.begin()) + 1 : texts.size();
            visit(index, Block { .start = start, .length = end - start, .terminated = terminated });
            start = end;
        }
        // The numbering runs on from the split texts, so apart_[a] has the index split_texts() +
        // a; find_final_blocks counts on this.
        for (const Block& block : apart_)
            visit(index++, block);
    }

    // Adds warnings about the file as a whole; none of them keeps the source from being written.
    void check_size()
    {
        const auto& table = file_.question_table;
        if (std::none_of(table.begin(), table.end(), [](const QuestionEntry& entry) { return is_defined(entry); }))
            warnings_.push_back("it defines no question: the builder refuses a source without one");
        if (file_.texts.size() > text_area_size)
            warnings_.push_back("the texts take " + std::to_string(file_.texts.size())
                + " bytes, more than the " + std::to_string(text_area_size)
                + " the builder stores: it will refuse the source");
        const std::vector<std::uint8_t>& texts = file_.texts;
        if (!texts.empty() && texts.back() != 0) {
            // Searching backwards gives the count of bytes behind the last zero: 2 for a b 0 c d,
            // and the full size when there is no zero at all.
            const auto last_zero = std::find(texts.rbegin(), texts.rend(), 0);
            warnings_.push_back("the texts end without a zero byte: the last "
                + std::to_string(static_cast<std::size_t>(last_zero - texts.rbegin()))
                + " bytes are given as a question of their own");
        }
    }

    // The index of the text split at the zero bytes that starts at `start`
    // and is `length` bytes long, or none; `zeros_before` is the count of
    // zero bytes before `start`.
    [[nodiscard]] std::size_t split_text_at(std::size_t start, std::size_t length, std::size_t zeros_before) const
    {
        // A text can start only at 0 or right behind a zero byte. With the bytes a b 0 c d 0,
        // start 3 and length 3 give index 1, while length 2 stops short of the zero and gives
        // none.
        const std::vector<std::uint8_t>& texts = file_.texts;
        if (start >= texts.size() || (start != 0 && texts[start - 1] != 0))
            return none;
        const auto zero = std::find(texts.begin() + static_cast<long>(start), texts.end(), 0);
        const std::size_t end = zero != texts.end() ? static_cast<std::size_t>(zero - texts.begin()) + 1 : texts.size();
        if (end - start != length)
            return none;
        // Each split text before this one ends in exactly one zero, so the zeros before its start
        // are also its index.
        return zeros_before;
    }

    // For each question, the count of zero bytes before its text's start:
    // counted forward once over the texts, in the order of the starts.
    [[nodiscard]] std::array<std::size_t, question_count> zeros_before_starts() const
    {
        const std::vector<std::uint8_t>& texts = file_.texts;
        std::array<std::size_t, question_count> starts {};
        std::array<std::size_t, question_count> order {};
        for (std::size_t q = 0; q < question_count; ++q) {
            const QuestionEntry& entry = file_.question_table[q];
            // Table offsets count from the start of the file, starts from the end of the table.
            // Clamping to 0 and to the size of the texts keeps the ranges counted below valid,
            // also for entries that define nothing.
            starts[q] = std::min<std::size_t>(
                entry.text_offset >= question_table_size ? entry.text_offset - question_table_size : 0, texts.size());
            order[q] = q;
        }
        // With ascending starts each count takes up where the one before stopped, so the texts are
        // read once at most, however many questions there are. For starts 0, 4 and 10 the ranges
        // are 0 to 0, 0 to 4 and 4 to 10.
        std::sort(order.begin(), order.end(), [&starts](std::size_t a, std::size_t b) { return starts[a] < starts[b]; });
        std::array<std::size_t, question_count> zeros {};
        std::size_t counted_to = 0;
        std::size_t counted = 0;
        for (std::size_t q : order) {
            counted += static_cast<std::size_t>(std::count(texts.begin() + static_cast<long>(counted_to),
                texts.begin() + static_cast<long>(starts[q]), 0));
            counted_to = starts[q];
            zeros[q] = counted;
        }
        return zeros;
    }

    // The number of texts for_each_block gets by splitting, an unterminated tail included: a 0 b 0
    // c has two zeros and three texts. The two must agree, or the indexes of the texts in apart_
    // would be off.
    [[nodiscard]] std::size_t split_texts() const
    {
        const std::vector<std::uint8_t>& texts = file_.texts;
        const auto zeros = static_cast<std::size_t>(std::count(texts.begin(), texts.end(), 0));
        return zeros + (!texts.empty() && texts.back() != 0 ? 1 : 0);
    }

    // Each defined question's last definition is the text its entry names.
    void find_final_blocks()
    {
        final_block_.fill(none);
        const std::size_t split = split_texts();
        const std::array<std::size_t, question_count> zeros_before = zeros_before_starts();
        // Texts already tied to a question. A text can be the last definition of one question
        // only, so a second entry naming the same bytes gets a copy in apart_.
        std::vector<std::size_t> taken;
        for (std::size_t q = 0; q < question_count; ++q) {
            const QuestionEntry& entry = file_.question_table[q];
            if (!pollfiles::is_defined(entry))
                continue;
            const std::size_t start = entry.text_offset - question_table_size;
            std::size_t found = split_text_at(start, entry.text_length, zeros_before[q]);
            // Only when the entry names no whole split text is it looked for among the ones
            // already set apart.
            for (std::size_t a = 0; found == none && a < apart_.size(); ++a) {
                if (apart_[a].start == start && apart_[a].length == entry.text_length)
                    found = split + a;
            }
            // Reached both by an entry that cuts across the split texts and by one whose text
            // another question has taken. Either way the question gets a new text, which keeps the
            // final blocks distinct.
            if (found == none || std::find(taken.begin(), taken.end(), found) != taken.end()) {
                warnings_.push_back(question_name(q)
                    + ": its text is not one whole text of the file; it is given as a text of its own at the end");
                apart_.push_back({ start, entry.text_length, true });
                // The new text is the last in apart_: with 5 split texts, the first one set apart
                // gets index 5.
                found = split + apart_.size() - 1;
            }
            final_block_[q] = found;
            taken.push_back(found);
        }
        // Undefined questions keep none and stay out of order_, so using final_block_ through
        // order_ gives a real index.
        for (std::size_t q = 0; q < question_count; ++q) {
            if (final_block_[q] != none)
                order_.push_back(q);
        }
        // The final blocks are distinct, so the order has no ties. final_of depends on it, since
        // it compares with just the next question in line.
        std::sort(order_.begin(), order_.end(),
            [&](std::size_t a, std::size_t b) { return final_block_[a] < final_block_[b]; });
    }

    // The question whose last definition is text `b`, or none, for texts
    // asked in the file's order: `next` walks the questions in the order of
    // their last texts, which are all apart.
    [[nodiscard]] std::size_t final_of(std::size_t b, std::size_t& next) const
    {
        // Works only if a pass starts with `next` at 0 and asks for each text in ascending order;
        // a skipped final text would leave `next` stuck and hide the later ones.
        if (next < order_.size() && final_block_[order_[next]] == b)
            return order_[next++];
        return none;
    }

    // The definitions before the last that each question's label and title
    // fields call for, in source order (pairs of label and title layers,
    // the shorter list filled up in front with its first layer).
    std::vector<std::vector<Definition>> earlier_definitions()
    {
        std::vector<std::vector<Definition>> earlier(question_count);
        for (std::size_t q = 0; q < question_count; ++q) {
            if (final_block_[q] == none)
                continue;
            const QuestionEntry& entry = file_.question_table[q];
            const std::string where = question_name(q);
            // Bytes behind the terminating zero are what longer, earlier texts left. A label field
            // holding A B 0 D E and then zeros gives the last label "AB" and one layer "xxxDE",
            // the lost characters filled with x; a title gets blanks there instead.
            FieldHistory label = history_of(entry.label, label_limit, true, where, warnings_);
            FieldHistory title = history_of(entry.title, title_limit, false, where, warnings_);
            last_[q] = Definition { static_cast<int>(q + 1), label.last, title.last };
            if (!valid_label(label.last))
                warnings_.push_back(where + ": its label cannot be written in a source (empty, a blank, a "
                                                   "leading comma or a line end); the source will differ");
            // Each definition sets both fields, so the longer list decides how many are needed.
            // Without any layers the count is 0 and the question needs no earlier definition.
            std::size_t count = std::max(label.layers.size(), title.layers.size());
            for (std::size_t i = 0; i < count; ++i) {
                // Lines the two lists up at their ends. With 2 label layers and 3 title layers, i
                // = 0, 1, 2 takes label layers 0, 0, 1 and title layers 0, 1, 2.
                std::size_t label_at = i + label.layers.size() >= count ? i + label.layers.size() - count : 0;
                std::size_t title_at = i + title.layers.size() >= count ? i + title.layers.size() - count : 0;
                // A field without layers shows nothing of earlier texts, so its last text is
                // repeated, which leaves no other bytes behind.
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

    // Makes a new assigner from the same order, final blocks and needs each time. Both passes
    // start with their own, so a text gets the same owner when it is counted and when it is
    // written.
    [[nodiscard]] TextOwners assigner() const
    {
        std::array<std::size_t, question_count> needed {};
        for (std::size_t q = 0; q < question_count; ++q)
            needed[q] = earlier_[q].size();
        return TextOwners(order_, final_block_, needed);
    }

    // How many texts each question gets, its last one left out.
    void count_blocks()
    {
        TextOwners assign = assigner();
        // Texts left out one after the other are one warning: a file of
        // nothing but zero bytes holds over a million of them.
        struct Run {
            std::size_t first_block = 0;
            std::size_t last_block = 0;
            std::size_t first_start = 0;
            std::size_t last_start = 0;
        };
        // Neighbouring texts share one entry: texts 7, 8 and 9 make a single Run from 7 to 9, and
        // a text 11 after them starts another.
        std::vector<Run> left_out;
        std::size_t next_final = 0;
        for_each_block([&](std::size_t b, const Block& block) {
            // Final texts are settled already and are neither counted nor offered to the assigner.
            // write_source leaves them out in the same way.
            if (final_of(b, next_final) != none)
                return;
            if (std::optional<std::size_t> q = assign.owner(b))
                ++blocks_of_[*q];
            else if (!left_out.empty() && left_out.back().last_block + 1 == b)
                left_out.back() = { left_out.back().first_block, b, left_out.back().first_start, block.start };
            else
                left_out.push_back({ b, b, block.start, block.start });
        });
        // Fewer texts than needed definitions means that some leftover bytes cannot be accounted
        // for, as each definition needs a text to go with it.
        for (std::size_t q : order_) {
            if (assign.taken(q) < earlier_[q].size())
                warnings_.push_back(question_name(q) + ": what is left in its label or title field needs "
                    + "more earlier texts than the file has before its own; the source will differ");
        }
        // Starts are relative to the texts, so the table's size is added to report offsets in the
        // file.
        std::transform(left_out.begin(), left_out.end(), std::back_inserter(warnings_), [](const Run& run) {
            if (run.first_block == run.last_block)
                return "the text at offset " + with_commas(question_table_size + run.first_start)
                    + " comes after the last question's text, so no source gives it; it is left out";
            return "the " + with_commas(run.last_block - run.first_block + 1) + " texts at offsets "
                + with_commas(question_table_size + run.first_start) + " to "
                + with_commas(question_table_size + run.last_start)
                + " come after the last question's text, so no source gives them; they are left out";
        });
    }

    // 1310700 as "1,310,700".
    static std::string with_commas(std::size_t number)
    {
        const std::string digits = std::to_string(number);
        std::string grouped;
        // A comma goes where the digits still to come are a multiple of three: for the 7 digits of
        // 1310700, before i = 1 (6 left) and i = 4 (3 left). The test on i keeps one from leading
        // a number such as 100.
        for (std::size_t i = 0; i < digits.size(); ++i) {
            if (i != 0 && (digits.size() - i) % 3 == 0)
                grouped.push_back(',');
            grouped.push_back(digits[i]);
        }
        return grouped;
    }

    // Lines are gathered and written in large parts, as they are made: a
    // file of one-byte texts gives over a million short lines.
    void write_line(std::ostream& out, std::string_view line)
    {
        pending_ += line;
        pending_ += "\r\n";
        if (pending_.size() >= flush_size)
            flush(out);
    }

    // Must also be called once after the last line, since write_line leaves anything shorter than
    // flush_size in pending_.
    void flush(std::ostream& out)
    {
        out.write(pending_.data(), static_cast<std::streamsize>(pending_.size()));
        pending_.clear();
    }

    // Made once for a run of blocks of one definition (a file of a million
    // one-byte texts has a million header lines of a few questions).
    void write_header(std::ostream& out, const Definition& definition)
    {
        // Definitions are told apart by address, not content. This holds because last_ and
        // earlier_ are complete before writing starts; changing or moving a definition later could
        // leave an outdated header in use.
        if (header_of_ != &definition) {
            header_ = '#' + std::to_string(definition.number) + ' ' + definition.label;
            if (!definition.title.empty())
                header_ += ' ' + definition.title;
            header_of_ = &definition;
        }
        write_line(out, header_);
    }

    // The header goes out even for an empty text, since the definition itself has to appear in the
    // source.
    void write_block(std::ostream& out, const Definition& definition, const Block& block)
    {
        write_header(out, definition);
        // The view leaves out the terminating zero, which belongs to the stored length but to no
        // line.
        std::string_view text(reinterpret_cast<const char*>(file_.texts.data()) + block.start,
            block.terminated ? block.length - 1 : block.length);
        // An empty text is no lines.
        if (text.empty() && block.terminated)
            return;
        // Exact lines are tried for terminated texts only. An unterminated text, or one that no
        // lines store as, goes to nearest_lines, which adds a warning for what it changes.
        std::optional<std::vector<std::string>> lines = block.terminated ? lines_storing(text) : std::nullopt;
        if (!lines)
            lines = nearest_lines(text, "question " + std::to_string(definition.number) + " (text at offset "
                    + std::to_string(question_table_size + block.start) + ")", warnings_);
        for (const std::string& line : *lines)
            write_line(out, line);
    }

    // The second pass. It has to ask final_of and the assigner in the same order as count_blocks
    // did, because blocks_of_ is used here to place each text among its question's definitions.
    void write_source(std::ostream& out)
    {
        // A flush comes only after a line has been added, so the buffer can run past flush_size by
        // that line; the extra room usually spares a reallocation.
        pending_.reserve(flush_size + 4096);
        write_line(out, "Question source given back by polltool from pollques.dat.");
        TextOwners assign = assigner();
        std::array<std::size_t, question_count> written {};
        std::size_t next_final = 0;
        for_each_block([&](std::size_t b, const Block& block) {
            if (const std::size_t q = final_of(b, next_final); q != none) {
                write_block(out, last_[q], block);
                return;
            }
            // Texts without an owner were put in the warnings by count_blocks, so they are passed
            // over silently here.
            std::optional<std::size_t> q = assign.owner(b);
            if (!q)
                return;
            const std::vector<Definition>& needed = earlier_[*q];
            // Surplus texts come first and reuse the first definition, so that the needed ones end
            // up last, in order. With 5 texts and 2 definitions the padding is 3: texts 0 to 3
            // take definition 0 and text 4 takes definition 1.
            const std::size_t padding = blocks_of_[*q] > needed.size() ? blocks_of_[*q] - needed.size() : 0;
            const std::size_t i = written[*q]++;
            // A question that needs no earlier definition repeats its last label and title, which
            // leaves nothing extra in the fields.
            write_block(out, needed.empty() ? last_[*q] : needed[i < padding ? 0 : i - padding], block);
        });
        flush(out);
    }

    pollfiles::ReadQuestionFile file_;
    // The header line last made, and the definition it was made from.
    std::string header_;
    // Points into last_ or earlier_, and is null until the first header is made.
    const Definition* header_of_ = nullptr;
    // The texts that entries name apart from the split ones.
    std::vector<Block> apart_;
    // By question index, the number of its last text as for_each_block counts, or none if the
    // question is not defined.
    std::array<std::size_t, question_count> final_block_ {};
    // The defined questions, sorted by their final blocks.
    std::vector<std::size_t> order_;
    std::array<Definition, question_count> last_ {};
    // By question index, the definitions needed before the last, oldest first; empty for undefined
    // questions.
    std::vector<std::vector<Definition>> earlier_;
    // By question index, the earlier texts it was given, its final one not counted. Filled by the
    // first pass and read by the second.
    std::array<std::size_t, question_count> blocks_of_ {};
    std::vector<std::string> warnings_;
    static constexpr std::size_t flush_size = std::size_t { 64 } * 1024;
    // Output not yet written, kept to about flush_size so that memory does not grow with the
    // source.
    std::string pending_;
};

} // namespace

// Bytes that do not parse are turned away with the reason before a Recovery exists, so `out` is
// untouched in that case.
platform::Parsed<std::vector<std::string>> write_recovered_source(
    std::span<const std::uint8_t> question_file, std::ostream& out)
{
    auto read = pollfiles::parse_question_file(question_file);
    if (!read)
        return read.reason();
    Recovery recovery(std::move(read.value()));
    return recovery.run(out);
}

// Collects the output in a string stream, so unlike write_recovered_source it holds the whole
// source in memory.
platform::Parsed<RecoveredSource> recover_source(std::span<const std::uint8_t> question_file)
{
    std::ostringstream text;
    auto written = write_recovered_source(question_file, text);
    if (!written)
        return written.reason();
    // Calling str() on the moved stream lets the text be taken out of its buffer instead of
    // copied, which counts for a large source.
    return RecoveredSource { std::move(text).str(), std::move(written.value()) };
}

} // namespace pollfiles
