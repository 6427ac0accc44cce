#include "pollfiles/response_file.h"

#include "pollfiles/question_file.h"

#include <algorithm>

namespace pollfiles {

namespace {

constexpr std::size_t records_per_chunk = RecordChunks::most_records;

// The bytes of the whole records, at most a chunk, that hold `data_bytes`.
std::size_t records_to_read(std::uint64_t data_bytes)
{
    std::uint64_t records = data_bytes / answer_record_size + (data_bytes % answer_record_size != 0 ? 1 : 0);
    return static_cast<std::size_t>(std::min<std::uint64_t>(records, records_per_chunk)) * answer_record_size;
}

// A buffer no larger than the work: a small file's records and one more
// (to see the end), a large one's a chunk at a time; where the size is not
// known (a pipe), a whole chunk.
std::size_t buffer_for(std::uint64_t size)
{
    const std::uint64_t records = size / answer_record_size + 2;
    return size == 0 ? records_per_chunk * answer_record_size
                     : static_cast<std::size_t>(std::min<std::uint64_t>(records, records_per_chunk)) * answer_record_size;
}

} // namespace

bool looks_like_question_file(const std::filesystem::path& path, std::uint64_t size)
{
    if (size % answer_record_size == 0)
        return false;
    platform::Result<std::vector<std::uint8_t>> bytes = load_question_file(path);
    return bytes && parse_question_file(bytes.value()).ok();
}

bool clear_chosen_answers(std::span<std::uint8_t, answer_record_size> record,
    std::span<const std::int16_t> question_indices)
{
    std::uint8_t was_set = 0;
    for (std::int16_t index : question_indices) {
        if (index >= 0 && static_cast<std::size_t>(index) < answers_per_record) {
            std::uint8_t& answer = record[record_head_size + static_cast<std::size_t>(index)];
            was_set |= answer;
            answer = 0;
        }
    }
    return was_set != 0;
}

RecordChunks::RecordChunks(platform::File& file, std::uint64_t size)
    : file_(file)
    , size_(size)
    , buffer_(buffer_for(size))
{
}

platform::Result<RecordChunks::Chunk> RecordChunks::next()
{
    if (done_)
        return Chunk { 0, {}, 0, 0, true };
    platform::Result<std::uint64_t> data_at = file_.next_data(at_);
    if (!data_at)
        return data_at.failure();
    const bool no_more_data = data_at.value() == platform::File::no_more_data;
    const std::uint64_t hole_end = no_more_data ? std::max(at_, size_) : data_at.value();
    const std::uint64_t hole_records = (hole_end - at_) / answer_record_size;
    at_ += hole_records * answer_record_size;
    records_ += hole_records;
    if (no_more_data) {
        trailing_bytes_ = static_cast<std::size_t>(hole_end - at_);
        done_ = true;
        return Chunk { hole_records, {}, 0, 0, true };
    }
    // Up to the next hole, in whole records, so that a hole is not read as
    // zeros.
    platform::Result<std::uint64_t> hole_at = file_.next_hole(data_at.value());
    if (!hole_at)
        return hole_at.failure();
    // A data run that ends where it starts would never be passed: read on
    // as where no holes are known, so that the read itself finds the end.
    const std::uint64_t data_end = hole_at.value() > at_ ? hole_at.value() : platform::File::no_more_data;
    std::span<std::uint8_t> chunk
        = std::span(buffer_).first(std::min(records_to_read(data_end - at_), buffer_.size()));
    if (at_ != position_) {
        if (platform::Status moved = file_.seek(at_); !moved)
            return moved.failure();
    }
    platform::Result<std::size_t> got = file_.read(chunk);
    if (!got)
        return got.failure();
    const std::size_t whole = got.value() / answer_record_size;
    const std::uint64_t start = at_;
    const std::uint64_t end = start + whole * answer_record_size;
    const std::size_t leading_hole = whole == 0 ? 0 : static_cast<std::size_t>(data_at.value() - start);
    const std::size_t trailing_hole
        = whole == 0 || end <= data_end ? 0 : static_cast<std::size_t>(end - std::max(data_end, data_at.value()));
    records_ += whole;
    at_ += whole * answer_record_size;
    position_ = at_;
    if (got.value() < chunk.size()) {
        trailing_bytes_ = got.value() % answer_record_size;
        trailing_ = chunk.subspan(whole * answer_record_size, trailing_bytes_);
        done_ = true;
    }
    return Chunk { hole_records, chunk.first(whole * answer_record_size), leading_hole,
        std::min(trailing_hole, whole * answer_record_size - leading_hole), done_ };
}

} // namespace pollfiles
