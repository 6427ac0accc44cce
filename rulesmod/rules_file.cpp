/*
 * Finds, reads and rewrites the one-line rules file. The path file in the working directory yields
 * a directory, find_rules_file turns that into the rules file's path, and load_rules returns the
 * parsing result together with the exact bytes and mode it met. Saving needs a lock from
 * lock_rules first, which save_rules hands on to the replacement. The bytes kept at load tie the
 * steps together: the file is read again during the commit, and any difference from them stops the
 * save.
 */
#include "rules_file.h"

#include "text_input.h"

#include "platform/console.h"
#include "platform/file.h"
#include "platform/replacement.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <span>
#include <sstream>

namespace rulesmod {

namespace fs = std::filesystem;

namespace {

// Enough bytes for the 57 characters of the first line even when each is
// a carriage return, and its line end.
constexpr std::size_t path_file_bytes_read = 2 * directory_text_limit + 2;

// Most of a rules file that is read: its one line is a few dozen bytes.
constexpr std::size_t most_rules_bytes = 1 << 20;

// The file's bytes from where it stands, up to most_rules_bytes.
platform::Result<std::string> read_whole(platform::File& file, const fs::path& path)
{
    std::string bytes;
    std::array<std::uint8_t, 4096> chunk {};
    // Each pass that goes on has added a full 4096 bytes, so the size meets the limit exactly
    // after 256 passes and never exceeds it. Bytes beyond that are left unread without a failure.
    while (bytes.size() < most_rules_bytes) {
        platform::Result<std::size_t> got = file.read(chunk);
        if (!got)
            return platform::Failure { platform::Step::read, path, got.failure().reason };
        bytes.append(reinterpret_cast<const char*>(chunk.data()), got.value());
        // A short chunk is taken as the end. A file of exactly 4096 bytes therefore needs a second
        // read, which gives 0.
        if (got.value() < chunk.size())
            break;
    }
    return bytes;
}

} // namespace

// Gathers characters up to the limit, the line end counting as one of them, then cuts at the first
// zero byte and drops the line end. The cut has to find a position within the text, as erase
// throws for npos; hence the min with the size.
std::string first_line_of_path_file(std::istream& in)
{
    TextReader reader(in);
    std::string text;
    while (text.size() < directory_text_limit) {
        int c = reader.get();
        if (c == TextReader::end_of_text)
            break;
        text.push_back(static_cast<char>(c));
        if (c == '\n')
            break;
    }
    // The directory is a zero-terminated text: a zero byte ends it.
    text.erase(std::min(text.find('\0'), text.size()));
    // The loop stops at the first line end, so at most one can be here, and none if the limit, the
    // end of the text or a zero byte came first.
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

// Gives an empty text for the working directory, otherwise a text that ends in a backslash: a
// first line of GAME comes back as GAME\.
platform::Result<std::string> read_data_dir(const fs::path& work_dir, std::string_view path_file)
{
    const fs::path path = platform::fixed_file(work_dir, path_file).path;
    // A missing path file, or one that is no regular file, means the
    // working directory; one that is there but cannot be read fails, rather
    // than the rules file of another directory being edited.
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    // fs::status follows links, so a link to a regular file passes the first test. The second lets
    // a link with any other target or none go on to the open, which can then tell an untrusted
    // link from a harmless absence.
    if (!fs::is_regular_file(status) && !fs::is_symlink(fs::symlink_status(path, error)))
        return std::string();
    platform::Result<platform::File> opened = platform::File::open_board_file(path);
    if (!opened && (opened.failure().untrusted_link || fs::is_regular_file(status)))
        return opened.failure();
    if (!opened)
        return std::string();
    std::array<std::uint8_t, path_file_bytes_read> bytes {};
    platform::Result<std::size_t> got = opened.value().read(bytes);
    if (!got)
        return platform::Failure { platform::Step::read, path, got.failure().reason };
    std::istringstream in(std::string(reinterpret_cast<const char*>(bytes.data()), got.value()));
    std::string text = first_line_of_path_file(in);
    // An empty text gets no backslash, because find_rules_file takes emptiness as the sign that no
    // directory was named.
    if (!text.empty() && text.back() != '\\')
        text.push_back('\\');
    return text;
}

platform::FixedName rules_path(const fs::path& work_dir, const std::string& data_dir)
{
    return platform::fixed_file(platform::resolve_dos_directory(work_dir, data_dir), rules_file_name);
}

// Returns an empty text when all five numbers were stored, otherwise a phrase that follows the
// file's name. From "10 20" it gives "holds 2 numbers, not 5", and the first two fields of the
// rules have already been overwritten by then. Whatever follows the fifth number is not looked at.
std::string read_rules(std::istream& in, GameRules& rules)
{
    TextReader reader(in);
    // The references let the loop store straight into the rules. Their order is the order in the
    // file and must match format_rules.
    const std::array<std::reference_wrapper<std::int32_t>, 5> fields {
        rules.turns_per_day, rules.planets_for_sale, rules.bank_credits, rules.winning_score, rules.game_off,
    };
    std::size_t stored = 0;
    for (std::int32_t& field : fields) {
        skip_white_space(reader);
        // Peeked before the number is read, so that the message can still quote the word that was
        // refused.
        const std::string ahead = reader.peek_word(32);
        const NumberRead read = read_number(reader, field);
        if (read == NumberRead::no_digits)
            return platform::quoted_argument(ahead) + " is no number";
        if (read == NumberRead::end_of_text)
            return stored == 0 ? "is empty" : "holds " + std::to_string(stored) + (stored == 1 ? " number" : " numbers")
                    + ", not 5";
        ++stored;
    }
    return {};
}

// Only trouble with the file itself is a Failure. Contents that do not parse still give a
// LoadedRules, with the reason in its fault, so a caller has to look at both.
platform::Result<LoadedRules> load_rules(const fs::path& path, GameRules& rules)
{
    platform::Result<platform::File> opened = platform::File::open_board_file(path);
    if (!opened)
        return opened.failure();
    platform::Result<std::string> bytes = read_whole(opened.value(), path);
    if (!bytes)
        return bytes.failure();
    // The stream works on its own copy, which leaves the original bytes to be moved into the
    // result below.
    std::istringstream in(bytes.value());
    std::string fault = read_rules(in, rules);
    const platform::FileMode mode = opened.value().mode();
    if (platform::Status closed = opened.value().close(); !closed)
        return platform::Failure { platform::Step::read, path, closed.failure().reason };
    return LoadedRules { std::move(bytes.value()), mode, std::move(fault) };
}

// Ends in CR LF on every platform, for example "10 5 1000 500 0\r\n", with game_off last.
std::string format_rules(const GameRules& rules)
{
    return std::to_string(rules.turns_per_day) + ' ' + std::to_string(rules.planets_for_sale) + ' '
        + std::to_string(rules.bank_credits) + ' ' + std::to_string(rules.winning_score) + ' '
        + std::to_string(rules.game_off) + "\r\n";
}

// Built from the fixed name rather than the file name in the path, so a rules file found in upper
// or mixed case has the same lock name.
fs::path rules_lock(const fs::path& path)
{
    return platform::lock_name_for(path.parent_path(), rules_file_name);
}

platform::ReplacementNames rules_names(const fs::path& path)
{
    return { .target = path, .lock = rules_lock(path), .backup = std::nullopt };
}

platform::Result<platform::Lock> lock_rules(const fs::path& path, std::chrono::milliseconds patience)
{
    return platform::Lock::take(rules_names(path), patience);
}

// Compares bytes, not numbers: a file with the same five values but a bare line feed or a double
// space counts as changed.
bool rules_unchanged(const GameRules& rules, const LoadedRules& loaded)
{
    return format_rules(rules) == loaded.bytes;
}

platform::Result<platform::FileIdentity> judged_directory(const fs::path& rules)
{
    return platform::hold_directory(platform::directory_of(rules));
}

// An identity that cannot be had now is refused like a different one.
platform::Status directory_as_judged(const fs::path& rules, const platform::FileIdentity& judged)
{
    platform::Result<platform::FileIdentity> now = platform::identity_of(platform::directory_of(rules));
    if (now && platform::same_file(now.value(), judged))
        return {};
    return platform::Failure { platform::Step::moved, platform::directory_of(rules), "" };
}

// Takes the lock over by value. A failure before the commit comes back as an outcome naming the
// target, and the directory, where one was recorded, is compared both here and again inside the
// commit.
platform::FileOutcome save_rules(platform::Lock lock, const fs::path& path, const GameRules& rules,
    const LoadedRules& loaded)
{
    const auto not_done = [&path](const platform::Status& failed) {
        return platform::FileOutcome { .target = path, .failure = failed.failure() };
    };
    if (loaded.directory) {
        if (platform::Status same = directory_as_judged(path, *loaded.directory); !same)
            return not_done(same);
    }
    platform::Result<platform::Replacement> made = platform::Replacement::on(std::move(lock));
    if (!made)
        return not_done(made.failure());
    platform::Replacement& replacement = made.value();
    const std::string line = format_rules(rules);
    // Only a view of the line, which must therefore outlive the write.
    auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(line.data()), line.size());
    if (platform::Status written = replacement.file().write(bytes); !written)
        return not_done(written);
    replacement.take_mode_of(loaded.mode);
    return replacement.commit([&path, &loaded]() -> platform::Status {
        if (loaded.directory) {
            if (platform::Status same = directory_as_judged(path, *loaded.directory); !same)
                return same;
        }
        // A file removed meanwhile is made again, as a save always did; one
        // that holds other bytes now was saved by another program.
        platform::Result<platform::File> now = platform::File::open_board_file(path);
        std::error_code error;
        // The name itself is looked up without following links, so a link that leads nowhere does
        // not count as a removed file.
        if (!now && fs::symlink_status(path, error).type() == fs::file_type::not_found)
            return {};
        // A failed open becomes a failed result, so the next test refuses it together with a
        // failed read. read_whole applies the same limit as at load, which keeps the two texts
        // comparable.
        platform::Result<std::string> bytes = now ? read_whole(now.value(), path)
                                                  : platform::Result<std::string>(now.failure());
        if (!bytes || bytes.value() != loaded.bytes)
            return platform::Failure { platform::Step::replace, path, "changed by another program since it was read; your changes were not written: run rulesmod again to "
                "start from the new file" };
        return {};
    });
}

namespace {

// A path file of another user than the caller and root leads only where
// that user could write themselves: otherwise a board user's path file
// could steer root's save into any directory.
platform::Status path_file_may_lead_to(const fs::path& path_file, const fs::path& rules)
{
    platform::Result<platform::NameFacts> facts = platform::facts_of_name(path_file);
    if (!facts || !facts.value().owner)
        return {};
    const std::uint32_t owner = *facts.value().owner;
    if (owner == 0 || owner == platform::running_user())
        return {};
    // The answer has three states: yes follows the path file, while no and unknown both refuse it
    // and differ only in the message.
    const std::optional<bool> may = platform::user_may_write(owner, rules);
    if (may && *may)
        return {};
    const std::string who = "it belongs to " + platform::owner_name(owner);
    const std::string why = may ? ", who may not write " + platform::display_name(rules)
                                : "; only root can tell whether they may write " + platform::display_name(rules);
    return platform::Failure { platform::Step::follow, path_file, who + why + "; make it yours or root's to follow it" };
}

} // namespace

// Adds the hint only when opening failed with the system's text for a missing file and the path
// file's name is absent too. Other failures pass through unchanged.
platform::Failure with_what_to_do(platform::Failure failure, const fs::path& work_dir)
{
    std::error_code error;
    if (failure.step == platform::Step::open && failure.reason == std::strerror(ENOENT)
        && !fs::exists(fs::symlink_status(platform::fixed_file(work_dir, path_file_name).path, error)))
        failure.reason += "; with no vorkane.pth either this is no board directory: run rulesmod in the board's "
                          "directory, or give it with -C";
    return failure;
}

// The links on the way to the rules file are judged in either case, the path file's owner only
// when its text named a directory; an empty text leads nowhere new.
platform::Result<platform::FixedName> find_rules_file(const fs::path& work_dir)
{
    platform::Result<std::string> data_dir = read_data_dir(work_dir, path_file_name);
    if (!data_dir)
        return data_dir.failure();
    platform::FixedName found = rules_path(work_dir, data_dir.value());
    if (platform::Status trusted = platform::no_foreign_directory_links(work_dir, found.path); !trusted)
        return trusted.failure();
    if (!data_dir.value().empty()) {
        // Held before it is judged, so that the directory judged is the
        // one written.
        (void)judged_directory(found.path);
        const fs::path path_file = platform::fixed_file(work_dir, path_file_name).path;
        if (platform::Status followed = path_file_may_lead_to(path_file, found.path); !followed)
            return followed.failure();
    }
    return found;
}

} // namespace rulesmod
