#include "platform/download_files.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace lumra::platform {

namespace {

constexpr const char* kStagingPrefix = ".lumra-stahovani-";
constexpr const char* kReservationName = ".rezervace";

// The download folder's own lock, held while a working folder is made and
// locked, and while leftovers are swept: a sweep never meets a working
// folder whose lock is not taken yet. Another holder is waited for briefly
// (the work it guards takes a moment); a file system without locks is
// worked in without one, as before.
struct FolderLock {
  UniqueFd fd;
  bool busy = false;  // another holder kept it past the wait
};

constexpr int kFolderLockTries = 50;
constexpr useconds_t kFolderLockPause = 10'000;  // µs

FolderLock lock_folder(const std::filesystem::path& folder) {
  FolderLock lock{UniqueFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), false};
  if (lock.fd.get() < 0) return lock;
  for (int i = 0; i < kFolderLockTries; ++i) {
    if (::flock(lock.fd.get(), LOCK_EX | LOCK_NB) == 0) return lock;
    if (errno != EWOULDBLOCK && errno != EINTR) break;
    ::usleep(kFolderLockPause);
  }
  lock.busy = errno == EWOULDBLOCK;
  lock.fd = UniqueFd();
  return lock;
}

}  // namespace

std::optional<StagingFolder> make_staging_folder(const std::filesystem::path& reserved) {
  const FolderLock folder_lock = lock_folder(reserved.parent_path());
  std::string pattern = (reserved.parent_path() / (std::string(kStagingPrefix) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return std::nullopt;
  StagingFolder staging{std::filesystem::path(pattern), UniqueFd()};
  const std::string name = reserved.filename().string();
  staging.lock = UniqueFd(
      ::open((staging.path / kReservationName).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  const int fd = staging.lock.get();
  bool ready = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
               ::write(fd, name.data(), name.size()) == static_cast<ssize_t>(name.size());
  if (!ready) {
    std::error_code ec;
    std::filesystem::remove_all(staging.path, ec);
    return std::nullopt;
  }
  return staging;
}

void remove_staging_folder(const char* folder) {
  if (folder == nullptr) return;
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}

void remove_if_empty_reservation(const std::filesystem::path& file) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0 && st.st_uid == ::geteuid())
    ::unlink(file.c_str());
}

void sweep_unfinished_downloads(const std::filesystem::path& folder) {
  // A program making its working folder right now: leftovers wait for the next start.
  const FolderLock folder_lock = lock_folder(folder);
  if (folder_lock.busy) return;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    struct stat st {};
    if (!name.starts_with(kStagingPrefix) || ::lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_uid != ::geteuid())
      continue;
    char reserved[512] = {};
    UniqueFd note(::open((it->path() / kReservationName).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    // A download under way in a running program: not a leftover.
    if (note.get() >= 0 && ::flock(note.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) continue;
    ssize_t got = note.get() >= 0 ? ::read(note.get(), reserved, sizeof reserved - 1) : -1;
    const std::string file(reserved, got > 0 ? static_cast<std::size_t>(got) : 0);
    if (!file.empty() && file.find('/') == std::string::npos && file != "." && file != "..")
      remove_if_empty_reservation(folder / file);
    std::error_code removed;
    std::filesystem::remove_all(it->path(), removed);
  }
}

std::expected<void, std::string> settle_download(const std::filesystem::path& staged,
                                                 const std::filesystem::path& reserved) {
  mode_t mode = S_IRUSR | S_IWUSR;
  struct stat wanted {};
  if (::lstat(reserved.c_str(), &wanted) == 0 && S_ISREG(wanted.st_mode)) mode = wanted.st_mode & 0777;
  int fd = ::open(staged.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  struct stat got {};
  std::string failure;
  if (::fstat(fd, &got) != 0 || !S_ISREG(got.st_mode) || got.st_uid != ::geteuid())
    failure = "není to obyčejný soubor";
  else if (::fchmod(fd, mode) != 0)
    failure = std::strerror(errno);
  ::close(fd);
  if (!failure.empty()) return std::unexpected(failure);
  if (::rename(staged.c_str(), reserved.c_str()) != 0) return std::unexpected(std::string(std::strerror(errno)));
  return {};
}

}  // namespace lumra::platform
