#include "answer_update.h"

#include "platform/console.h"
#include "platform/dos_names.h"
#include "platform/file.h"
#include "platform/replacement.h"

#include <algorithm>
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
// Room beyond the data's own for the blocks where holes and records meet.
constexpr std::uint64_t room_to_spare = 1 << 16;

void line(std::ostream& out, std::string_view text)
{
    platform::write_line(out, text);
}

// The bytes of the whole records, at most a chunk, that hold `data_bytes`.
std::size_t records_to_read(std::uint64_t data_bytes)
{
    std::uint64_t records = data_bytes / answer_record_size + (data_bytes % answer_record_size != 0 ? 1 : 0);
    return static_cast<std::size_t>(std::min<std::uint64_t>(records, records_per_chunk)) * answer_record_size;
}

struct Copied {
    std::uint64_t records = 0;
    std::size_t trailing_bytes = 0;
    platform::FileIdentity identity;
};

// The copy has to stop: pollresp.dat is now the temporary file itself, so
// the records are under that name, and neither name may be touched.
platform::Failure own_temporary_in_place(const fs::path& data_path)
{
    return platform::Failure { platform::Step::read, data_path,
        "it is now this update's own temporary file (pollresp.tmp was moved in its place), which holds every "
        "record with the answers cleared; nothing more was changed" };
}

class AnswerUpdate {
public:
    AnswerUpdate(std::ostream& out, std::ostream& err, const fs::path& dir,
        std::span<const std::int16_t> question_indices)
        : out_(out)
        , err_(err)
        , dir_(dir)
        , data_path_(platform::fixed_file(dir, data_file_name).path)
        , temporary_path_(dir / temporary_file_name)
        , question_indices_(question_indices)
        , buffer_(records_per_chunk * answer_record_size)
    {
    }

    int run();

private:
    platform::Status room_for_copy(const platform::File& data) const;
    // Copies every whole record of `data` with the chosen answers cleared;
    // a hole in a sparse file stays a hole.
    platform::Result<Copied> copy_records(platform::File& data, platform::Replacement& temporary);
    // Copies until pollresp.dat stays the file it was during a whole copy.
    platform::Result<Copied> copy_unchanged(platform::File& data, platform::Replacement& temporary);
    platform::Status still_the_copied_file(const platform::FileIdentity& copied,
        const platform::Replacement& temporary);
    int fail(std::string_view message, const platform::Failure& failure);

    std::ostream& out_;
    std::ostream& err_;
    fs::path dir_;
    fs::path data_path_;
    fs::path temporary_path_;
    std::span<const std::int16_t> question_indices_;
    std::vector<std::uint8_t> buffer_;
    bool own_temporary_in_place_ = false;
};

platform::Status AnswerUpdate::room_for_copy(const platform::File& data) const
{
    platform::Result<std::uint64_t> needed = data.allocated_size();
    std::optional<std::uint64_t> free = platform::free_space(dir_);
    if (!needed || !free || needed.value() + room_to_spare <= *free)
        return {};
    return platform::Failure { platform::Step::write, temporary_path_,
        "not enough room on the device: the copy needs " + std::to_string(needed.value()) + " bytes and "
            + std::to_string(*free) + " are free" };
}

platform::Result<Copied> AnswerUpdate::copy_records(platform::File& data, platform::Replacement& temporary)
{
    Copied copied;
    platform::Result<platform::FileIdentity> identity = data.identity();
    if (!identity)
        return identity.failure();
    copied.identity = identity.value();
    std::uint64_t at = 0;
    for (;;) {
        platform::Result<std::uint64_t> data_at = data.next_data(at);
        if (!data_at)
            return data_at.failure();
        // Whole records of zeros in a hole stay zeros when cleared.
        std::uint64_t hole_end = data_at.value() == platform::File::no_more_data
            ? std::max(at, copied.identity.size)
            : data_at.value();
        std::uint64_t hole_records = (hole_end - at) / answer_record_size;
        if (hole_records != 0) {
            if (platform::Status skipped = temporary.skip(hole_records * answer_record_size); !skipped)
                return skipped.failure();
            copied.records += hole_records;
            at += hole_records * answer_record_size;
        }
        if (data_at.value() == platform::File::no_more_data) {
            copied.trailing_bytes = static_cast<std::size_t>(hole_end - at);
            if (platform::Status sized = temporary.resize(at); !sized)
                return sized.failure();
            return copied;
        }
        // Up to the next hole, in whole records, so that a hole is not read
        // as zeros and written as data.
        platform::Result<std::uint64_t> hole_at = data.next_hole(data_at.value());
        if (!hole_at)
            return hole_at.failure();
        std::span<std::uint8_t> chunk = std::span(buffer_).first(records_to_read(hole_at.value() - at));
        if (platform::Status moved = data.seek(at); !moved)
            return moved.failure();
        platform::Result<std::size_t> got = data.read(chunk);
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
        at += whole * answer_record_size;
        if (got.value() < chunk.size()) {
            copied.trailing_bytes = got.value() % answer_record_size;
            if (platform::Status sized = temporary.resize(at); !sized)
                return sized.failure();
            return copied;
        }
    }
}

// pollresp.dat must still be the file that was copied, and must not have
// become the temporary file (an operator who moves pollresp.tmp back).
platform::Status AnswerUpdate::still_the_copied_file(const platform::FileIdentity& copied,
    const platform::Replacement& temporary)
{
    platform::Result<platform::FileIdentity> now = platform::identity_of(data_path_);
    if (!now)
        return now.failure();
    platform::Result<platform::FileIdentity> own = temporary.identity();
    if (own && platform::same_file(now.value(), own.value())) {
        own_temporary_in_place_ = true;
        return own_temporary_in_place(data_path_);
    }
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
        platform::Status unchanged = still_the_copied_file(copied.value().identity, temporary);
        if (unchanged)
            return copied;
        if (own_temporary_in_place_)
            return unchanged.failure();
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

    platform::Status room = room_for_copy(data.value());
    platform::Result<Copied> copied
        = room ? copy_unchanged(data.value(), temporary.value()) : platform::Result<Copied>(room.failure());
    if (!copied) {
        // A full disk wants its room back at once; a temporary that now
        // holds pollresp.dat's name stays, complete.
        if (own_temporary_in_place_)
            temporary.value().let_go(data.value());
        else
            temporary.value().discard();
        return fail(message_for(copied.failure()), copied.failure());
    }
    out_ << copied.value().records << " records processed" << platform::line_end << std::flush;
    if (copied.value().trailing_bytes != 0) {
        platform::report(err_, program_name, platform::display_name(data_path_),
            "warning: a trailing partial record of " + std::to_string(copied.value().trailing_bytes)
                + " bytes was dropped");
    }

    const platform::FileIdentity identity = copied.value().identity;
    platform::Replacement& replacement = temporary.value();
    platform::Status committed = replacement.commit(
        [this, &identity, &replacement, &data] {
            // Closed before the rename, as Windows cannot replace a file
            // held open; kept open otherwise, for its owner and bits.
            platform::Status checked = still_the_copied_file(identity, replacement);
            if (checked)
                (void)data.value().close();
            return checked;
        });
    if (!committed) {
        if (own_temporary_in_place_)
            replacement.let_go(data.value());
        return fail(message_for(committed.failure()), committed.failure());
    }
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
