#include "question_builder.h"

#include "platform.h"

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>

namespace pollmaint {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view question_file_name = "pollques.dat";
constexpr std::uint8_t carriage_return = 0x0D;

void put_u32(std::uint8_t* at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void put_u16(std::uint8_t* at, std::uint16_t value)
{
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

// Copies `text` and its terminating zero over the start of `field`; what
// stood behind that in the field stays, as the poll module has always seen.
template<std::size_t N>
void copy_text(std::array<char, N>& field, std::string_view text)
{
    static_assert(N > 0);
    std::size_t length = std::min(text.size(), N - 1);
    std::copy_n(text.begin(), length, field.begin());
    field[length] = '\0';
}

bool is_header_line(std::string_view line)
{
    return !line.empty() && line.front() == '#';
}

bool holds_zero_byte(std::string_view line)
{
    return line.find('\0') != std::string_view::npos;
}

class TextArea {
public:
    explicit TextArea(QuestionFile& file) : file_(file) { file_.bytes_stored = 0; }

    [[nodiscard]] std::size_t stored() const { return file_.bytes_stored; }

    // Stores a body line in pieces of at most 78 characters, each followed
    // by a carriage return; an empty line stores one carriage return.
    bool append_body_line(std::string_view line)
    {
        do {
            std::string_view piece = line.substr(0, stored_line_limit);
            line.remove_prefix(piece.size());
            if (!fits(piece.size() + 1))
                return false;
            append(piece);
            append_byte(carriage_return);
        } while (!line.empty());
        return true;
    }

    bool append_terminator()
    {
        if (!fits(1))
            return false;
        append_byte(0);
        return true;
    }

private:
    [[nodiscard]] bool fits(std::size_t count) const { return stored() + count <= text_area_size; }
    void append(std::string_view text)
    {
        std::copy(text.begin(), text.end(), file_.text_area.begin() + static_cast<std::ptrdiff_t>(stored()));
        file_.bytes_stored = static_cast<std::uint16_t>(stored() + text.size());
    }
    void append_byte(std::uint8_t byte)
    {
        file_.text_area[stored()] = byte;
        file_.bytes_stored = static_cast<std::uint16_t>(stored() + 1);
    }

    QuestionFile& file_;
};

// Takes a header line into its entry; false when the line is improper.
bool take_header(std::string_view line, QuestionFile& file, std::size_t stored, QuestionEntry*& entry)
{
    if (holds_zero_byte(line))
        return false;
    HeaderLine header = parse_header_line(line);
    if (header.number < 1 || header.number > static_cast<int>(question_count) || header.label.empty())
        return false;
    entry = &file.question_table[static_cast<std::size_t>(header.number - 1)];
    entry->text_offset = static_cast<std::uint32_t>(question_table_size + stored);
    copy_text(entry->label, header.label.substr(0, label_limit));
    copy_text(entry->title, header.title.substr(0, title_limit));
    return true;
}

void line(std::ostream& out, std::string_view text)
{
    out << text << platform::line_end;
}

} // namespace

std::array<std::uint8_t, question_entry_size> entry_bytes(const QuestionEntry& entry)
{
    std::array<std::uint8_t, question_entry_size> bytes {};
    put_u32(bytes.data() + 0, entry.text_offset);
    put_u16(bytes.data() + 4, entry.text_length);
    std::copy(entry.title.begin(), entry.title.end(), bytes.begin() + 6);
    std::copy(entry.label.begin(), entry.label.end(), bytes.begin() + 36);
    return bytes;
}

HeaderLine parse_header_line(std::string_view line)
{
    HeaderLine header;
    header.number = text_to_int(line.substr(std::min<std::size_t>(1, line.size())));
    std::size_t first_field_end = line.find_first_of(" ,");
    if (first_field_end == std::string_view::npos)
        return header;
    std::size_t label_start = line.find_first_not_of(" ,", first_field_end);
    if (label_start == std::string_view::npos)
        return header;
    std::size_t label_end = line.find(' ', label_start);
    if (label_end == std::string_view::npos) {
        header.label = line.substr(label_start);
        return header;
    }
    header.label = line.substr(label_start, label_end - label_start);
    header.title = line.substr(label_end + 1);
    return header;
}

std::vector<std::uint8_t> QuestionFile::contents() const
{
    std::vector<std::uint8_t> bytes;
    bytes.reserve(question_table_size + bytes_stored);
    for (const QuestionEntry& entry : question_table) {
        auto entry_data = entry_bytes(entry);
        bytes.insert(bytes.end(), entry_data.begin(), entry_data.end());
    }
    bytes.insert(bytes.end(), text_area.begin(), text_area.begin() + bytes_stored);
    return bytes;
}

CompileResult compile_questions(LineReader& source, QuestionFile& file)
{
    std::string line;
    do {
        if (!source.read_line(line))
            return CompileResult::no_questions;
    } while (!is_header_line(line));

    TextArea text(file);
    bool more = true;
    while (more) {
        QuestionEntry* entry = nullptr;
        if (!take_header(line, file, text.stored(), entry))
            return CompileResult::improper_format;
        std::size_t block_start = text.stored();
        while ((more = source.read_line(line)) && !is_header_line(line)) {
            if (holds_zero_byte(line))
                return CompileResult::improper_format;
            if (!text.append_body_line(line))
                return CompileResult::texts_too_long;
        }
        if (!text.append_terminator())
            return CompileResult::texts_too_long;
        entry->text_length = static_cast<std::uint16_t>(text.stored() - block_start);
    }
    return CompileResult::compiled;
}

namespace {

void write_question_file(std::ostream& out, const fs::path& dir, const QuestionFile& file)
{
    switch (platform::replace_file(platform::fixed_file(dir, question_file_name), file.contents())) {
    case platform::ReplaceResult::replaced:
        line(out, "New question file created.");
        break;
    case platform::ReplaceResult::cannot_open:
        line(out, "Unable to open output question file.");
        break;
    case platform::ReplaceResult::cannot_write:
        line(out, "Unable to write output question file.");
        break;
    }
}

bool open_source(const fs::path& path, std::ifstream& source)
{
    std::error_code ignored;
    if (fs::is_directory(path, ignored))
        return false;
    source.open(path, std::ios::binary);
    return source.is_open();
}

} // namespace

void build_question_file(LineReader& console, std::ostream& out, const fs::path& dir, LineBuffer& line_buffer)
{
    std::ifstream source;
    for (;;) {
        out << "Source file for question text : " << std::flush;
        console.read_answer(line_buffer);
        if (line_buffer.empty()) {
            line(out, "Changed your mind, eh? Ok.");
            line(out, "");
            return;
        }
        if (open_source(dir / fs::path(std::string(line_buffer.text())), source))
            break;
        line(out, "Error opening file.");
        line(out, "");
    }

    auto file = std::make_unique<QuestionFile>();
    LineReader reader(source);
    CompileResult result = compile_questions(reader, *file);
    source.close();
    switch (result) {
    case CompileResult::compiled:
        write_question_file(out, dir, *file);
        break;
    case CompileResult::no_questions:
        line(out, "No questions found in file!");
        break;
    case CompileResult::improper_format:
        line(out, "Improper text file format!");
        break;
    case CompileResult::texts_too_long:
        line(out, "Question texts too long for the question file!");
        break;
    }
}

} // namespace pollmaint
