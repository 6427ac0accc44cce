// A folder that appears whole or not at all (an archive of the board):
// made under a fixed private name in its directory, filled with files
// (each made with Replacement::begin_own_file, so synced and open to its
// owner only until complete), then given its directory's permission bits,
// renamed to the first free name of those offered, and the directory
// synced. A folder that has its name is never written into.
#pragma once

#include "platform/result.h"

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class NewFolder {
public:
    // Makes `dir/private_name`, `dir` first where it is missing. A folder
    // that a dead run left at the private name (this user's, holding no
    // more than the files `file_names` and the private names of their
    // making) is removed first; one that holds anything else, or is no
    // folder of this user's, is left alone, and the failure says so. The
    // caller holds the locks that keep every other run of its job out.
    static Result<NewFolder> make(const std::filesystem::path& dir, std::string_view private_name,
        std::vector<std::string> file_names);

    NewFolder(NewFolder&& other) noexcept;
    NewFolder& operator=(NewFolder&&) = delete;
    NewFolder(const NewFolder&) = delete;
    NewFolder& operator=(const NewFolder&) = delete;
    // Removes the folder and its files, unless it was committed.
    ~NewFolder();

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

    // Gives the folder the bits of its directory and renames it to the
    // first of `names` that nothing in the directory holds: the path it
    // took. Where every name is taken, nothing is renamed.
    Result<std::filesystem::path> commit(std::span<const std::string> names);

private:
    NewFolder(std::filesystem::path path, std::vector<std::string> file_names)
        : path_(std::move(path))
        , file_names_(std::move(file_names))
    {
    }

    std::filesystem::path path_;
    std::vector<std::string> file_names_;
};

// What NewFolder::make would meet, for a dry run, with nothing made or
// removed: a private folder it would leave alone.
Status check_new_folder(const std::filesystem::path& dir, std::string_view private_name);

namespace detail {

// The steps each system takes in its own way (new_folder_posix.cpp,
// new_folder_windows.cpp).
Status make_directory(const std::filesystem::path& path, bool owner_only);
Status remove_directory(const std::filesystem::path& path);
// Renames the folder `from` to `to`; refused, not replaced, where `to`
// exists (on POSIX the caller checks first: an empty folder there would
// be replaced).
Status rename_directory(const std::filesystem::path& from, const std::filesystem::path& to);
// Gives `folder` the permission bits of `model`, where the system has
// them.
Status give_bits_of_directory(const std::filesystem::path& folder, const std::filesystem::path& model);

} // namespace detail

} // namespace platform
