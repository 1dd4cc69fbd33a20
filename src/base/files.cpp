/*
 * Reads and replaces the program's small state files with POSIX calls, and reports each failure as
 * a FileRefusal or an errno value. read_small_file checks the name with lstat or stat, opens
 * without blocking, confirms with fstat that the descriptor is the same regular file, and reads at
 * most one byte past the limit. replace_small_file uses create_temp_beside, write_all_at and
 * sync_folder: it writes a fresh temporary file, renames it over the target and, when synced,
 * flushes both the file and its folder.
 */
#include "base/files.hpp"

#include "base/unique_fd.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <system_error>
#include <utility>

namespace lumra {

namespace fs = std::filesystem;

namespace {

using Fd = UniqueFd;

// Picks the largest unit that divides the limit exactly: 1048576 gives "1 MiB", 2048 gives "2
// KiB", 1000 gives "1000 bajtů".
std::string size_text(std::size_t limit) {
  if (limit % (std::size_t{1} << 20) == 0) return std::to_string(limit >> 20) + " MiB";
  if (limit % (std::size_t{1} << 10) == 0) return std::to_string(limit >> 10) + " KiB";
  return std::to_string(limit) + " bajtů";
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

std::string describe_refusal(const FileRefusal& refusal, const fs::path& path, std::size_t limit) {
  const std::string name = path.string();
  switch (refusal.kind) {
    case FileRefusal::Kind::missing:
      return name + " neexistuje";
    case FileRefusal::Kind::not_regular:
      return name + " není obyčejný soubor";
    case FileRefusal::Kind::link:
      return name + " je symbolický odkaz";
    case FileRefusal::Kind::too_large:
      return name + " je větší než " + size_text(limit);
    case FileRefusal::Kind::system:
      break;
  }
  return name + ": " + std::system_category().message(refusal.error);
}

std::expected<SmallFile, FileRefusal> read_small_file(const fs::path& path, std::size_t limit, Links links) {
  auto refuse = [](FileRefusal::Kind kind, int err = 0) { return std::unexpected(FileRefusal{kind, err}); };
  auto failed = [&refuse](int err) {
    return err == ENOENT ? refuse(FileRefusal::Kind::missing) : refuse(FileRefusal::Kind::system, err);
  };
  // With Links::refuse, lstat sees the link itself so that it can be refused; otherwise stat
  // follows the link to its target.
  struct stat named {};
  if (links == Links::refuse) {
    if (::lstat(path.c_str(), &named) != 0) return failed(errno);
    if (S_ISLNK(named.st_mode)) return refuse(FileRefusal::Kind::link);
  } else if (::stat(path.c_str(), &named) != 0) {
    return failed(errno);
  }
  if (!S_ISREG(named.st_mode)) return refuse(FileRefusal::Kind::not_regular);
  if (static_cast<std::uintmax_t>(named.st_size) > limit) return refuse(FileRefusal::Kind::too_large);

  // Non-blocking and checked again: what is opened may have been swapped for a
  // pipe since the look above.
  const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (links == Links::refuse ? O_NOFOLLOW : 0);
  Fd fd(::open(path.c_str(), flags));
  // O_NOFOLLOW makes open fail with ELOOP when the last part of the name is a link, and this is
  // reported as a link, not as a system error.
  if (fd.get() < 0) return errno == ELOOP && links == Links::refuse ? refuse(FileRefusal::Kind::link) : failed(errno);
  SmallFile file;
  if (::fstat(fd.get(), &file.info) != 0) return failed(errno);
  // A different device or inode means the name now leads to another object than the one checked by
  // name, so it is refused like a non-regular file.
  if (!S_ISREG(file.info.st_mode) || !same_file(file.info, named)) return refuse(FileRefusal::Kind::not_regular);
  if (static_cast<std::uintmax_t>(file.info.st_size) > limit) return refuse(FileRefusal::Kind::too_large);

  // One byte more than the limit tells a file that grew past it.
  file.bytes.resize(static_cast<std::size_t>(file.info.st_size) < limit ? static_cast<std::size_t>(file.info.st_size) + 1
                                                                          : limit + 1);
  std::size_t done = 0;
  for (;;) {
    // The buffer only grows once it is full. A 100-byte file under a 1 MiB limit gets 101 bytes,
    // reads 100 and stops at end of file. If the file grew and filled all 101, the buffer becomes
    // min(limit + 1, 4298) and reading goes on until limit + 1 bytes prove it too large.
    if (done == file.bytes.size()) {
      if (done > limit) return refuse(FileRefusal::Kind::too_large);
      file.bytes.resize(std::min(limit + 1, done * 2 + 4096));
    }
    ssize_t n = ::read(fd.get(), file.bytes.data() + done, file.bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return refuse(FileRefusal::Kind::system, errno);
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  if (done > limit) return refuse(FileRefusal::Kind::too_large);
  file.bytes.resize(done);
  return file;
}

int write_all_at(int fd, std::string_view content, off_t offset) {
  std::size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::pwrite(fd, content.data() + done, content.size() - done, offset + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

std::expected<TempFile, int> create_temp_beside(const fs::path& target) {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  // Each attempt maps 10 random bytes to letters and digits and tries an exclusive create. Only a
  // name collision (EEXIST) leads to another try, any other error ends at once, and 100 collisions
  // answer EEXIST.
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char random[10];
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return std::unexpected(errno);
    std::string name = target.filename().string() + ".";
    for (unsigned char r : random) name.push_back(kAlphabet[r % (sizeof kAlphabet - 1)]);
    name += ".tmp";
    fs::path path = target.parent_path() / name;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) return TempFile{fd, std::move(path)};
    if (errno != EEXIST) return std::unexpected(errno);
  }
  return std::unexpected(EEXIST);
}

int sync_folder(const fs::path& folder) {
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  int err = ::fsync(fd) != 0 ? errno : 0;
  ::close(fd);
  // fsync on a folder fails with EINVAL on file systems that cannot sync folders, and that counts
  // as success.
  return err == EINVAL ? 0 : err;
}

int replace_small_file(const fs::path& path, std::string_view content, Durability durability) {
  struct stat st {};
  // lstat, not stat: a link at the name is not regular here, so it answers EINVAL and nothing is
  // written through it; ENOENT means there is nothing to replace, and the file is created.
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return EINVAL;
  } else if (errno != ENOENT) {
    return errno;
  }
  auto temp = create_temp_beside(path);
  if (!temp) return temp.error();
  Fd fd(temp->fd);
  int err = write_all_at(fd.get(), content, 0);
  if (err == 0 && durability == Durability::synced && ::fsync(fd.get()) != 0) err = errno;
  if (int closed = fd.close(); err == 0) err = closed;
  if (err == 0 && ::rename(temp->path.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(temp->path.c_str());
    return err;
  }
  // Syncing the folder makes the rename itself last; without it, a crash could keep the old entry
  // even though the new file's data is on disk.
  return durability == Durability::synced ? sync_folder(path.parent_path()) : 0;
}

}  // namespace lumra
