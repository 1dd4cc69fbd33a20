// Reading and writing the small files the program keeps for itself (settings,
// window size, log). Each is taken only as a regular file: a pipe at its name
// would block the caller for good, a device would be read without end, and a
// file larger than any the program writes is not one of its own. Nothing here
// blocks on a file's kind, nothing reads past `limit`, and no failure throws.
#pragma once
#include <sys/stat.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace lumra {

// Bound of every settings and state file the program reads.
inline constexpr std::size_t kSmallFileLimit = std::size_t{1} << 20;

struct FileRefusal {
  enum class Kind {
    missing,      // nothing at the name (ENOENT)
    not_regular,  // a pipe, device, socket or folder
    link,         // a symbolic link where links are not followed
    too_large,    // more than the limit
    system,       // any other failure; `error` holds errno
  };
  Kind kind;
  int error = 0;
};

// "{path} není obyčejný soubor", "{path} je větší než 1 MiB", "{path}: {system text}" …:
// what is wrong with the file, in words that name it.
std::string describe_refusal(const FileRefusal& refusal, const std::filesystem::path& path,
                             std::size_t limit = kSmallFileLimit);

enum class Links { follow, refuse };

// A small file's bytes and what it is (its stat). A link is followed to a
// regular file unless `links` refuses it; the kind is checked before opening
// (so opening a device has no effect) and again on the open descriptor.
struct SmallFile {
  std::string bytes;
  struct stat info {};
};
std::expected<SmallFile, FileRefusal> read_small_file(const std::filesystem::path& path,
                                                      std::size_t limit = kSmallFileLimit,
                                                      Links links = Links::follow);

// Writes all of `content` at `offset` of `fd`; 0 or the errno of the failure.
int write_all_at(int fd, std::string_view content, off_t offset);

// A new file with an unguessable name beside `target` ("{name}.{random}.tmp"),
// created exclusively and never through a link, mode 0600.
struct TempFile {
  int fd = -1;
  std::filesystem::path path;
};
std::expected<TempFile, int> create_temp_beside(const std::filesystem::path& target);

// Syncs a folder so the last change of its entries lasts; a file system that
// cannot sync folders counts as done. 0 or errno.
int sync_folder(const std::filesystem::path& folder);

// Replaces a small state file of the program's own: through a temporary file
// beside it, renamed over it, so a reader sees the old content or the new one.
// Nothing but a regular file (or nothing) at the name is replaced: not a link,
// not a pipe. Every failure removes the temporary file and leaves the old one.
// `synced`: the file and its folder are on disk when it answers. 0 or errno;
// EINVAL when the name holds something else than a regular file.
enum class Durability { synced, none };
int replace_small_file(const std::filesystem::path& path, std::string_view content,
                       Durability durability = Durability::synced);

}  // namespace lumra
