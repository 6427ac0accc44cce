/*
 * Moves an answer file into a temporary file one chunk at a time, clearing chosen answers in
 * memory between the read and the write. Zeros in holes are passed over with skip instead of
 * written, so the final length is set by a resize at the end. The retry loop runs that copy, lets
 * its caller's look compare the copied identity with the file as it now is, and begins again from
 * a reopened file where it changed. The room check stands apart and belongs before a copy.
 */
#include "answer_copy.h"

#include "program.h"

#include "pollfiles/response_file.h"

#include "platform/console.h"

#include <optional>
#include <string>

namespace pollmaint {

using pollfiles::answer_record_size;

namespace {

// The tail comes either as bytes in hand or, when none are held, as a bare count that moves the
// target on.
platform::Status write_tail(const pollfiles::RecordChunks& chunks, platform::File& to)
{
    if (!chunks.trailing().empty())
        return to.write(chunks.trailing());
    return to.skip(chunks.trailing_bytes());
}

} // namespace

platform::Result<Copied> copy_records(platform::File& from, platform::File& to,
    std::span<const std::int16_t> question_indices, Tail tail)
{
    Copied copied;
    platform::Result<platform::FileIdentity> identity = from.identity();
    if (!identity)
        return identity.failure();
    // Taken before the first record is read, so that a change made while the copy runs shows when
    // the identity is compared afterwards.
    copied.identity = identity.value();
    pollfiles::RecordChunks chunks(from, copied.identity.size);
    for (;;) {
        platform::Result<pollfiles::RecordChunks::Chunk> chunk = chunks.next();
        if (!chunk)
            return chunk.failure();
        // Records of zeros in a hole stay zeros when cleared, and a hole.
        if (platform::Status skipped = to.skip(chunk.value().hole_records * answer_record_size); !skipped)
            return skipped.failure();
        std::span<std::uint8_t> records = chunk.value().records;
        // Needs a chunk of whole records: a part of one at the end would make first() reach past
        // the span.
        for (std::size_t at = 0; at < records.size(); at += answer_record_size) {
            if (pollfiles::clear_chosen_answers(records.subspan(at).first<answer_record_size>(), question_indices))
                copied.changed = true;
        }
        // The zeros of a hole at either end stay a hole, so that a sparse
        // file's allocation does not grow from copy to copy.
        const std::size_t leading = chunk.value().leading_hole;
        const std::size_t trailing = chunk.value().trailing_hole;
        platform::Status written = to.skip(leading);
        // With 4096 bytes of records, 1024 leading and 512 trailing, the 2560 in the middle are
        // written.
        if (written)
            written = to.write(records.subspan(leading, records.size() - leading - trailing));
        if (written)
            written = to.skip(trailing);
        if (!written)
            return written.failure();
        if (chunk.value().last)
            break;
    }
    copied.records = chunks.records();
    copied.trailing_bytes = chunks.trailing_bytes();
    // Ten records and 7 bytes after them give 10 * answer_record_size + 7 when the tail is kept.
    // When it is dropped the 7 are still reported in trailing_bytes, but not in the size.
    std::uint64_t size = copied.records * answer_record_size;
    if (tail == Tail::kept && copied.trailing_bytes != 0) {
        if (platform::Status written = write_tail(chunks, to); !written)
            return written.failure();
        size += copied.trailing_bytes;
    }
    // A copy that ends in a skip has written nothing there, so the length has to be set
    // explicitly.
    if (platform::Status sized = to.resize(size); !sized)
        return sized.failure();
    return copied;
}

platform::Result<Copied> copy_until_unchanged(platform::File& data, const std::filesystem::path& data_path,
    platform::File& to, std::span<const std::int16_t> question_indices, Tail tail, std::ostream& err,
    const std::function<AfterCopy(const Copied&)>& look)
{
    // A file that changes during every one of this many copies is left
    // alone.
    constexpr int most_copies = 3;
    for (int copy = 1;; ++copy) {
        platform::Result<Copied> copied = copy_records(data, to, question_indices, tail);
        if (!copied)
            return copied;
        const AfterCopy after = look(copied.value());
        if (after.seen == AfterCopy::Seen::unchanged)
            return copied;
        // A look that answers stop must also set failure, which is read here unchecked.
        if (after.seen == AfterCopy::Seen::stop)
            return *after.failure;
        // Changes seen after copies 1 and 2 lead to another try; one seen after copy 3 ends in
        // this failure.
        if (copy == most_copies)
            return platform::Failure { platform::Step::read, data_path,
                "it changed during each of " + std::to_string(most_copies) + " copies" };
        platform::report(err, program_name, platform::display_name(data_path), "changed during the copy: copying it again");
        platform::Result<platform::File> reopened = platform::File::open_board_file(data_path);
        if (!reopened)
            return platform::Failure { platform::Step::read, data_path, reopened.failure().reason };
        // The caller's own handle is replaced, so on success it refers to the file the standing
        // copy was made from.
        data = std::move(reopened.value());
        // Skipped holes write nothing, so bytes of the earlier copy would show through them if
        // they were left.
        if (platform::Status emptied = to.truncate(); !emptied)
            return emptied.failure();
    }
}

platform::Status room_for_copy(const platform::File& source, const std::filesystem::path& dir,
    const std::filesystem::path& temporary)
{
    platform::Result<std::uint64_t> needed = source.allocated_size();
    std::optional<std::uint64_t> free = platform::free_space(dir);
    // Exactly enough room passes, and so does a size or free space that cannot be found out: the
    // copy then meets the device's own error.
    if (!needed || !free || needed.value() <= *free)
        return {};
    return platform::Failure { platform::Step::write, temporary,
        "not enough room on the device: the copy needs " + std::to_string(needed.value()) + " bytes and "
            + std::to_string(*free) + " are free" };
}

} // namespace pollmaint
