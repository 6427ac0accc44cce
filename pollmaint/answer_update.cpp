#include "answer_update.h"

#include "answer_copy.h"
#include "program.h"

#include "pollfiles/board_names.h"
#include "pollfiles/response_file.h"

#include "platform/console.h"
#include "platform/dos_names.h"
#include "platform/file.h"
#include "platform/replacement.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pollmaint {

namespace fs = std::filesystem;

namespace {

using pollfiles::answer_record_size;

// The copy has to stop: pollresp.dat is now the temporary file itself, so
// the records are under that name, and neither name may be touched.
platform::Failure own_temporary_in_place(const fs::path& data_path)
{
    return platform::Failure { platform::Step::read, data_path,
        "it is now this update's own temporary file (pollresp.tmp was moved in its place), which holds every "
        "record with the answers cleared; nothing more was changed" };
}

std::string_view message_for(const platform::Failure& failure);

// pollresp.dat now, against the file that was copied.
struct CopiedFileNow {
    platform::Status status;
    // It is this update's own temporary file (an operator moved
    // pollresp.tmp back over it), which then stays there, complete.
    bool moved_over_data = false;
};

class AnswerUpdate {
public:
    AnswerUpdate(const UpdateRequest& request, platform::Change& change, UpdateVoice& voice, std::ostream& err,
        const fs::path& dir)
        : request_(request)
        , change_(change)
        , voice_(voice)
        , err_(err)
        , dir_(dir)
        , names_(pollfiles::answer_file_names(dir))
        , data_path_(names_.target)
        , backup_path_(*names_.backup)
        , temporary_path_(names_.lock)
        , question_indices_(request.question_indices)
    {
    }

    UpdateOutcome run();

private:
    // Reads what a run would copy, and checks that it could replace.
    UpdateOutcome dry_run(platform::File& data);
    // Copies until pollresp.dat stays the file it was during a whole copy.
    platform::Result<Copied> copy_unchanged(platform::File& data, platform::Replacement& temporary);
    CopiedFileNow still_the_copied_file(const platform::FileIdentity& copied,
        const platform::Replacement& temporary);
    UpdateOutcome fail(std::string_view message, const platform::Failure& failure);

    const UpdateRequest& request_;
    platform::Change& change_;
    UpdateVoice& voice_;
    std::ostream& err_;
    fs::path dir_;
    platform::ReplacementNames names_;
    fs::path data_path_;
    fs::path backup_path_;
    fs::path temporary_path_;
    std::span<const std::int16_t> question_indices_;
};

// pollresp.dat must still be the file that was copied, and must not have
// become the temporary file (an operator who moves pollresp.tmp back).
CopiedFileNow AnswerUpdate::still_the_copied_file(const platform::FileIdentity& copied,
    const platform::Replacement& temporary)
{
    platform::Result<platform::FileIdentity> now = platform::identity_of(data_path_);
    if (!now)
        return { .status = now.failure() };
    platform::Result<platform::FileIdentity> own = temporary.file().identity();
    if (own && platform::same_file(now.value(), own.value()))
        return { .status = own_temporary_in_place(data_path_), .moved_over_data = true };
    if (now.value() != copied)
        return { .status = platform::Failure { platform::Step::read, data_path_, "it changed during the update" } };
    return {};
}

// A copy that finds pollresp.tmp moved over pollresp.dat keeps it there.
platform::Result<Copied> AnswerUpdate::copy_unchanged(platform::File& data, platform::Replacement& temporary)
{
    return copy_until_unchanged(data, data_path_, temporary.file(), question_indices_, Tail::dropped, err_,
        [this, &data, &temporary](const Copied& copied) -> AfterCopy {
            const CopiedFileNow now = still_the_copied_file(copied.identity, temporary);
            if (now.status)
                return { .seen = AfterCopy::Seen::unchanged };
            if (!now.moved_over_data)
                return { .seen = AfterCopy::Seen::changed };
            temporary.keep_where_moved(data);
            return { .seen = AfterCopy::Seen::stop, .failure = now.status.failure() };
        });
}

UpdateOutcome AnswerUpdate::fail(std::string_view message, const platform::Failure& failure)
{
    voice_.failed(message);
    platform::report(err_, program_name, failure);
    return { .status = 1, .records = 0, .changed = true, .busy = failure.busy };
}

UpdateOutcome AnswerUpdate::dry_run(platform::File& data)
{
    const platform::Plan plan = platform::Lock::check(names_, request_.patience);
    if (platform::Status possible = plan.status(); !possible)
        return fail(message_for(possible.failure()), possible.failure());
    platform::Result<platform::FileIdentity> identity = data.identity();
    if (!identity)
        return fail("Error reading data file.", identity.failure());
    pollfiles::RecordChunks chunks(data, identity.value().size);
    bool changed = false;
    for (;;) {
        platform::Result<pollfiles::RecordChunks::Chunk> chunk = chunks.next();
        if (!chunk)
            return fail("Error reading data file.", chunk.failure());
        std::span<std::uint8_t> records = chunk.value().records;
        for (std::size_t at = 0; at < records.size(); at += answer_record_size)
            changed |= pollfiles::clear_chosen_answers(records.subspan(at).first<answer_record_size>(), question_indices_);
        if (chunk.value().last)
            break;
    }
    changed |= chunks.trailing_bytes() != 0;
    if (plan.backup_note && changed)
        platform::report(err_, program_name, platform::display_name(backup_path_), *plan.backup_note);
    return { .status = 0, .records = chunks.records(), .changed = changed };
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
    case platform::Step::enter:
    case platform::Step::restore:
    case platform::Step::edit:
    case platform::Step::finish:
    case platform::Step::keep_backup:
    case platform::Step::follow:
    case platform::Step::make_durable:
    case platform::Step::remove_record:
    case platform::Step::remove:
    case platform::Step::moved:
        break;
    }
    return "Error replacing data file.";
}

UpdateOutcome AnswerUpdate::run()
{
    voice_.starting();
    platform::Result<platform::File> data = platform::File::open_board_file(data_path_);
    // A missing answer file beside a run's names: the lock's recovery may
    // bring it back, so the lock is taken first.
    std::optional<platform::Result<platform::Lock>> locked_first;
    if (!data && !request_.dry_run && platform::replacement_left_names(names_)) {
        locked_first.emplace(change_.lock_for(names_, request_.patience));
        if (!locked_first->ok())
            return fail("Error opening temporary file.", locked_first->failure());
        data = platform::File::open_board_file(data_path_);
    }
    if (!data) {
        platform::Failure missing = data.failure();
        const bool not_there = missing.step == platform::Step::open && missing.reason == std::strerror(ENOENT);
        std::error_code error;
        if (not_there && fs::exists(fs::symlink_status(backup_path_, error)))
            missing.reason += "; " + backup_path_.filename().string() + " is here: pollmaint --restore puts it back";
        else if (not_there && request_.missing_is_empty && (request_.with_rebuild || !pollfiles::holds_no_poll(dir_)))
            return { .status = 0, .records = 0, .changed = false, .exists = false };
        else if (not_there)
            missing.reason += pollfiles::where_to_run(dir_, program_name);
        return fail("Error opening data file.", missing);
    }
    if (request_.dry_run)
        return dry_run(data.value());
    platform::Result<platform::Lock> lock
        = locked_first ? std::move(*locked_first) : change_.lock_for(names_, request_.patience);
    platform::Result<platform::Replacement> temporary = lock
        ? platform::Replacement::on(std::move(lock.value()))
        : platform::Result<platform::Replacement>(lock.failure());
    if (!temporary)
        return fail("Error opening temporary file.", temporary.failure());
    // The file is read as it stands once the lock is held: a run that
    // waited for another must not take that run's replacement for a change.
    // (Where the lock itself was moved over pollresp.dat meanwhile, the
    // file opened before is the one to copy.)
    if (platform::Result<platform::File> now = platform::File::open_board_file(data_path_);
        now && !platform::same_file(now.value(), data.value())
        && !platform::same_file(now.value(), temporary.value().file()))
        data = std::move(now);

    platform::Status room = room_for_copy(data.value(), dir_, temporary_path_);
    platform::Result<Copied> copied
        = room ? copy_unchanged(data.value(), temporary.value()) : platform::Result<Copied>(room.failure());
    if (!copied) {
        // A full disk wants its room back at once (a temporary that now
        // holds pollresp.dat's name was kept there, complete).
        temporary.value().discard();
        return fail(message_for(copied.failure()), copied.failure());
    }
    voice_.copied(copied.value().records);
    // Nothing to clear: the file and its backup stay as they are.
    if (!copied.value().changed && copied.value().trailing_bytes == 0) {
        temporary.value().discard();
        return { .status = 0, .records = copied.value().records, .changed = false };
    }
    if (copied.value().trailing_bytes != 0) {
        platform::report(err_, program_name, platform::display_name(data_path_),
            "warning: a trailing partial record of " + std::to_string(copied.value().trailing_bytes)
                + " bytes was dropped");
    }

    const platform::FileIdentity identity = copied.value().identity;
    platform::Replacement& replacement = change_.add(std::move(temporary.value()));
    platform::ChangeOutcome committed = change_.commit([this, &identity, &replacement, &data] {
        CopiedFileNow now = still_the_copied_file(identity, replacement);
        // A temporary moved over pollresp.dat stays there, complete.
        if (now.moved_over_data)
            replacement.keep_where_moved(data.value());
        // Closed before the rename, as Windows cannot replace a file held
        // open; kept open otherwise, for its owner and bits.
        if (now.status)
            (void)data.value().close();
        return now.status;
    });
    const platform::FileOutcome answers = committed.files.back();
    UpdateOutcome outcome = committed_outcome(std::move(committed), copied.value().records, "clearing", err_);
    if (!answers.in_place()) {
        UpdateOutcome failed = fail(message_for(*answers.failure), *answers.failure);
        failed.committed = std::move(outcome.committed);
        return failed;
    }
    if (outcome.status != 0)
        return outcome;
    if (answers.backup_note)
        platform::report(err_, program_name, platform::display_name(backup_path_), *answers.backup_note);
    return outcome;
}

} // namespace

UpdateOutcome update_answers(const UpdateRequest& request, platform::Change& change, UpdateVoice& voice,
    std::ostream& err, const fs::path& dir)
{
    AnswerUpdate update(request, change, voice, err, dir);
    return update.run();
}

UpdateOutcome committed_outcome(platform::ChangeOutcome committed, std::uint64_t records, std::string_view job,
    std::ostream& err)
{
    UpdateOutcome outcome { .status = 0, .records = records };
    const platform::FileOutcome& answers = committed.files.back();
    if (answers.state == platform::FileOutcome::State::done_but_a_later_step_failed) {
        report_done_but(err, *answers.failure, job);
        outcome.status = 1;
    }
    if (committed.record_left) {
        report_done_but(err, *committed.record_left, job);
        outcome.status = 1;
    }
    outcome.committed = std::move(committed);
    return outcome;
}

} // namespace pollmaint
