#include "answer_update.h"

#include "platform/console.h"
#include "platform/dos_names.h"
#include "platform/file.h"
#include "platform/replacement.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pollmaint {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view program_name = "pollmaint";
constexpr std::string_view data_file_name = "pollresp.dat";
// Always the lower-case name: it is the lock that every run must agree on.
constexpr std::string_view temporary_file_name = "pollresp.tmp";
// The records are copied in chunks of about 1 MiB: large enough that the
// copy costs little more than the disk's own time, small enough that memory
// use stays the same for any size of file.
constexpr std::size_t records_per_chunk = 20164;
// A file that changes during every one of this many copies is left alone.
constexpr int most_copies = 3;

void line(std::ostream& out, std::string_view text)
{
    platform::write_line(out, text);
}

struct Copied {
    std::uint64_t records = 0;
    std::size_t trailing_bytes = 0;
    platform::FileIdentity identity;
};

class AnswerUpdate {
public:
    AnswerUpdate(std::ostream& out, std::ostream& err, const fs::path& dir,
        std::span<const std::int16_t> question_indices)
        : out_(out)
        , err_(err)
        , data_path_(platform::fixed_file(dir, data_file_name).path)
        , temporary_path_(dir / temporary_file_name)
        , question_indices_(question_indices)
        , buffer_(records_per_chunk * answer_record_size)
    {
    }

    int run();

private:
    // Copies every whole record of `data` with the chosen answers cleared.
    platform::Result<Copied> copy_records(platform::File& data, platform::Replacement& temporary);
    // Copies until pollresp.dat stays the file it was during a whole copy.
    platform::Result<Copied> copy_unchanged(platform::File& data, platform::Replacement& temporary);
    platform::Status still_the_copied_file(const platform::FileIdentity& copied) const;
    int fail(std::string_view message, const platform::Failure& failure);

    std::ostream& out_;
    std::ostream& err_;
    fs::path data_path_;
    fs::path temporary_path_;
    std::span<const std::int16_t> question_indices_;
    std::vector<std::uint8_t> buffer_;
};

platform::Result<Copied> AnswerUpdate::copy_records(platform::File& data, platform::Replacement& temporary)
{
    Copied copied;
    platform::Result<platform::FileIdentity> identity = data.identity();
    if (!identity)
        return identity.failure();
    copied.identity = identity.value();
    for (;;) {
        platform::Result<std::size_t> got = data.read(buffer_);
        if (!got)
            return got.failure();
        std::size_t whole = got.value() / answer_record_size;
        for (std::size_t i = 0; i < whole; ++i) {
            std::span<std::uint8_t, answer_record_size> record(buffer_.data() + i * answer_record_size,
                answer_record_size);
            clear_chosen_answers(record, question_indices_);
        }
        if (platform::Status written = temporary.write(std::span(buffer_).first(whole * answer_record_size));
            !written)
            return written.failure();
        copied.records += whole;
        if (got.value() < buffer_.size()) {
            copied.trailing_bytes = got.value() % answer_record_size;
            return copied;
        }
    }
}

platform::Status AnswerUpdate::still_the_copied_file(const platform::FileIdentity& copied) const
{
    platform::Result<platform::FileIdentity> now = platform::identity_of(data_path_);
    if (!now)
        return now.failure();
    if (now.value() != copied)
        return platform::Failure { platform::Step::read, data_path_, "it changed during the update" };
    return {};
}

platform::Result<Copied> AnswerUpdate::copy_unchanged(platform::File& data, platform::Replacement& temporary)
{
    for (int copy = 1;; ++copy) {
        platform::Result<Copied> copied = copy_records(data, temporary);
        if (!copied)
            return copied;
        platform::Status unchanged = still_the_copied_file(copied.value().identity);
        if (unchanged)
            return copied;
        if (copy == most_copies)
            return platform::Failure { platform::Step::read, data_path_,
                "it changed during each of " + std::to_string(most_copies) + " copies" };
        platform::report(err_, program_name, platform::display_name(data_path_),
            "changed during the copy: copying it again");
        platform::Result<platform::File> reopened = platform::File::open_board_file(data_path_);
        if (!reopened)
            return platform::Failure { platform::Step::read, data_path_, reopened.failure().reason };
        data = std::move(reopened.value());
        if (platform::Status emptied = temporary.restart(); !emptied)
            return emptied.failure();
    }
}

int AnswerUpdate::fail(std::string_view message, const platform::Failure& failure)
{
    line(out_, message);
    platform::report(err_, program_name, failure);
    return 1;
}

std::string_view message_for(const platform::Failure& failure)
{
    switch (failure.step) {
    case platform::Step::open:
    case platform::Step::read:
        return "Error reading data file.";
    case platform::Step::create:
    case platform::Step::write:
        return "Error writing temporary file.";
    case platform::Step::replace:
        break;
    }
    return "Error replacing data file.";
}

int AnswerUpdate::run()
{
    line(out_, "");
    line(out_, "Updating response file...");
    platform::Result<platform::File> data = platform::File::open_board_file(data_path_);
    if (!data)
        return fail("Error opening data file.", data.failure());
    platform::Result<platform::Replacement> temporary
        = platform::Replacement::begin_locked(data_path_, temporary_path_);
    if (!temporary)
        return fail("Error opening temporary file.", temporary.failure());

    platform::Result<Copied> copied = copy_unchanged(data.value(), temporary.value());
    if (!copied)
        return fail(message_for(copied.failure()), copied.failure());
    out_ << copied.value().records << " records processed" << platform::line_end << std::flush;
    if (copied.value().trailing_bytes != 0) {
        platform::report(err_, program_name, platform::display_name(data_path_),
            "warning: a trailing partial record of " + std::to_string(copied.value().trailing_bytes)
                + " bytes was dropped");
    }

    // Closed before the rename: Windows cannot replace a file held open.
    (void)data.value().close();
    const platform::FileIdentity identity = copied.value().identity;
    platform::Status committed
        = temporary.value().commit([this, &identity] { return still_the_copied_file(identity); });
    if (!committed)
        return fail(message_for(committed.failure()), committed.failure());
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

int clear_answers(std::ostream& out, std::ostream& err, const fs::path& dir,
    std::span<const std::int16_t> question_indices)
{
    AnswerUpdate update(out, err, dir, question_indices);
    return update.run();
}

} // namespace pollmaint
