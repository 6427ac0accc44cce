#include "answer_update.h"

#include "platform.h"

#include <string_view>
#include <vector>

namespace pollmaint {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view data_file_name = "pollresp.dat";
constexpr std::string_view temporary_file_name = "pollresp.tmp";
// The records are copied in chunks of about 1 MiB: large enough that the
// copy costs little more than the disk's own time, small enough that memory
// use stays the same for any size of file.
constexpr std::size_t records_per_chunk = 20164;

void line(std::ostream& out, std::string_view text)
{
    out << text << platform::line_end;
}

class AnswerUpdate {
public:
    AnswerUpdate(std::ostream& out, const fs::path& dir, std::span<const std::int16_t> question_indices)
        : out_(out)
        , data_path_(platform::fixed_file(dir, data_file_name))
        , temporary_path_(platform::fixed_file(dir, temporary_file_name))
        , question_indices_(question_indices)
    {
    }

    int run();

private:
    // Copies every whole record with the chosen answers cleared; a message
    // on failure, nothing on success.
    std::string_view copy_records(platform::File& data, platform::File& temporary);
    int fail(std::string_view message, platform::File& temporary);

    std::ostream& out_;
    fs::path data_path_;
    fs::path temporary_path_;
    std::span<const std::int16_t> question_indices_;
    std::uint64_t records_ = 0;
};

std::string_view AnswerUpdate::copy_records(platform::File& data, platform::File& temporary)
{
    std::vector<std::uint8_t> buffer(records_per_chunk * answer_record_size);
    for (;;) {
        std::optional<std::size_t> got = data.read(buffer);
        if (!got)
            return "Error reading data file.";
        std::size_t whole = *got / answer_record_size;
        for (std::size_t i = 0; i < whole; ++i) {
            std::span<std::uint8_t, answer_record_size> record(buffer.data() + i * answer_record_size,
                answer_record_size);
            clear_chosen_answers(record, question_indices_);
        }
        if (!temporary.write(std::span(buffer).first(whole * answer_record_size)))
            return "Error writing temporary file.";
        records_ += whole;
        if (*got < buffer.size())
            return {};
    }
}

// Closes the temporary file before removing it: Windows cannot remove an
// open file.
int AnswerUpdate::fail(std::string_view message, platform::File& temporary)
{
    line(out_, message);
    out_ << std::flush;
    (void)temporary.close();
    platform::remove_quietly(temporary_path_);
    return 1;
}

int AnswerUpdate::run()
{
    line(out_, "");
    line(out_, "Updating response file...");
    platform::File data = platform::File::open_for_reading(data_path_);
    if (!data.is_open()) {
        line(out_, "Error opening data file.");
        out_ << std::flush;
        return 1;
    }
    platform::File temporary = platform::File::create_or_empty(temporary_path_);
    if (!temporary.is_open()) {
        line(out_, "Error opening temporary file.");
        out_ << std::flush;
        return 1;
    }

    std::string_view copy_failure = copy_records(data, temporary);
    if (!copy_failure.empty())
        return fail(copy_failure, temporary);
    out_ << records_ << " records processed" << platform::line_end << std::flush;

    if (!data.close())
        return fail("Error reading data file.", temporary);
    bool completed = temporary.copy_permissions_from(data_path_) && temporary.sync();
    if (!temporary.close() || !completed)
        return fail("Error writing temporary file.", temporary);
    if (!platform::may_replace(data_path_) || !platform::rename_over(temporary_path_, data_path_))
        return fail("Error replacing data file.", temporary);
    return 0;
}

} // namespace

void clear_chosen_answers(std::span<std::uint8_t, answer_record_size> record,
    std::span<const std::int16_t> question_indices)
{
    for (std::int16_t index : question_indices) {
        if (index >= 0 && static_cast<std::size_t>(index) < answer_record_size - record_head_size)
            record[record_head_size + static_cast<std::size_t>(index)] = 0;
    }
}

int clear_answers(std::ostream& out, const fs::path& dir, std::span<const std::int16_t> question_indices)
{
    AnswerUpdate update(out, dir, question_indices);
    return update.run();
}

} // namespace pollmaint
