// Two replacements done together or not at all, for every system.
//
// Q is the first file (pollques.dat), A the second (pollresp.dat), R the
// record (pollques.dat.~pair); each file has its lock, intermediate (I)
// and backup as in replacement.cpp. The run holds both locks, taken in
// that order, from before either new file is written to after R is gone.
// What each name holds after each step:
//
//   step                                   Q      A      R
//   both new files written and synced      OLD    OLD    -
//   R written and synced under R.~new,
//   renamed, directory synced              OLD    OLD    both files
//   Q: I made, new file renamed over Q     NEW    OLD    both files
//   A: I made, new file renamed over A     NEW    NEW    both files
//   directory synced; A's and Q's I
//   renamed over the backups               NEW    NEW    both files
//   R removed, directory synced            NEW    NEW    -
//   (A failed: Q's I renamed back over Q)  OLD    OLD    both files
//   (then R removed)                       OLD    OLD    -
//   (the put-back failed: R stays)         NEW    OLD    both files
//
// R is a text of three lines: "pair of replacements 2", then for Q and for
// A the device, file number, size and digest (64-bit FNV-1a) of its new
// file, followed by the device and file number of the file the target was
// before, or "none" where there was none. A target counts as replaced once
// it is no longer the file it was, whatever it holds now: the poll module
// rewrites and adds to the answer file between runs. (A record of an older
// build, "pair of replacements 1", names the new files alone; its target
// counts as replaced where it is the same file as the new one, or has the
// same size and digest, as a FUSE driver may number a file anew under its
// new name.) R is found by its name alone, and only ever names a complete
// record.
//
// The next run that takes either file's lock looks up R before any other
// recovery, holds both locks, and makes the pair whole from what the
// targets are:
// - A was replaced (so Q was too): the change was done; each intermediate
//   goes where it belongs, R goes.
// - Q was replaced and A not: the run died between the two renames, or its
//   put-back failed; Q's I (complete, made before Q's rename) is renamed
//   back over Q, or, where no Q was there before, Q is removed if it is
//   the recorded new file; R goes.
// - Neither: nothing was changed; an intermediate that is its target's own
//   file goes (one beside a missing target is put back), and R goes.
// Since every rename comes after R is durable, and R goes only after the
// last rename is durable, a power loss at any step leaves R with one of
// these states. R that cannot be removed once both files are in place is
// told (the job is done), and the next run removes it. A pair is undone
// rather than finished because its undoing needs only Q's intermediate,
// which no recovery removes, while finishing it would need A's new file,
// which is the dead run's lock where the file system has no hard links.
#include "platform/replacement_pair.h"

#include "platform/dos_names.h"

#include "platform/replacement_recovery.h"
#include "platform/replacement_steps.h"

#include <algorithm>
#include <array>
#include <utility>
#include <charconv>
#include <sstream>
#include <string>
#include <vector>

namespace platform {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view record_head = "pair of replacements 2";
// What an older build wrote: the new files alone.
constexpr std::string_view first_record_head = "pair of replacements 1";

struct RecordedFile {
    std::uint64_t device = 0;
    std::uint64_t index = 0;
    std::uint64_t size = 0;
    std::uint64_t digest = 0;
    // Whether the old file is known (records of this build), whether the
    // target existed before, and which file it was.
    bool old_known = false;
    bool old_existed = false;
    std::uint64_t old_device = 0;
    std::uint64_t old_index = 0;
};

struct Record {
    RecordedFile first;
    RecordedFile second;
};

// A target's line of the record, or why it cannot be made: its new file's
// device, number, size and digest, then its current file's device and
// number, or "none" where there is none.
Result<std::string> line_of(Replacement& replacement, const fs::path& target)
{
    Result<FileIdentity> identity = replacement.file().identity();
    if (!identity)
        return identity.failure();
    Result<std::uint64_t> digest = replacement.digest();
    if (!digest)
        return digest.failure();
    std::string line = std::to_string(identity.value().device) + ' ' + std::to_string(identity.value().index) + ' '
        + std::to_string(identity.value().size) + ' ' + std::to_string(digest.value());
    if (Result<FileIdentity> old = identity_of(target); old)
        line += ' ' + std::to_string(old.value().device) + ' ' + std::to_string(old.value().index);
    else
        line += " none";
    return line + '\n';
}

Failure not_whole(const fs::path& record, const std::string& why)
{
    return Failure { Step::finish, record, why + "; nothing was changed: remove it if no change is under way" };
}

bool parse_number(std::string_view& text, std::uint64_t& number)
{
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc() || end == text.data())
        return false;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return true;
}

bool parse_line(std::string_view text, RecordedFile& file, bool with_old)
{
    const std::array<std::uint64_t*, 4> fields { &file.device, &file.index, &file.size, &file.digest };
    if (!std::all_of(fields.begin(), fields.end(), [&text](std::uint64_t* field) { return parse_number(text, *field); }))
        return false;
    file.old_known = with_old;
    if (!with_old)
        return text.empty();
    if (text == " none")
        return true;
    file.old_existed = true;
    return parse_number(text, file.old_device) && parse_number(text, file.old_index) && text.empty();
}

Result<Record> read_record(const fs::path& path)
{
    Result<File> file = File::open_board_file(path);
    if (!file)
        return file.failure();
    std::array<std::uint8_t, 512> buffer {};
    Result<std::size_t> got = file.value().read(buffer);
    if (!got)
        return got.failure();
    const std::string text(buffer.begin(), buffer.begin() + static_cast<long>(got.value()));
    std::istringstream lines(text);
    std::string head;
    std::string first;
    std::string second;
    std::string rest;
    Record record;
    const bool read = std::getline(lines, head) && (head == record_head || head == first_record_head)
        && std::getline(lines, first) && std::getline(lines, second) && !std::getline(lines, rest);
    const bool with_old = head == record_head;
    if (!read || !parse_line(first, record.first, with_old) || !parse_line(second, record.second, with_old))
        return not_whole(path, "it is not a record that this program writes");
    return record;
}

// Whether `target` holds the recorded new file: the same file, or, where
// a file system gives a file another number under another name (FUSE
// drivers may), the same size and bytes.
bool holds_new_file(const fs::path& target, const RecordedFile& file)
{
    Result<FileIdentity> now = identity_of(target);
    if (!now || now.value().size != file.size)
        return false;
    if (now.value().device == file.device && now.value().index == file.index)
        return true;
    Result<File> opened = File::open_board_file(target);
    if (!opened)
        return false;
    Result<std::uint64_t> digest = digest_of(opened.value());
    return digest && digest.value() == file.digest;
}

// Whether the run that wrote the record replaced `target`: it is no longer
// the file it was, whatever it holds now (the poll module rewrites the
// answer file, and adds to it). An older build's record knows only the new
// file.
bool was_replaced(const fs::path& target, const RecordedFile& file)
{
    if (!file.old_known)
        return holds_new_file(target, file);
    Result<FileIdentity> now = identity_of(target);
    if (!now)
        return false;
    if (!file.old_existed)
        return true;
    return now.value().device != file.old_device || now.value().index != file.old_index;
}

// Written, synced and given its name (the directory synced too) after both
// new files are complete and before the first is put in place.
Status record_pair(const PairNames& pair, Replacement& first, Replacement& second)
{
    Result<std::string> first_line = line_of(first, pair.first.target);
    if (!first_line)
        return first_line.failure();
    Result<std::string> second_line = line_of(second, pair.second.target);
    if (!second_line)
        return second_line.failure();
    const std::string text = std::string(record_head) + '\n' + first_line.value() + second_line.value();
    // Written under the record's private name, which only the holder of
    // the first file's lock makes and which the next run that takes it
    // removes if this one dies meanwhile; one a dead run left there goes
    // first.
    const fs::path partial = detail::private_name_of(pair.record);
    for (int attempt = 0; attempt < 2; ++attempt) {
        Result<std::optional<File>> created = detail::create_lock(partial, partial, partial);
        if (!created)
            return created.failure();
        if (!created.value()) {
            if (Status removed = detail::remove_name(partial); !removed)
                return removed;
            continue;
        }
        File& file = *created.value();
        Status written = file.write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        if (written)
            written = file.sync();
        if (Status closed = file.close(); written && !closed)
            written = closed;
        if (written)
            written = detail::rename_name(partial, pair.record);
        if (written)
            written = detail::sync_directory_of(pair.record);
        if (!written) {
            (void)detail::remove_name(partial);
            (void)detail::remove_name(pair.record);
            return written;
        }
        return {};
    }
    return Failure { Step::create, partial, "it keeps coming back" };
}

// Once both new files are in place, or the first is put back: the record
// goes, and the directory is synced.
Status end_pair(const PairNames& pair)
{
    Status removed = detail::remove_name(pair.record);
    if (removed)
        removed = detail::sync_directory_of(pair.record);
    return removed;
}

// The first file's replaced file back in its place, or the first file
// removed where there was none before it and it is the recorded new one.
Status put_first_back(const PairNames& pair, const RecordedFile& first)
{
    const fs::path intermediate = detail::intermediate_name(*pair.first.backup);
    switch (detail::what_name_holds(intermediate, pair.first.target)) {
    case detail::NameHolds::nothing:
        if (first.old_known && first.old_existed)
            return not_whole(
                pair.record, "the replaced " + pair.first.target.filename().string() + " is under no name");
        if (first.old_known && !holds_new_file(pair.first.target, first))
            return not_whole(pair.record, pair.first.target.filename().string() + " is not the new file it names");
        return detail::remove_name(pair.first.target);
    case detail::NameHolds::other:
        return not_whole(pair.record, intermediate.filename().string() + " is not a file of this program's");
    case detail::NameHolds::own_file:
        break;
    }
    return detail::rename_name(intermediate, pair.first.target);
}

// Holding both locks: the pair whole, as the opening comment says.
Status make_whole(const PairNames& pair, const Record& record)
{
    const bool first_new = was_replaced(pair.first.target, record.first);
    const bool second_new = was_replaced(pair.second.target, record.second);
    if (second_new && !first_new)
        return not_whole(pair.record,
            pair.second.target.filename().string() + " was replaced, "
                + pair.first.target.filename().string() + " was not");
    Status whole = first_new && !second_new ? put_first_back(pair, record.first)
                                            : detail::recover_intermediate(pair.first);
    if (whole)
        whole = detail::recover_intermediate(pair.second);
    if (whole)
        whole = end_pair(pair);
    return whole;
}

// The record a dead run left, if there is one, where it may be acted on;
// the failure says why not. The common case is one lookup: no record.
Result<std::optional<Record>> recorded_pair(const PairNames& pair)
{
    Result<NameFacts> facts = facts_of_name(pair.record);
    if (!facts)
        return std::optional<Record>();
    if (!facts.value().regular)
        return not_whole(pair.record, "it is not a regular file");
    if (Status apart = detail::made_name_apart(pair.record, { pair.first.target, pair.second.target }); !apart)
        return apart.failure();
    if (!trusted_owner(facts.value().owner, pair.first.target))
        return not_whole(pair.record, "it belongs to " + owner_name(*facts.value().owner)
                + ", not to you, root or the board");
    Result<Record> record = read_record(pair.record);
    if (!record)
        return record.failure();
    return std::optional<Record>(record.value());
}

// The pair's files as the directory holds them, where a dead run's record
// stands: a target named as written that is not there is found in any
// case, as the board's programs find it (a job on the answer file alone
// names the question file as written, not looking for it).
PairNames found_in_any_case(const PairNames& pair)
{
    if (!facts_of_name(pair.record))
        return pair;
    PairNames found = pair;
    for (ReplacementNames* names : { &found.first, &found.second }) {
        if (!detail::exists_as_written(names->target))
            names->target = fixed_file(directory_of(names->target), names->target.filename().string()).path;
    }
    return found;
}

} // namespace

Status check_recorded_pair(const PairNames& given)
{
    const PairNames pair = found_in_any_case(given);
    Result<std::optional<Record>> record = recorded_pair(pair);
    return record ? Status() : Status(record.failure());
}

HeldLock::HeldLock(File file, fs::path name)
    : file_(std::move(file))
    , name_(std::move(name))
{
}

HeldLock::~HeldLock()
{
    if (!file_.is_open())
        return;
    (void)detail::remove_if_names(file_, name_);
    (void)file_.close();
}

Result<HeldLock> lock_first_for_record(const ReplacementNames& names)
{
    if (!names.pair || names.lock == names.pair->first.lock || !facts_of_name(names.pair->record))
        return HeldLock();
    Result<File> first = detail::take_lock(names.pair->first);
    if (!first)
        return first.failure();
    return HeldLock(std::move(first.value()), names.pair->first.lock);
}

Status finish_recorded_pair(const PairNames& given, bool holding_first, HeldLock first)
{
    const PairNames pair = found_in_any_case(given);
    Result<std::optional<Record>> record = recorded_pair(pair);
    if (!record)
        return record.failure();
    if (!record.value())
        return {};
    if (first.held())
        return make_whole(pair, *record.value());
    const ReplacementNames& names = holding_first ? pair.second : pair.first;
    Result<File> taken = detail::take_lock(names);
    if (!taken)
        return taken.failure();
    const HeldLock other(std::move(taken.value()), names.lock);
    return make_whole(pair, *record.value());
}

ChangeOutcome commit_pair(const PairNames& names, Replacement& first, Replacement& second,
    const std::function<Status()>& last_check)
{
    const auto neither = [&](const Failure& failure) {
        return ChangeOutcome { .files = { first.not_done(failure), second.not_done(failure) } };
    };
    // Putting the first back needs its replaced file aside.
    if (!first.names().backup || !second.names().backup)
        return neither(Failure { Step::replace, first.target(), "a pair keeps both files' backups" });
    Status ready = first.prepare();
    if (ready)
        ready = second.prepare();
    if (ready && last_check)
        ready = last_check();
    if (ready)
        ready = record_pair(names, first, second);
    if (!ready)
        return neither(ready.failure());
    detail::SignalsHeld held;
    if (Status installed = first.install(); !installed) {
        (void)end_pair(names);
        return neither(installed.failure());
    }
    if (Status installed = second.install(); !installed) {
        ChangeOutcome undone = neither(installed.failure());
        FileOutcome& put = undone.files.front();
        // Where the first cannot be put back, or that is not durable, the
        // record stays, and the next run that takes either lock puts it
        // back; a record that outlives a put-back is removed by that run.
        Status back = first.put_back();
        if (back) {
            (void)end_pair(names);
            put.put_back = true;
        } else {
            put.state = FileOutcome::State::undo_pending;
            put.failure = back.failure();
        }
        return undone;
    }
    FileOutcome second_done = second.settle();
    ChangeOutcome done { .files = { first.settle(), std::move(second_done) } };
    // Where a settle could not make its names durable, the record stays:
    // the next run that takes either lock finds both files replaced and
    // removes it.
    const auto durable = [](const FileOutcome& file) {
        return file.state == FileOutcome::State::done || file.failure->step != Step::make_durable;
    };
    if (!durable(done.files.front()) || !durable(done.files.back()))
        return done;
    if (Status ended = end_pair(names); !ended)
        done.record_left = Failure { Step::remove_record, names.record, ended.failure().reason };
    return done;
}

} // namespace platform
