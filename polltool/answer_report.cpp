#include "answer_report.h"

#include "program.h"

#include "pollfiles/question_file.h"
#include "pollfiles/response_file.h"

#include "platform/console.h"
#include "platform/file.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace polltool {

namespace fs = std::filesystem;

namespace {

using pollfiles::answer_record_size;
using pollfiles::question_count;
using pollfiles::record_head_size;

constexpr std::size_t bar_width = 40;

struct Counts {
    std::uint64_t records = 0;
    std::size_t trailing_bytes = 0;
    std::array<std::array<std::uint64_t, 256>, question_count> by_value {};
    std::array<std::uint64_t, question_count> answered {};
};

struct QuestionNames {
    std::string label;
    std::string title;
};

using Names = std::array<QuestionNames, question_count>;

template<std::size_t N>
std::string text_of(const std::array<char, N>& field)
{
    return std::string(field.data(), std::find(field.begin(), field.end(), '\0') - field.begin());
}

// Adds the answers of `whole` records to `counts`.
void count_chunk(const std::uint8_t* records, std::size_t whole, Counts& counts)
{
    for (std::size_t r = 0; r < whole; ++r) {
        const std::uint8_t* answers = records + r * answer_record_size + record_head_size;
        for (std::size_t q = 0; q < question_count; ++q)
            ++counts.by_value[q][answers[q]];
    }
}

platform::Result<Counts> count_answers(const fs::path& path)
{
    platform::Result<platform::File> opened = platform::File::open_board_file(path);
    if (!opened)
        return opened.failure();
    platform::Result<platform::FileIdentity> identity = opened.value().identity();
    if (!identity)
        return identity.failure();
    Counts counts;
    pollfiles::RecordChunks chunks(opened.value(), identity.value().size);
    for (;;) {
        platform::Result<pollfiles::RecordChunks::Chunk> chunk = chunks.next();
        if (!chunk)
            return chunk.failure();
        // The records of a hole have no answers.
        for (std::size_t q = 0; q < question_count; ++q)
            counts.by_value[q][0] += chunk.value().hole_records;
        count_chunk(chunk.value().records.data(), chunk.value().records.size() / answer_record_size, counts);
        if (chunk.value().last) {
            counts.records = chunks.records();
            counts.trailing_bytes = chunks.trailing_bytes();
            for (std::size_t q = 0; q < question_count; ++q)
                counts.answered[q] = counts.records - counts.by_value[q][0];
            return counts;
        }
    }
}

// The labels and titles, where the question file can be read; empty ones
// otherwise. A file the operator named must be readable.
bool read_names(const fs::path& path, bool named, Names& names, std::ostream& err)
{
    std::error_code ignored;
    if (!named && !fs::exists(fs::symlink_status(path, ignored)))
        return true;
    platform::Result<std::vector<std::uint8_t>> bytes = pollfiles::load_question_file(path);
    if (!bytes) {
        platform::report(err, program_name, bytes.failure());
        return !named;
    }
    auto read = pollfiles::parse_question_file(bytes.value());
    if (auto* error = std::get_if<std::string>(&read)) {
        platform::report(err, program_name, platform::display_name(path), "not a question file: " + *error);
        return !named;
    }
    const auto& table = std::get<pollfiles::ReadQuestionFile>(read).question_table;
    for (std::size_t q = 0; q < question_count; ++q)
        names[q] = { text_of(table[q].label), text_of(table[q].title) };
    return true;
}

std::string json_string(std::string_view text)
{
    std::string quoted = "\"";
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (byte < 0x20 || byte >= 0x7F) {
            // Bytes of the board's DOS code page are given as the Latin-1
            // characters of the same number, so the JSON stays valid UTF-8.
            std::array<char, 8> escaped {};
            (void)std::snprintf(escaped.data(), escaped.size(), "\\u%04x", byte);
            quoted += escaped.data();
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

// A text field of the CSV form: control bytes written as \xNN, a leading
// ' where a spreadsheet would take the field for a formula, and quotes
// where the field holds a comma or a quote.
std::string csv_field(std::string_view raw)
{
    std::string text = platform::printable(raw);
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

void write_text(const Counts& counts, const Names& names, const fs::path& answers, std::ostream& out)
{
    using platform::line_end;
    out << platform::display_name(answers) << ": " << counts.records << " records";
    if (counts.trailing_bytes != 0)
        out << ", and a trailing partial record of " << counts.trailing_bytes << " bytes that is not counted";
    out << line_end;
    for (std::size_t q = 0; q < question_count; ++q) {
        out << line_end << "Question " << q + 1;
        if (!names[q].label.empty())
            out << ": " << platform::printable(names[q].label);
        if (!names[q].title.empty())
            out << " - " << platform::printable(names[q].title);
        out << line_end << "  answered by " << counts.answered[q] << " of " << counts.records << line_end;
        for (std::size_t value = 1; value < 256; ++value) {
            std::uint64_t count = counts.by_value[q][value];
            if (count == 0)
                continue;
            double share = static_cast<double>(count) / static_cast<double>(counts.answered[q]);
            std::array<char, 64> figures {};
            (void)std::snprintf(figures.data(), figures.size(), "  %5zu: %10llu %6.1f%% ", value,
                static_cast<unsigned long long>(count), share * 100.0);
            auto bar = static_cast<std::size_t>(std::lround(share * static_cast<double>(bar_width)));
            out << figures.data() << std::string(std::max<std::size_t>(bar, 1), '#') << line_end;
        }
    }
}

void write_csv(const Counts& counts, const Names& names, std::ostream& out)
{
    out << "question,label,title,answer,count" << platform::line_end;
    for (std::size_t q = 0; q < question_count; ++q) {
        for (std::size_t value = 1; value < 256; ++value) {
            if (counts.by_value[q][value] != 0)
                out << q + 1 << ',' << csv_field(names[q].label) << ',' << csv_field(names[q].title) << ',' << value
                    << ',' << counts.by_value[q][value] << platform::line_end;
        }
    }
}

void write_json(const Counts& counts, const Names& names, std::ostream& out)
{
    out << "{\"records\": " << counts.records << ", \"questions\": [";
    for (std::size_t q = 0; q < question_count; ++q) {
        out << (q == 0 ? "" : ", ") << "{\"number\": " << q + 1 << ", \"label\": " << json_string(names[q].label)
            << ", \"title\": " << json_string(names[q].title) << ", \"answered\": " << counts.answered[q]
            << ", \"answers\": {";
        bool first = true;
        for (std::size_t value = 1; value < 256; ++value) {
            if (counts.by_value[q][value] == 0)
                continue;
            out << (first ? "" : ", ") << '"' << value << "\": " << counts.by_value[q][value];
            first = false;
        }
        out << "}}";
    }
    out << "]}" << platform::line_end;
}

} // namespace

int report_answers(const fs::path& answers, const fs::path& questions, bool questions_named, ReportFormat format,
    std::ostream& out, std::ostream& err)
{
    Names names;
    if (!read_names(questions, questions_named, names, err))
        return 2;
    platform::Result<Counts> counts = count_answers(answers);
    if (!counts) {
        platform::report(err, program_name, counts.failure());
        return 2;
    }
    if (counts.value().trailing_bytes != 0 && format != ReportFormat::text)
        platform::report(err, program_name, platform::display_name(answers),
            "warning: a trailing partial record of " + std::to_string(counts.value().trailing_bytes)
                + " bytes is not counted");
    switch (format) {
    case ReportFormat::text:
        write_text(counts.value(), names, answers, out);
        break;
    case ReportFormat::csv:
        write_csv(counts.value(), names, out);
        break;
    case ReportFormat::json:
        write_json(counts.value(), names, out);
        break;
    }
    out << std::flush;
    return 0;
}

} // namespace polltool
