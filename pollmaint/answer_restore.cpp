/*
 * Puts a backup in the place of the current answer or question file. Both restores lock the names,
 * judge the backup, and turn the lock into a replacement that they add to the caller's change. The
 * answer restore then commits that change itself, while the question restore only prepares its
 * file and leaves the commit to the caller. A dry run goes through the same judgements without a
 * lock and stops before anything is added to the change.
 */
#include "answer_restore.h"

#include "answer_copy.h"
#include "program.h"

#include "pollfiles/board_names.h"
#include "pollfiles/question_file.h"
#include "pollfiles/response_file.h"

#include "platform/console.h"
#include "platform/dos_names.h"
#include "platform/replacement.h"

#include <optional>
#include <string>
#include <vector>

namespace pollmaint {

namespace fs = std::filesystem;

namespace {

using pollfiles::answer_record_size;

platform::Failure refusal(const fs::path& backup, std::string why)
{
    return platform::Failure { platform::Step::restore, backup, std::move(why) };
}

// Why the backup's name cannot be trusted to hold this board's answers.
std::optional<std::string> untrusted(const platform::NameFacts& facts, const fs::path& data_path)
{
    // The first reason that applies is the one given, so a link is named as a link before the
    // other facts are looked at.
    if (facts.symbolic_link)
        return "it is a symbolic link, which a restore does not follow";
    if (!facts.regular)
        return "it is not a regular file";
    if (!facts.writable)
        return "it is read-only, so the current file would have nowhere to go; make it writable to restore it";
    if (!platform::trusted_owner(facts.owner, data_path)) {
        // An owner without a login name is given by number, as in "uid 1001".
        const std::optional<std::string> login = platform::user_name(*facts.owner);
        return "it belongs to " + platform::owner_name(*facts.owner) + "; run the restore as "
            + login.value_or("uid " + std::to_string(*facts.owner)) + " or root";
    }
    if (facts.links != 1)
        return "it has another name (a second hard link, as a snapshot tool makes), so it may be another file's";
    return std::nullopt;
}

// The backup at `backup`, opened where its name can be trusted.
platform::Result<platform::File> open_trusted(const fs::path& backup, const fs::path& data_path)
{
    platform::Result<platform::NameFacts> facts = platform::facts_of_name(backup);
    if (!facts)
        return facts.failure();
    // Judged by the facts of the name before it is opened, so a refused backup is never opened
    // here.
    if (std::optional<std::string> why = untrusted(facts.value(), data_path))
        return refusal(backup, *why);
    return platform::File::open_board_file(backup);
}

// For answers only: adds to open_trusted a look at name and size that catches a question file. The
// question restore parses the whole file instead and so calls open_trusted directly.
platform::Result<platform::File> open_trusted_backup(const fs::path& backup, const fs::path& data_path)
{
    platform::Result<platform::File> opened = open_trusted(backup, data_path);
    if (!opened)
        return opened;
    platform::Result<platform::FileIdentity> identity = opened.value().identity();
    if (!identity)
        return identity.failure();
    if (pollfiles::looks_like_question_file(backup, identity.value().size))
        return refusal(backup, "it looks like a question file, not an answer file");
    return opened;
}

// A restore works under the lock from its first look on, which puts back
// what a dead run left before anything is judged; a dry run only meets
// what the lock would meet, and then what the replacement would.
struct Locked {
    // Success, or why the lock was not or would not be had; callers check it before they use the
    // rest.
    platform::Status status;
    // Empty in a dry run and after a failure. Once status is known to be good, an empty lock
    // therefore means a dry run.
    std::optional<platform::Lock> lock = std::nullopt;
    // Filled by a dry run only; its replaceable answer is read later, by replacement_unless_dry.
    platform::Plan plan = {};
};

// Both ways report through status, so the restores need not ask which one was taken.
Locked lock_unless_dry(const platform::ReplacementNames& names, bool dry_run, std::chrono::milliseconds patience)
{
    if (dry_run) {
        const platform::Plan plan = platform::Lock::check(names, patience);
        return { .status = plan.lock, .plan = plan };
    }
    platform::Result<platform::Lock> taken = platform::Lock::take(names, patience);
    if (!taken)
        return { .status = taken.failure() };
    return { .status = {}, .lock = std::move(taken.value()) };
}

// The new file on the lock; for a dry run, whether the target may be
// replaced.
platform::Result<std::optional<platform::Replacement>> replacement_unless_dry(Locked& locked)
{
    if (!locked.lock) {
        if (!locked.plan.replaceable)
            return locked.plan.replaceable.failure();
        // Success without a replacement: callers must return for a dry run before they take the
        // value out.
        return std::optional<platform::Replacement>();
    }
    // The lock moves into the replacement, so this can be called once for each Locked.
    platform::Result<platform::Replacement> made = platform::Replacement::on(std::move(*locked.lock));
    if (!made)
        return made.failure();
    return std::optional<platform::Replacement>(std::move(made.value()));
}

// The answer file the restore replaces, if there is one.
platform::Result<std::optional<platform::FileIdentity>> current_answers(const fs::path& data_path)
{
    std::error_code error;
    // The link itself is looked at, so one that points nowhere counts as present and goes on to be
    // opened. An error other than a missing file also goes on, and the open then reports it.
    if (fs::symlink_status(data_path, error).type() == fs::file_type::not_found)
        return std::optional<platform::FileIdentity>();
    platform::Result<platform::File> data = platform::File::open_board_file(data_path);
    if (!data)
        return data.failure();
    platform::Result<platform::FileIdentity> identity = data.value().identity();
    if (!identity)
        return identity.failure();
    return std::optional<platform::FileIdentity>(identity.value());
}

UpdateOutcome refused(std::ostream& err, const platform::Failure& failure)
{
    platform::report(err, program_name, failure);
    return { .status = 1, .records = 0, .changed = true, .busy = failure.busy };
}

// Reports through refused and keeps only its busy flag, which tells a lock held by another run
// from other failures.
PreparedRestore not_prepared(std::ostream& err, const platform::Failure& failure)
{
    return { .status = 1, .busy = refused(err, failure).busy };
}

// The answer file is still the one found at the start (or still missing).
platform::Status unchanged_since(const fs::path& data_path, const std::optional<platform::FileIdentity>& found)
{
    platform::Result<std::optional<platform::FileIdentity>> now = current_answers(data_path);
    if (!now)
        return now.failure();
    // Two missing files compare equal, while a file that appeared or vanished since the start
    // counts as changed, just as a different identity does.
    if (now.value() != found)
        return platform::Failure { platform::Step::read, data_path, "it changed during the restore" };
    return {};
}

} // namespace

// The order matters: the lock comes first, then the checks, then the copy, and the current file is
// compared once more inside the commit, just before the renames.
UpdateOutcome restore_answers(bool dry_run, std::chrono::milliseconds patience, platform::Change& change,
    std::ostream& err, const fs::path& dir)
{
    const platform::ReplacementNames names = pollfiles::answer_file_names(dir);
    const fs::path& data_path = names.target;
    const fs::path& backup_path = *names.backup;
    Locked locked = lock_unless_dry(names, dry_run, patience);
    if (!locked.status)
        return refused(err, locked.status.failure());
    platform::Result<platform::File> backup = open_trusted_backup(backup_path, data_path);
    if (!backup)
        return refused(err, backup.failure());
    // Kept for the comparison at the commit; nothing found is a valid state, as a restore may
    // bring back a file that is gone.
    platform::Result<std::optional<platform::FileIdentity>> found = current_answers(data_path);
    if (!found)
        return refused(err, found.failure());
    platform::Result<std::optional<platform::Replacement>> replacement = replacement_unless_dry(locked);
    if (!replacement)
        return refused(err, replacement.failure());
    // Asked before the dry run returns, so that a dry run also says when the copy would not fit.
    // The lock's path is the one named in the failure.
    if (platform::Status room = room_for_copy(backup.value(), dir, names.lock); !room)
        return refused(err, room.failure());
    platform::Result<platform::FileIdentity> size = backup.value().identity();
    if (!size)
        return refused(err, size.failure());
    // A size of two whole records and 5 bytes leaves 5 here: that is warned of and restored, not
    // refused.
    if (const std::uint64_t tail = size.value().size % answer_record_size; tail != 0)
        platform::report(err, program_name, platform::display_name(backup_path),
            "warning: a trailing partial record of " + std::to_string(tail) + " bytes is restored with the records");
    // The division drops a partial record, so the count agrees with what a real run reports as
    // copied.
    if (dry_run)
        return { .status = 0, .records = size.value().size / answer_record_size };

    // The change owns the replacement from here on, and the reference is used until the commit.
    platform::Replacement& restored = change.add(std::move(*replacement.value()));
    restored.take_mode_of(backup.value().mode());
    // With no question indices nothing is cleared, and with the tail kept the backup's bytes
    // arrive as they were.
    platform::Result<Copied> copied = copy_records(backup.value(), restored.file(), {}, Tail::kept);
    if (!copied)
        return refused(err, copied.failure());
    const std::optional<platform::FileIdentity> was = found.value();
    platform::File& source = backup.value();
    // Closed before the renames, as Windows cannot replace a file held open.
    platform::ChangeOutcome committed = change.commit([&] {
        // Run by the commit after the copy is complete; a failure handed back here tells it that
        // the current file is no longer the one found.
        platform::Status checked = unchanged_since(data_path, was);
        if (checked)
            (void)source.close();
        return checked;
    });
    // The answers were added last, so theirs is the last outcome, whatever the caller had put in
    // the change before. It is copied because committed is moved from on the next line.
    const platform::FileOutcome answers = committed.files.back();
    UpdateOutcome outcome = committed_outcome(std::move(committed), copied.value().records, "restore", err);
    if (answers.in_place())
        return outcome;
    UpdateOutcome failed = refused(err, *answers.failure);
    // The failure is the answers' own, but what happened to the other files of the change is still
    // passed on.
    failed.committed = std::move(outcome.committed);
    return failed;
}

// Leaves a written but uncommitted question file in the change, so that the caller can commit it
// together with others.
PreparedRestore prepare_question_restore(bool dry_run, std::chrono::milliseconds patience, platform::Change& change,
    std::ostream& err, const fs::path& dir)
{
    const platform::ReplacementNames names = pollfiles::question_file_names(dir);
    const fs::path& target = names.target;
    const fs::path& backup_path = *names.backup;
    Locked locked = lock_unless_dry(names, dry_run, patience);
    if (!locked.status)
        return not_prepared(err, locked.status.failure());
    // This handle serves the checks and gives the mode; the contents are loaded by path below.
    platform::Result<platform::File> backup = open_trusted(backup_path, target);
    if (!backup)
        return not_prepared(err, backup.failure());
    platform::Result<std::vector<std::uint8_t>> bytes = pollfiles::load_question_file(backup_path);
    if (!bytes)
        return not_prepared(err, bytes.failure());
    // Parsed only as a test: the bytes written later are the loaded ones, not a file rebuilt from
    // the parsed form.
    auto parsed = pollfiles::parse_question_file(bytes.value());
    if (!parsed)
        return not_prepared(err, refusal(backup_path, "it is not a question file (" + parsed.reason() + ")"));
    platform::Result<std::optional<platform::Replacement>> replacement = replacement_unless_dry(locked);
    if (!replacement)
        return not_prepared(err, replacement.failure());
    if (dry_run)
        return {};
    platform::Replacement& restored = change.add(std::move(*replacement.value()));
    // The mode has to be read while the backup is still open.
    restored.take_mode_of(backup.value().mode());
    (void)backup.value().close();
    if (platform::Status written = restored.file().write(bytes.value()); !written) {
        // The replacement already belongs to the change, so a partly written file has to be
        // dropped from it before returning.
        change.discard();
        return not_prepared(err, written.failure());
    }
    return { .status = 0, .busy = false };
}

} // namespace pollmaint
