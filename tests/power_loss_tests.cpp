// POSIX only: what a power loss can leave of each job, and that the next
// runs recover it. Each job's file calls are recorded once through the
// system-call seam and replayed on a model of the board directory (files
// with their bytes, names to files, and the folders of an archive, whose
// names are paths); the model's last state must be the real directory's. Crash states are built from the record, without
// running the job again:
//   M1  after any call, every name change up to it kept in order, each
//       file's bytes those of its last sync (a new file never synced is
//       empty);
//   M2  as M1, with any one name change since the last sync of its
//       folder lost and the later ones kept (a name in a folder whose own
//       name is lost is lost with it);
//   M3  as M1, with one rename over an existing name that no directory
//       sync pinned cut in two, as FAT writes its two entries apart: the
//       target's name gone and the source's kept, or both names naming
//       the file;
//   and the end of the job, which reported success.
// On each state: a run that takes the job's locks and changes nothing
// (their recovery acts), then the checks, then a job of another kind, the
// job again, and the report. Every board file holds one complete
// generation; the one the job replaced stays under its name or its
// backup; the two files of a pair agree; every archive folder but the
// private one being made is whole; the job run again succeeds and leaves
// nothing but the board's files (and whole archives, no private folder).
//
// What the models leave out: torn writes inside a file, a rename cut in
// other ways than M3's two, a crash during recovery, a sync that lies.
#include "pollmaint/maintenance_script.h"
#include "pollmaint/options.h"
#include "rulesmod/options.h"
#include "rulesmod/rules_script.h"

#include "board_fixtures.h"
#include "pollmaint_in_process.h"
#include "program_run.h"

#include "platform/replacement.h"
#include "platform/system_calls.h"
#include "platform/system_calls_posix.h"
#include "pollfiles/board_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace test_support;
namespace fs = std::filesystem;
using platform::system_calls::Call;
using platform::system_calls::Facts;

namespace {

// One change the job made, as the model sees it.
struct Op {
    enum class Kind {
        create,
        write,
        truncate,
        sync_file,
        sync_directory,
        rename,
        link,
        unlink,
        make_directory,
        remove_directory
    } kind;
    std::string name = {};
    std::string second = {};
    int file = -1;
    std::string data = {};
    std::int64_t offset = 0;
    // A pair's record with its devices and file numbers given as the
    // model's files ("@3"), which a state laid out anew numbers again.
    std::string record_of_files = {};

    [[nodiscard]] bool changes_names() const
    {
        return kind == Kind::create || kind == Kind::rename || kind == Kind::link || kind == Kind::unlink
            || kind == Kind::make_directory || kind == Kind::remove_directory;
    }
};

// The board directory: names to files, and each file's bytes; a name in a
// folder of the board (an archive's) is its path, and the folders are
// names of their own.
struct Board {
    std::map<std::string, int> names;
    std::vector<std::string> bytes;
    std::set<std::string> folders;
};

// The folder a name is in ("" for the board directory itself).
std::string folder_of(const std::string& name)
{
    const std::size_t slash = name.rfind('/');
    return slash == std::string::npos ? std::string() : name.substr(0, slash);
}

// Whether `name`'s folders all stand, so that it can be reached.
bool reachable(const std::string& name, const std::set<std::string>& folders)
{
    for (std::string folder = folder_of(name); !folder.empty(); folder = folder_of(folder)) {
        if (!folders.contains(folder))
            return false;
    }
    return true;
}

// A state of the directory as a power loss may leave it: names to bytes,
// with the names that share a file.
struct Crash {
    std::map<std::string, int> names;
    std::vector<std::string> bytes;
    std::string how;
    std::set<std::string> folders = {};

    [[nodiscard]] std::string key() const
    {
        std::string text;
        for (const std::string& folder : folders)
            text += folder + "/\n";
        for (const auto& [name, file] : names)
            text += name + '=' + std::to_string(file) + ':' + bytes[static_cast<std::size_t>(file)] + '\n';
        return text;
    }
};

constexpr std::string_view record_head = "pair of replacements 2\n";

// A pair's record with each file's "device number" pair (the new file's,
// then the old one's, unless "none") given as `name` says: two words.
std::string renumber(
    const std::string& record, const std::function<std::string(const std::string&, const std::string&)>& name)
{
    std::istringstream lines(record);
    std::string text;
    std::string head;
    std::getline(lines, head);
    text = head + '\n';
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::vector<std::string> fields;
        for (std::string word; words >> word;)
            fields.push_back(word);
        std::vector<std::string> out;
        for (std::size_t i = 0; i < fields.size(); ++i) {
            const bool pair_at = (i == 0 || i == 4) && fields[i] != "none" && i + 1 < fields.size();
            if (!pair_at) {
                out.push_back(fields[i]);
                continue;
            }
            out.push_back(name(fields[i], fields[i + 1]));
            ++i;
        }
        for (std::size_t i = 0; i < out.size(); ++i)
            text += (i == 0 ? "" : " ") + out[i];
        text += '\n';
    }
    return text;
}

// The recorder: the model of the directory kept as the calls are made.
class Recorder {
public:
    explicit Recorder(const fs::path& dir)
        : dir_(fs::canonical(dir))
    {
        for (const auto& entry : fs::directory_iterator(dir_)) {
            const int file = static_cast<int>(start_.bytes.size());
            start_.names[entry.path().filename().string()] = file;
            start_.bytes.push_back(read_file(entry.path()));
            struct stat info {};
            if (::stat(entry.path().c_str(), &info) == 0)
                identities_[{ info.st_dev, info.st_ino }] = file;
        }
        now_ = start_;
    }



    void install(bool links)
    {
        platform::system_calls::set_hooks({ .before = [links](const Facts& facts) {
                                               return !links && facts.call == Call::link ? EPERM : 0;
                                           },
            .after = [this](const Facts& facts, std::int64_t result) { seen(facts, result); } });
    }

    const Board& start() const { return start_; }
    const Board& now() const { return now_; }
    const std::vector<Op>& ops() const { return ops_; }
    const std::string& unknown() const { return unknown_; }

private:
    struct Open {
        int file = -1; // -1: the directory or a folder of it; -2: a file elsewhere
        std::int64_t position = 0;
        std::string folder = {};
    };

    // The name in the board directory (a path for one in its folders), or
    // nothing for one elsewhere.
    std::optional<std::string> board_name(const char* name) const
    {
        if (name == nullptr)
            return std::nullopt;
        fs::path path = fs::absolute(name).lexically_normal();
        if (path.filename().empty() || path.filename() == ".")
            path = path.parent_path();
        if (path == dir_)
            return std::string();
        const fs::path relative = path.lexically_relative(dir_);
        if (relative.empty() || *relative.begin() == "..")
            return std::nullopt;
        return relative.generic_string();
    }

    void apply(const Op& op)
    {
        ops_.push_back(op);
        apply_to(now_, op);
    }

public:
    static void apply_to(Board& board, const Op& op)
    {
        switch (op.kind) {
        case Op::Kind::create:
            board.names[op.name] = op.file;
            break;
        case Op::Kind::write: {
            std::string& bytes = board.bytes[static_cast<std::size_t>(op.file)];
            const auto end = static_cast<std::size_t>(op.offset) + op.data.size();
            if (bytes.size() < end)
                bytes.resize(end, '\0');
            bytes.replace(static_cast<std::size_t>(op.offset), op.data.size(), op.data);
            break;
        }
        case Op::Kind::truncate:
            board.bytes[static_cast<std::size_t>(op.file)].resize(static_cast<std::size_t>(op.offset), '\0');
            break;
        case Op::Kind::rename:
            if (board.names.contains(op.name)) {
                board.names[op.second] = board.names[op.name];
                board.names.erase(op.name);
            } else if (board.folders.contains(op.name)) {
                // A folder renamed: every name in it goes with it.
                const std::string from = op.name + "/";
                std::map<std::string, int> names;
                for (const auto& [name, file] : board.names)
                    names[name.starts_with(from) ? op.second + "/" + name.substr(from.size()) : name] = file;
                board.names = std::move(names);
                std::set<std::string> folders;
                for (const std::string& folder : board.folders)
                    folders.insert(folder == op.name ? op.second
                            : folder.starts_with(from) ? op.second + "/" + folder.substr(from.size())
                                                       : folder);
                board.folders = std::move(folders);
            }
            break;
        case Op::Kind::make_directory:
            board.folders.insert(op.name);
            break;
        case Op::Kind::remove_directory:
            board.folders.erase(op.name);
            break;
        case Op::Kind::link:
            if (board.names.contains(op.name))
                board.names[op.second] = board.names[op.name];
            break;
        case Op::Kind::unlink:
            board.names.erase(op.name);
            break;
        case Op::Kind::sync_file:
        case Op::Kind::sync_directory:
            break;
        }
    }

private:
    // The record with each "device number" pair as the file it names now.
    std::string with_files(const std::string& record) const
    {
        return renumber(record, [this](const std::string& device, const std::string& index) {
            const std::pair<dev_t, ino_t> identity { std::stoull(device), std::stoull(index) };
            const auto found = identities_.find(identity);
            return found == identities_.end() ? std::string("@none -") : "@" + std::to_string(found->second) + " -";
        });
    }

    void seen(const Facts& facts, std::int64_t result)
    {
        if (result < 0)
            return;
        const int descriptor = static_cast<int>(facts.descriptor);
        switch (facts.call) {
        case Call::open: {
            const std::optional<std::string> name = board_name(facts.name);
            Open opened { .file = -2, .position = 0 };
            if (name && (name->empty() || now_.folders.contains(*name))) {
                opened.file = -1;
                opened.folder = *name;
            } else if (name && now_.names.contains(*name)) {
                opened.file = now_.names[*name];
                if ((facts.flags & O_TRUNC) != 0)
                    apply({ .kind = Op::Kind::truncate, .file = opened.file, .offset = 0 });
            } else if (name && (facts.flags & O_CREAT) != 0) {
                opened.file = static_cast<int>(now_.bytes.size());
                now_.bytes.emplace_back();
                apply({ .kind = Op::Kind::create, .name = *name, .file = opened.file });
            } else if (name) {
                unknown_ += "open of a name the model lacks: " + *name + "\n";
            }
            open_[static_cast<int>(result)] = opened;
            if (struct stat info {}; opened.file >= 0 && ::fstat(static_cast<int>(result), &info) == 0)
                identities_[{ info.st_dev, info.st_ino }] = opened.file;
            break;
        }
        case Call::close:
            open_.erase(descriptor);
            break;
        case Call::read:
            if (open_.contains(descriptor))
                open_[descriptor].position += result;
            break;
        case Call::seek:
            if (open_.contains(descriptor))
                open_[descriptor].position = result;
            break;
        case Call::write: {
            if (!open_.contains(descriptor) || open_[descriptor].file < 0)
                break;
            Open& opened = open_[descriptor];
            const std::int64_t at = facts.offset >= 0 ? facts.offset : opened.position;
            Op write { .kind = Op::Kind::write,
                .file = opened.file,
                .data = std::string(reinterpret_cast<const char*>(facts.data.data()), static_cast<std::size_t>(result)),
                .offset = at };
            if (write.data.starts_with(record_head))
                write.record_of_files = with_files(write.data);
            apply(write);
            if (facts.offset < 0)
                opened.position += result;
            break;
        }
        case Call::truncate:
            if (open_.contains(descriptor) && open_[descriptor].file >= 0)
                apply({ .kind = Op::Kind::truncate, .file = open_[descriptor].file, .offset = facts.offset });
            break;
        case Call::sync:
            if (!open_.contains(descriptor) || open_[descriptor].file == -2)
                break;
            if (open_[descriptor].file == -1)
                apply({ .kind = Op::Kind::sync_directory, .name = open_[descriptor].folder });
            else
                apply({ .kind = Op::Kind::sync_file, .file = open_[descriptor].file });
            break;
        case Call::rename:
        case Call::link:
        case Call::unlink: {
            const std::optional<std::string> from = board_name(facts.name);
            const std::optional<std::string> to = board_name(facts.second_name);
            const bool two_names = facts.call != Call::unlink;
            // The editor's private folder, elsewhere, is none of the
            // model's; a name moved into or out of the board is.
            if (!from && (!two_names || !to))
                break;
            if (!from || (two_names && !to)) {
                unknown_ += "a name moved into or out of the board directory\n";
                break;
            }
            const Op::Kind kind = facts.call == Call::rename ? Op::Kind::rename
                : facts.call == Call::link                   ? Op::Kind::link
                                                             : Op::Kind::unlink;
            apply({ .kind = kind, .name = *from, .second = to.value_or("") });
            break;
        }
        case Call::make_directory:
        case Call::remove_directory: {
            const std::optional<std::string> name = board_name(facts.name);
            if (name && !name->empty())
                apply({ .kind = facts.call == Call::make_directory ? Op::Kind::make_directory : Op::Kind::remove_directory,
                    .name = *name });
            break;
        }
        case Call::copy:
            unknown_ += "a call the model does not know\n";
            break;
        case Call::status:
        case Call::change_mode:
        case Call::change_owner:
        case Call::lock:
        case Call::access:
        case Call::read_link:
        case Call::read_directory:
            break;
        }
    }

    fs::path dir_;
    Board start_;
    Board now_;
    std::vector<Op> ops_;
    std::map<int, Open> open_;
    std::map<std::pair<dev_t, ino_t>, int> identities_;
    std::string unknown_;
};

// How a state is made from the record: the calls before `end` kept, one
// name change left out, or one rename cut in two.
struct Cut {
    std::size_t end = 0;
    std::optional<std::size_t> lost = std::nullopt;
    std::optional<std::size_t> torn = std::nullopt;
    bool both_names = false;
};

Crash crash_state(const Board& start, const std::vector<Op>& ops, const Cut& cut)
{
    Board names = start;
    std::vector<std::string> synced = start.bytes;
    Board data = start;
    for (std::size_t i = 0; i < cut.end; ++i) {
        const Op& op = ops[i];
        if (op.kind == Op::Kind::create && data.bytes.size() <= static_cast<std::size_t>(op.file)) {
            data.bytes.resize(static_cast<std::size_t>(op.file) + 1);
            synced.resize(data.bytes.size());
        }
        if (op.kind == Op::Kind::write || op.kind == Op::Kind::truncate) {
            if (data.bytes.size() <= static_cast<std::size_t>(op.file)) {
                data.bytes.resize(static_cast<std::size_t>(op.file) + 1);
                synced.resize(data.bytes.size());
            }
            Op laid = op;
            if (!op.record_of_files.empty())
                laid.data = op.record_of_files;
            Recorder::apply_to(data, laid);
        }
        if (op.kind == Op::Kind::sync_file)
            synced[static_cast<std::size_t>(op.file)] = data.bytes[static_cast<std::size_t>(op.file)];
        if (!op.changes_names() || cut.lost == i)
            continue;
        if (cut.torn == i) {
            // A rename over an existing name cut in two.
            if (cut.both_names)
                names.names[op.second] = names.names[op.name];
            else
                names.names.erase(op.second);
            continue;
        }
        Recorder::apply_to(names, op);
    }
    // A name whose folder's own name was lost is lost with it.
    std::map<std::string, int> reached;
    for (const auto& [name, file] : names.names) {
        if (reachable(name, names.folders))
            reached[name] = file;
    }
    std::set<std::string> folders;
    for (const std::string& folder : names.folders) {
        if (reachable(folder, names.folders))
            folders.insert(folder);
    }
    return { .names = reached, .bytes = synced, .how = "", .folders = folders };
}

// The name changes before `end` since the last sync of the folder they
// were made in (a rename: of both its folders).
std::vector<std::size_t> unpinned(const std::vector<Op>& ops, std::size_t end)
{
    std::vector<std::size_t> found;
    for (std::size_t i = 0; i < end; ++i) {
        if (ops[i].kind == Op::Kind::sync_directory) {
            const std::string& synced = ops[i].name;
            std::erase_if(found, [&](std::size_t change) {
                const Op& op = ops[change];
                return folder_of(op.name) == synced && (op.second.empty() || folder_of(op.second) == synced);
            });
        } else if (ops[i].changes_names()) {
            found.push_back(i);
        }
    }
    return found;
}

std::string describe_op(const Op& op)
{
    switch (op.kind) {
    case Op::Kind::create:
        return "create " + op.name;
    case Op::Kind::rename:
        return "rename " + op.name + " -> " + op.second;
    case Op::Kind::link:
        return "link " + op.name + " -> " + op.second;
    case Op::Kind::unlink:
        return "unlink " + op.name;
    case Op::Kind::make_directory:
        return "mkdir " + op.name;
    case Op::Kind::remove_directory:
        return "rmdir " + op.name;
    default:
        return "a change of data";
    }
}

// Every crash state of each model, duplicates dropped.
std::map<std::string, std::vector<Crash>> crash_states(const Board& start, const std::vector<Op>& ops)
{
    std::map<std::string, std::vector<Crash>> models;
    std::map<std::string, std::set<std::string>> seen;
    const auto add = [&](const std::string& model, Crash crash) {
        if (seen[model].insert(crash.key()).second)
            models[model].push_back(std::move(crash));
    };
    for (std::size_t end = 0; end <= ops.size(); ++end) {
        const std::string at = "after " + std::to_string(end) + " of " + std::to_string(ops.size()) + " changes";
        Crash m1 = crash_state(start, ops, { .end = end });
        m1.how = at;
        add("M1", m1);
        for (std::size_t lost : unpinned(ops, end)) {
            Crash m2 = crash_state(start, ops, { .end = end, .lost = lost });
            m2.how = at + ", " + describe_op(ops[lost]) + " lost";
            add("M2", m2);
            if (ops[lost].kind != Op::Kind::rename)
                continue;
            Board before = start;
            for (std::size_t i = 0; i < lost; ++i) {
                if (ops[i].changes_names())
                    Recorder::apply_to(before, ops[i]);
            }
            if (!before.names.contains(ops[lost].second))
                continue;
            for (const bool both : { false, true }) {
                Crash m3 = crash_state(start, ops, { .end = end, .torn = lost, .both_names = both });
                m3.how = at + ", " + describe_op(ops[lost]) + (both ? " kept both names" : " lost the target's name");
                add("M3", m3);
            }
        }
    }
    return models;
}

// The board laid out as a crash state holds it, links kept.
void lay_out(const fs::path& dir, const Crash& crash)
{
    for (const std::string& folder : crash.folders)
        fs::create_directories(dir / folder);
    std::map<int, fs::path> made;
    std::map<int, std::pair<dev_t, ino_t>> laid;
    for (const auto& [name, file] : crash.names) {
        if (made.contains(file)) {
            ASSERT_EQ(::link(made[file].c_str(), (dir / name).c_str()), 0) << name;
            continue;
        }
        write_file(dir / name, crash.bytes[static_cast<std::size_t>(file)]);
        made[file] = dir / name;
        struct stat info {};
        ASSERT_EQ(::stat((dir / name).c_str(), &info), 0);
        laid[file] = { info.st_dev, info.st_ino };
    }
    for (const auto& [name, file] : crash.names) {
        const std::string& bytes = crash.bytes[static_cast<std::size_t>(file)];
        if (!bytes.starts_with(record_head))
            continue;
        write_file(dir / name, renumber(bytes, [&laid](const std::string& file, const std::string&) {
            // A file no name holds any more: a number no file has.
            const auto found = file == "@none" ? laid.end() : laid.find(std::stoi(file.substr(1)));
            const std::pair<dev_t, ino_t> given = found != laid.end() ? found->second : std::pair<dev_t, ino_t> { 0, 0 };
            return std::to_string(given.first) + ' ' + std::to_string(given.second);
        }));
    }
}

struct Job {
    const char* name;
    std::function<int(const fs::path&, std::string&)> run;
    std::vector<Replaced> files;
    bool restore = false;
    // Takes the job's locks, lets their recovery act, changes nothing.
    std::function<bool(const fs::path&)> recover;
    // A job of another kind on the same board, which changes nothing
    // there; whether polltool reports the board afterwards.
    std::function<int(const fs::path&, std::string&)> other = [](const fs::path&, std::string&) { return 0; };
    bool reported = false;
    // It keeps the poll in a folder of polls/, which must be whole.
    bool archive = false;
};

int run_pollmaint(const fs::path& dir, const std::vector<std::string>& words, std::string& errors)
{
    const JobRun run = run_pollmaint_in_process(dir, words);
    errors = run.errors;
    return run.status;
}

int run_rules_script_with(const fs::path& dir, const std::vector<std::string_view>& given, std::string& errors)
{
    auto arguments = platform::parse_arguments(given, rulesmod::options);
    std::ostringstream out;
    std::ostringstream err;
    const int status = rulesmod::run_rules_script(arguments.value(), out, err, dir);
    errors = err.str();
    return status;
}

int show_rules(const fs::path& dir, std::string& errors)
{
    return run_rules_script_with(dir, { "--show" }, errors);
}

int run_rulesmod(const fs::path& dir, std::string& errors)
{
    return run_rules_script_with(dir, { "--set", "turns=5" }, errors);
}

// pollmaint --edit, its editor a command that changes one word.
int edit_job(const fs::path& dir, std::string& errors)
{
    const TempDir tmp;
    ::setenv("EDITOR", "sed -i s/Red/Tan/", 1);
    ::unsetenv("VISUAL");
    ::setenv("TMPDIR", tmp.path().c_str(), 1);
    const int status = run_pollmaint(dir, { "--edit" }, errors);
    ::unsetenv("EDITOR");
    ::unsetenv("TMPDIR");
    return status;
}

bool take_and_let_go(const platform::ReplacementNames& names)
{
    platform::Result<platform::Lock> begun = platform::Lock::take(names);
    if (!begun)
        std::cerr << "recovery: " << begun.failure().file << ": " << begun.failure().reason << '\n';
    return begun.ok();
}

bool recover_poll(const fs::path& dir)
{
    return take_and_let_go(pollfiles::question_file_names(dir)) && take_and_let_go(pollfiles::answer_file_names(dir));
}

bool recover_rules(const fs::path& dir)
{
    return take_and_let_go({ .target = dir / "vorkane.rls", .lock = dir / "vorkane.rls.~lock" });
}

const std::string& current = records_clear_at_20;
const std::string rules_before = standard_rules;
const std::string rules_after = "5 300 100000 200000 0\r\n";

std::vector<Job> jobs()
{
    const auto pollmaint_job = [](std::vector<std::string> words) {
        return [words](const fs::path& dir, std::string& errors) { return run_pollmaint(dir, words, errors); };
    };
    const auto [answers, questions, restored_answers, other_questions, restored_questions] = poll_files();
    std::vector<Job> all {
        { "clearing", pollmaint_job({ "--clear", "1" }), { answers }, false, recover_poll },
        { "rebuild", pollmaint_job({ "--source", "q.txt" }), { questions }, false, recover_poll },
        { "rebuild with a clearing", pollmaint_job({ "--source", "q.txt", "--clear", "1" }), { questions, answers },
            false, recover_poll },
        { "restore", pollmaint_job({ "--restore" }), { restored_answers }, true, recover_poll },
        { "restore of the questions", pollmaint_job({ "--restore-questions" }), { restored_questions }, true,
            recover_poll },
        { "both restores", pollmaint_job({ "--restore-questions", "--restore" }),
            { restored_questions, restored_answers }, true, recover_poll },
        { "rules", run_rulesmod, { { "vorkane.rls", nullptr, rules_before, rules_after, "" } }, false, recover_rules },
        { "edit", edit_job, { { "pollques.dat", "pollques.bak", worked_question_file(), other_questions, "previous" } },
            false, recover_poll },
        // The archive changes no board file: the question file stands as
        // a file whose new content is its old one.
        { "archive", pollmaint_job({ "--archive" }),
            { { "pollques.dat", nullptr, worked_question_file(), worked_question_file(), "" } }, false, recover_poll },
    };
    // The next job of another kind: a clearing of question 20, whose
    // answers are clear already; for the rules, --show.
    for (Job& job : all) {
        const bool rules = std::string_view(job.name) == "rules";
        if (rules)
            job.other = show_rules;
        else
            job.other = pollmaint_job({ "--clear", "20" });
        job.reported = !rules;
        job.archive = std::string_view(job.name) == "archive";
    }
    return all;
}

void write_board(const fs::path& dir, const Job& job)
{
    write_file(dir / "q.txt", worked_source);
    if (std::none_of(job.files.begin(), job.files.end(),
            [](const Replaced& file) { return std::string_view(file.name) == "pollresp.dat"; }))
        write_file(dir / "pollresp.dat", current);
    for (const Replaced& file : job.files) {
        write_file(dir / file.name, file.old_content);
        if (file.backup != nullptr)
            write_file(dir / file.backup, file.previous);
    }
}

std::set<std::string> board_names(const Job& job)
{
    std::set<std::string> names { "pollresp.dat", "q.txt" };
    if (job.archive)
        names.insert("polls");
    for (const Replaced& file : job.files) {
        names.insert(file.name);
        if (file.backup != nullptr)
            names.insert(file.backup);
    }
    return names;
}

// What is wrong with the archive folders in polls/, or nothing: each but
// a private one being made holds the board's files whole and the source,
// and one is there where the job reported success.
std::string archive_fault(const fs::path& dir, bool reported)
{
    std::string fault;
    bool any = false;
    std::error_code missing;
    for (const auto& entry : fs::directory_iterator(dir / "polls", missing)) {
        const std::string name = entry.path().filename().string();
        if (name == ".~archive.new")
            continue;
        any = true;
        if (!entry.is_directory() || entries_of(entry.path()) != std::set<std::string> { "pollques.dat", "pollques.txt", "pollresp.dat" }
            || read_file(entry.path() / "pollques.dat") != worked_question_file()
            || read_file(entry.path() / "pollresp.dat") != current || read_file(entry.path() / "pollques.txt").empty())
            fault += "polls/" + name + " is no whole archive; ";
    }
    if (reported && !any)
        fault += "no archive, though the job reported success; ";
    return fault;
}

// What is wrong with the board after the recovery, or nothing.
std::string fault_after_recovery(const fs::path& dir, const Job& job, bool reported)
{
    std::string fault = job.archive ? archive_fault(dir, reported) : std::string();
    bool all_new = true;
    bool all_old = true;
    for (const Replaced& file : job.files) {
        const std::string now = content_or_none(dir / file.name);
        const std::string kept = file.backup != nullptr ? content_or_none(dir / file.backup) : "(none)";
        const bool is_new = now == file.new_content;
        const bool is_old = now == file.old_content;
        all_new = all_new && is_new;
        all_old = all_old && is_old;
        if (!is_new && !is_old)
            fault += std::string(file.name) + " holds neither generation; ";
        // A file that keeps no backup (the rules file) holds the one or
        // the other; one that keeps a backup keeps the replaced one too.
        if (!reported && !is_old && file.backup != nullptr && kept != file.old_content)
            fault += std::string(file.name) + ": the generation the job replaced is lost; ";
        if (job.restore && now != file.new_content && kept != file.new_content)
            fault += std::string(file.name) + ": the generation it restores is lost; ";
        if (reported && !is_new)
            fault += std::string(file.name) + " is not new, though the job reported success; ";
    }
    if (job.files.size() == 2 && !all_new && !all_old)
        fault += "the pair's two files disagree; ";
    return fault;
}

std::string listing(const fs::path& dir)
{
    std::string text;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        const std::string name = fs::relative(entry.path(), dir).generic_string();
        text += "\n    " + name
            + (entry.is_directory() ? std::string("/") : " (" + std::to_string(fs::file_size(entry.path())) + " bytes)");
    }
    return text;
}

struct Tally {
    int states = 0;
    std::string first_failure;
};

// What is wrong with the board once the job has run again, or nothing.
// What is wrong with the board once a job of another kind and then the
// job itself have run, and the report has read it, or nothing.
std::string fault_after_next_run(const fs::path& dir, const Job& job)
{
    std::string errors;
    if (job.other(dir, errors) != 0)
        return "the next job of another kind failed: " + errors;
    if (job.run(dir, errors) != 0)
        return "the job run again failed: " + errors;
    if (entries_of(dir) != board_names(job))
        return "the job run again left other names";
    if (job.archive && fs::exists(dir / "polls" / ".~archive.new"))
        return "the archive run again left the private folder";
    if (const std::string fault = job.archive ? archive_fault(dir, true) : ""; !fault.empty())
        return "after the job ran again: " + fault;
    for (const Replaced& file : job.files) {
        if (!job.restore && content_or_none(dir / file.name) != file.new_content)
            return std::string(file.name) + " is not new after the job ran again";
    }
    if (job.reported) {
        RunOptions report;
        report.arguments = { "report" };
        RunResult read = run_program(POLLTOOL_EXE, dir, "", report);
        if (read.status != 0 && read.errors.find("not a question file") == std::string::npos)
            return "the report failed: " + read.errors;
    }
    return "";
}

// The names that share a file, as sets of names.
std::set<std::set<std::string>> link_groups(const std::map<std::string, std::pair<std::uint64_t, std::uint64_t>>& files)
{
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::set<std::string>> by_file;
    for (const auto& [name, file] : files)
        by_file[file].insert(name);
    std::set<std::set<std::string>> groups;
    for (const auto& [file, names] : by_file)
        groups.insert(names);
    return groups;
}

// Records `job` once, checks the model against the real directory, and
// recovers each state of each model: the count of states and the first
// that failed, explained.
std::map<std::string, Tally> explore(const Job& job, bool links)
{
    TempDir dir;
    write_board(dir.path(), job);
    Recorder recorder(dir.path());
    std::string errors;
    recorder.install(links);
    const int status = job.run(dir.path(), errors);
    platform::system_calls::set_hooks({});
    EXPECT_EQ(status, 0) << job.name << errors;
    EXPECT_EQ(recorder.unknown(), "") << job.name;
    std::map<std::string, std::string> modelled;
    for (const auto& [name, file] : recorder.now().names)
        modelled[name] = recorder.now().bytes[static_cast<std::size_t>(file)];
    std::map<std::string, std::string> real;
    std::set<std::string> real_folders;
    std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> real_files;
    for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
        const std::string name = fs::relative(entry.path(), dir.path()).generic_string();
        if (entry.is_directory()) {
            real_folders.insert(name);
            continue;
        }
        real[name] = read_file(entry.path());
        struct stat info {};
        EXPECT_EQ(::lstat(entry.path().c_str(), &info), 0) << name;
        real_files[name] = { static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino) };
    }
    EXPECT_EQ(modelled, real) << job.name << ": the model's last state is not the directory's";
    EXPECT_EQ(recorder.now().folders, real_folders) << job.name << ": the model's folders are not the directory's";
    std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> model_files;
    for (const auto& [name, file] : recorder.now().names)
        model_files[name] = { static_cast<std::uint64_t>(file), 0 };
    EXPECT_EQ(link_groups(model_files), link_groups(real_files)) << job.name << ": the names that share a file differ";
    if (status != 0 || !recorder.unknown().empty() || modelled != real || recorder.now().folders != real_folders
        || link_groups(model_files) != link_groups(real_files))
        return {};

    std::map<std::string, Tally> tallies;
    for (const auto& [model, states] : crash_states(recorder.start(), recorder.ops())) {
        Tally& tally = tallies[model];
        for (std::size_t i = 0; i < states.size(); ++i) {
            const Crash& crash = states[i];
            ++tally.states;
            const bool reported = i + 1 == states.size() && model == "M1";
            TempDir board;
            lay_out(board.path(), crash);
            const std::string laid = listing(board.path());
            std::string fault = job.recover(board.path()) ? "" : "the recovery failed; ";
            fault += fault_after_recovery(board.path(), job, reported);
            if (fault.empty())
                fault = fault_after_next_run(board.path(), job);
            if (!fault.empty() && tally.first_failure.empty())
                tally.first_failure = crash.how + ": " + fault + "\n  the state:" + laid + "\n  after recovery:"
                    + listing(board.path());
        }
    }
    return tallies;
}

// A saver written for the test, through the seam: "data.txt" replaced by
// "data.tmp", with or without its syncs, with or without a backup
// "data.bak" kept through a second name "data.old".
struct Saver {
    bool sync_data = true;
    bool sync_directory = true;
    bool keep_backup = true;
};

int save(const fs::path& dir, const Saver& saver)
{
    namespace sys = platform::sys;
    const auto at = [&dir](const char* name) { return (dir / name).string(); };
    const std::string content = "new content\n";
    (void)sys::unlink(at("data.tmp").c_str());
    const int file = sys::open(at("data.tmp").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (file < 0 || sys::write(file, content.data(), content.size()) != static_cast<ssize_t>(content.size()))
        return 1;
    if (saver.sync_data)
        (void)sys::fsync(file);
    (void)sys::close(file);
    const auto sync_directory = [&] {
        if (!saver.sync_directory)
            return;
        const int directory = sys::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
        (void)sys::fsync(directory);
        (void)sys::close(directory);
    };
    if (saver.keep_backup) {
        (void)sys::unlink(at("data.old").c_str());
        if (sys::link(at("data.txt").c_str(), at("data.old").c_str()) != 0)
            return 1;
        sync_directory();
    }
    if (sys::rename(at("data.tmp").c_str(), at("data.txt").c_str()) != 0)
        return 1;
    sync_directory();
    if (saver.keep_backup && sys::rename(at("data.old").c_str(), at("data.bak").c_str()) != 0)
        return 1;
    sync_directory();
    return 0;
}

// The saver's own recovery: a replaced file on its way to the backup put
// back (where the file is missing) or in place, a new file left removed.
bool recover_saver(const fs::path& dir)
{
    if (fs::exists(dir / "data.old") && fs::exists(dir / "data.txt") && fs::equivalent(dir / "data.old", dir / "data.txt"))
        fs::remove(dir / "data.old");
    if (fs::exists(dir / "data.old"))
        fs::rename(dir / "data.old", dir / (fs::exists(dir / "data.txt") ? "data.bak" : "data.txt"));
    fs::remove(dir / "data.tmp");
    return true;
}

Job saver_job(const char* name, const Saver& saver)
{
    return { name, [saver](const fs::path& dir, std::string&) { return save(dir, saver); },
        { { "data.txt", saver.keep_backup ? "data.bak" : nullptr, "old content\n", "new content\n", "previous\n" } },
        false, recover_saver };
}

} // namespace

// The table of jobs, models and states: every state of every job, with
// and without hard links, recovers.
TEST(PowerLoss, EveryCrashStateOfEveryJobRecovers)
{
    std::ostringstream table;
    table << "job                          links  model  states  first failure\n";
    bool failed = false;
    for (const Job& job : jobs()) {
        for (const bool links : { true, false }) {
            for (const auto& [model, tally] : explore(job, links)) {
                table << job.name << std::string(29 - std::string(job.name).size(), ' ') << (links ? "yes    " : "no     ")
                      << model << "     " << tally.states << "      "
                      << (tally.first_failure.empty() ? "-" : tally.first_failure) << '\n';
                failed = failed || !tally.first_failure.empty();
            }
        }
    }
    std::cout << table.str();
    EXPECT_FALSE(failed) << table.str();
}

// The checker finds what it is for: a saver that renames without syncing
// its file fails M1; one that keeps a backup without syncing its directory
// fails M2; one that relies on a rename over a name being atomic, with no
// other name for the old file, fails M3; the right one passes all three.
TEST(PowerLoss, TheCheckerFindsSaversThatCanLoseAFile)
{
    struct Case {
        Job job;
        const char* failing_model;
    };
    const std::vector<Case> cases {
        { saver_job("no file sync", { .sync_data = false, .sync_directory = true, .keep_backup = true }), "M1" },
        { saver_job("no directory sync", { .sync_data = true, .sync_directory = false, .keep_backup = true }), "M2" },
        { saver_job("rename alone", { .sync_data = true, .sync_directory = true, .keep_backup = false }), "M3" },
        { saver_job("right", { .sync_data = true, .sync_directory = true, .keep_backup = true }), nullptr },
    };
    for (const Case& c : cases) {
        const auto tallies = explore(c.job, true);
        ASSERT_EQ(tallies.size(), 3u) << c.job.name;
        for (const auto& [model, tally] : tallies) {
            // The models before the one the saver fails it passes; the
            // ones after may fail it too.
            if (c.failing_model == nullptr || model < c.failing_model) {
                EXPECT_EQ(tally.first_failure, "") << c.job.name << " under " << model;
            } else if (model == c.failing_model) {
                EXPECT_NE(tally.first_failure, "") << c.job.name << " passed " << model;
            }
        }
    }
}
