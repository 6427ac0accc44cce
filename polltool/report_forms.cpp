#include "report_forms.h"

#include "platform/console.h"
#include "platform/json.h"
#include "platform/text_columns.h"
#include "platform/text_encoding.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace polltool {

using platform::json_string;
using pollfiles::question_count;

constexpr std::size_t bar_width = 40;

// A text field of the CSV form: the decoded text with what a terminal acts
// on written out as the text form writes it (a cell may reach a terminal:
// C0 controls and DEL as \xNN, C1 and bidirectional controls as \u{202E})
// but without the text form's quotes, and each backslash of the text as
// \\, so that every cell is the one text it was made from; a leading '
// where a spreadsheet would take the field for a formula, and CSV's own
// quotes where the field holds a comma or a quote.
std::string csv_field(std::string_view utf8)
{
    std::string text;
    for (std::size_t start = 0;;) {
        const std::size_t slash = utf8.find('\\', start);
        text += platform::written_out(utf8.substr(start, slash == std::string_view::npos ? slash : slash - start));
        if (slash == std::string_view::npos)
            break;
        text += "\\\\";
        start = slash + 1;
    }
    if (!text.empty() && std::string_view("=+-@").find(text.front()) != std::string_view::npos)
        text.insert(text.begin(), '\'');
    if (text.find_first_of(",\"\r\n") == std::string_view::npos)
        return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

namespace {

// What the forms write beside each answer value of one question, looked up
// by the value's byte rather than searched for.
struct ValueTable {
    std::array<std::string_view, 256> option {};
    std::array<bool, 256> unknown {};
};

ValueTable value_table(const QuestionView& question)
{
    ValueTable table;
    for (const auto& [number, text] : question.options) {
        if (number >= 0 && number < 256)
            table.option[static_cast<std::size_t>(number)] = text;
    }
    for (int value : question.unknown_values)
        table.unknown[static_cast<std::size_t>(value)] = true;
    return table;
}

std::string value_note(const QuestionView& question, const ValueTable& table, std::size_t value)
{
    if (question.stale)
        return "answers to a question the question file does not define";
    if (table.unknown[value])
        return "no option " + std::to_string(value) + " in the question's text";
    return {};
}

// `text` as shown on a terminal, cut with "..." to fit `room` columns: the
// decoded text is cut a character at a time, so that what it shows written
// out (\xNN, its quotes) stays whole.
std::string fitted(std::string_view text, std::size_t room)
{
    std::string shown = platform::shown_on_terminal(text);
    if (platform::text_columns(shown) <= room)
        return shown;
    if (room < 4)
        return std::string(std::min<std::size_t>(room, 3), '.');
    std::string_view kept = text;
    while (!kept.empty()) {
        do
            kept.remove_suffix(1);
        while (!kept.empty() && (static_cast<unsigned char>(kept.back()) & 0xC0) == 0x80);
        // A character cut in two is no character: drop its lead byte too.
        while (!kept.empty() && (static_cast<unsigned char>(kept.back()) & 0xC0) == 0xC0)
            kept.remove_suffix(1);
        shown = platform::shown_on_terminal(kept) + "...";
        if (platform::text_columns(shown) <= room)
            return shown;
    }
    return "...";
}

} // namespace

std::vector<std::size_t> values_shown(const Report& report, const QuestionView& question)
{
    const auto q = static_cast<std::size_t>(question.number - 1);
    std::vector<std::size_t> values;
    for (std::size_t value = 1; value < 256; ++value) {
        if (report.counts.by_value[q][value] != 0 || question.options.contains(static_cast<int>(value)))
            values.push_back(value);
    }
    return values;
}

namespace {

// A question's chart within the report's columns: each value's figures,
// then its option's text (cut with "..." to leave the bars at least
// min_bar columns), then a bar, all bars of the question on one scale of
// at most bar_width columns, in the room the longest text leaves.
void write_chart(const Report& report, const QuestionView& question, const ValueTable& table, std::ostream& out)
{
    // At least 10 columns for the bars, or a third of what the figures
    // leave on a narrow terminal.
    const std::size_t left = report.columns > 27 ? report.columns - 27 : 0;
    const std::size_t min_bar = std::min<std::size_t>(10, left / 3);
    const auto q = static_cast<std::size_t>(question.number - 1);
    const std::uint64_t answered = report.counts.answered[q];
    struct Line {
        std::string figures;
        std::string text;
        std::uint64_t count = 0;
    };
    std::vector<Line> lines;
    std::size_t longest = 0;
    for (std::size_t value : values_shown(report, question)) {
        const std::uint64_t count = report.counts.by_value[q][value];
        const double share = answered == 0 ? 0.0 : static_cast<double>(count) / static_cast<double>(answered);
        std::array<char, 64> figures {};
        (void)std::snprintf(figures.data(), figures.size(), "  %5zu: %10llu %6.1f%%", value,
            static_cast<unsigned long long>(count), share * 100.0);
        const std::size_t room = report.columns > std::strlen(figures.data()) + 1 + min_bar + 1
            ? report.columns - std::strlen(figures.data()) - 1 - min_bar - 1
            : 0;
        std::string text = table.option[value].empty() ? std::string() : std::string(table.option[value]);
        if (!question.stale && table.unknown[value])
            text += (text.empty() ? "(" : " (") + value_note(question, table, value) + ")";
        Line line { figures.data(), text.empty() ? std::string() : fitted(text, room), count };
        longest = std::max(longest, platform::text_columns(line.text));
        lines.push_back(std::move(line));
    }
    const std::size_t used = 27 + 1 + longest + 1;
    const std::size_t scale = std::clamp<std::size_t>(report.columns > used ? report.columns - used : 1, 1, bar_width);
    for (const Line& line : lines) {
        out << line.figures;
        if (!line.text.empty())
            out << ' ' << line.text;
        if (line.count != 0) {
            const double share = static_cast<double>(line.count) / static_cast<double>(answered);
            const auto bar = static_cast<std::size_t>(std::lround(share * static_cast<double>(scale)));
            out << ' ' << std::string(std::max<std::size_t>(bar, 1), '#');
        }
        out << platform::line_end;
    }
}

} // namespace

namespace {

// A line of the report fitted to its width: wrapped at blanks, each line
// after the first indented two columns more than the first.
void write_fitted(std::ostream& out, const Report& report, std::string_view indent, std::string_view text)
{
    const std::vector<std::string> lines = platform::wrapped(text,
        report.columns > indent.size() ? report.columns - indent.size() : 1, 2);
    for (const std::string& line : lines)
        out << indent << line << platform::line_end;
}

} // namespace

void write_text(const Report& report, std::ostream& out)
{
    using platform::line_end;
    std::string first = platform::printable(report.answers_name) + ": " + std::to_string(report.counts.records) + " records";
    if (report.counts.trailing_bytes != 0)
        first += ", and a trailing partial record of " + std::to_string(report.counts.trailing_bytes)
            + " bytes that is not counted";
    first += report.questions_name ? "; questions from " + platform::printable(*report.questions_name)
                                   : std::string("; no question file, numbers only");
    write_fitted(out, report, "", first);
    for (const QuestionView& question : report.questions) {
        const auto q = static_cast<std::size_t>(question.number - 1);
        out << line_end;
        std::string heading = "Question " + std::to_string(question.number);
        if (!question.label.empty())
            heading += ": " + platform::shown_on_terminal(question.label);
        if (!question.title.empty())
            heading += " - " + platform::shown_on_terminal(question.title);
        write_fitted(out, report, "", heading);
        if (question.stale)
            write_fitted(out, report, "  ",
                "note: the question file does not define this question; these answers are left from an old poll: "
                "pollmaint --clear "
                    + std::to_string(question.number) + " clears them");
        write_fitted(out, report, "  ",
            "answered by " + std::to_string(report.counts.answered[q]) + " of " + std::to_string(report.counts.records));
        const ValueTable table = value_table(question);
        write_chart(report, question, table, out);
    }
}

void write_csv(const Report& report, std::ostream& out)
{
    out << "question,label,title,records,answered,answer,option,count,note" << platform::line_end;
    for (const QuestionView& question : report.questions) {
        const auto q = static_cast<std::size_t>(question.number - 1);
        const auto row = [&](std::string_view answer, std::string_view option, std::uint64_t count,
                             std::string_view note) {
            out << question.number << ',' << csv_field(question.label) << ',' << csv_field(question.title) << ','
                << report.counts.records << ',' << report.counts.answered[q] << ',' << answer << ','
                << csv_field(option) << ',' << count << ',' << csv_field(note) << platform::line_end;
        };
        const std::vector<std::size_t> values = values_shown(report, question);
        const ValueTable table = value_table(question);
        // A question nobody answered, without option lines, still has its row.
        if (values.empty())
            row("", "", 0, "");
        for (std::size_t value : values)
            row(std::to_string(value), table.option[value], report.counts.by_value[q][value],
                value_note(question, table, value));
    }
}

void write_json(const Report& report, std::ostream& out)
{
    // File names are bytes; JSON strings are valid UTF-8.
    const auto name = [](const std::string& bytes) { return json_string(bytes); };
    out << "{\"ok\": true, \"answers_file\": " << name(report.answers_name) << ", \"questions_file\": "
        << (report.questions_name ? name(*report.questions_name) : "null")
        << ", \"records\": " << report.counts.records << ", \"by_question\": [";
    bool first_question = true;
    for (const QuestionView& question : report.questions) {
        const auto q = static_cast<std::size_t>(question.number - 1);
        out << (first_question ? "" : ", ") << "{\"number\": " << question.number << ", \"label\": "
            << json_string(question.label) << ", \"title\": " << json_string(question.title)
            << ", \"defined\": " << (question.defined ? "true" : "false") << ", \"stale\": "
            << (question.stale ? "true" : "false") << ", \"answered\": " << report.counts.answered[q]
            << ", \"answers\": {";
        first_question = false;
        bool first = true;
        for (std::size_t value : values_shown(report, question)) {
            out << (first ? "" : ", ") << '"' << value << "\": " << report.counts.by_value[q][value];
            first = false;
        }
        out << "}, \"options\": {";
        first = true;
        for (const auto& [number, text] : question.options) {
            out << (first ? "" : ", ") << '"' << number << "\": " << json_string(text);
            first = false;
        }
        out << "}, \"unknown_values\": [";
        for (std::size_t i = 0; i < question.unknown_values.size(); ++i)
            out << (i == 0 ? "" : ", ") << question.unknown_values[i];
        out << "]}";
    }
    out << "]}" << platform::line_end;
}

} // namespace polltool
