#include "answer_copy.h"

#include "pollfiles/response_file.h"

#include <vector>

namespace pollmaint {

using pollfiles::answer_record_size;

platform::Result<Copied> copy_records(platform::File& data, platform::Replacement& temporary,
    std::span<const std::int16_t> question_indices)
{
    Copied copied;
    platform::Result<platform::FileIdentity> identity = data.identity();
    if (!identity)
        return identity.failure();
    copied.identity = identity.value();
    pollfiles::RecordChunks chunks(data, copied.identity.size);
    for (;;) {
        platform::Result<pollfiles::RecordChunks::Chunk> chunk = chunks.next();
        if (!chunk)
            return chunk.failure();
        // Records of zeros in a hole stay zeros when cleared, and a hole.
        if (platform::Status skipped = temporary.skip(chunk.value().hole_records * answer_record_size); !skipped)
            return skipped.failure();
        std::span<std::uint8_t> records = chunk.value().records;
        for (std::size_t at = 0; at < records.size(); at += answer_record_size)
            pollfiles::clear_chosen_answers(records.subspan(at).first<answer_record_size>(), question_indices);
        if (platform::Status written = temporary.write(records); !written)
            return written.failure();
        if (chunk.value().last) {
            copied.records = chunks.records();
            copied.trailing_bytes = chunks.trailing_bytes();
            if (platform::Status sized = temporary.resize(copied.records * answer_record_size); !sized)
                return sized.failure();
            return copied;
        }
    }
}

platform::Result<Copied> copy_backup(platform::File& backup, const platform::File& data,
    platform::Replacement& temporary)
{
    Copied copied;
    platform::Result<platform::FileIdentity> identity = data.identity();
    if (!identity)
        return identity.failure();
    copied.identity = identity.value();
    std::vector<std::uint8_t> buffer(1 << 20);
    for (std::uint64_t bytes = 0;;) {
        platform::Result<std::size_t> got = backup.read(buffer);
        if (!got)
            return got.failure();
        if (platform::Status written = temporary.write(std::span(buffer).first(got.value())); !written)
            return written.failure();
        bytes += got.value();
        if (got.value() < buffer.size()) {
            copied.records = bytes / answer_record_size;
            return copied;
        }
    }
}

} // namespace pollmaint
