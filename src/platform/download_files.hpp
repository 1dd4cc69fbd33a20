// The files of a download on disk, apart from the toolkit that fetches it.
//
// WebKit writes a download through a file of its own, created with the
// default mode, and moves it over the destination when done: the file the
// program reserved (0600, created O_EXCL|O_NOFOLLOW) would be replaced by one
// of WebKit's mode. So WebKit writes inside a private working folder (0700)
// beside the reserved file, where nobody else can reach the file whatever its
// mode; the finished file takes the reserved file's mode and then its place.
// The working folder names the reserved file (in a file of its own), so that
// what a run cut short left behind is told and removed at the next start; the
// running program holds a lock on that file for as long as the download
// runs, so another instance's start (two can run without a session bus)
// never takes a download under way for a leftover; the download folder's own
// lock is held while a working folder is made and locked and while leftovers
// are swept, so a sweep never meets a working folder before its lock.
#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "base/unique_fd.hpp"

namespace lumra::platform {

// ".lumra-stahovani-XXXXXX" beside `reserved`, naming it, and the lock that
// marks it as in use until its descriptor is closed; none when it cannot be
// made.
struct StagingFolder {
  std::filesystem::path path;
  UniqueFd lock;
};
std::optional<StagingFolder> make_staging_folder(const std::filesystem::path& reserved);

// Removes a working folder with what is in it; null and failures are ignored.
void remove_staging_folder(const char* folder);

// Removes `file` only while it is still an empty regular file of this user's.
void remove_if_empty_reservation(const std::filesystem::path& file);

// Gives the finished file the reserved file's permission bits through its own
// descriptor, then moves it over the reserved file. The failure is the
// system's text.
std::expected<void, std::string> settle_download(const std::filesystem::path& staged,
                                                 const std::filesystem::path& reserved);

// In `folder`: each working folder of this user's (never a link) that no
// running program holds, and the file it reserved while that is still empty.
void sweep_unfinished_downloads(const std::filesystem::path& folder);

}  // namespace lumra::platform
