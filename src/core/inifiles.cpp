#include "core/inifiles.hpp"

#include "base/unique_fd.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "base/files.hpp"
#include "base/text.hpp"
#include "core/config.hpp"

namespace lumra {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kWriteError = "Zápis Lumra.ini: ";
constexpr std::string_view kNotRegular = " není obyčejný soubor, nic se nezapsalo.";
constexpr std::string_view kIsLink = " je symbolický odkaz a ten se nepřepisuje, nic se nezapsalo.";
constexpr std::string_view kTooLarge = " je větší než 1 MiB, nic se nezapsalo.";

bool breaks_ini_line(std::string_view value) {
  return value.find_first_of(std::string_view("\r\n\0;", 4)) != std::string_view::npos;
}

bool is_lumra_header(std::string_view line) {
  std::string_view t = trim_ws_view(line);
  return t.size() >= 2 && t.front() == '[' && t.back() == ']' &&
         iequals_ascii(trim_ws_view(t.substr(1, t.size() - 2)), "lumra");
}

bool is_header(std::string_view line) {
  std::string_view t = trim_ws_view(line);
  return t.size() >= 2 && t.front() == '[' && t.back() == ']';
}

// The old file's lines without any "lumra" section, each ended by LF.
std::string kept_lines(std::string_view old) {
  std::string kept;
  bool dropping = false;
  std::size_t pos = 0;
  while (pos < old.size()) {
    std::size_t lf = old.find('\n', pos);
    std::string_view line = old.substr(pos, lf == std::string_view::npos ? std::string_view::npos : lf - pos);
    pos = lf == std::string_view::npos ? old.size() : lf + 1;
    // Only a CR that stood before a line feed belongs to the line end.
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (is_lumra_header(line)) {
      dropping = true;
      continue;
    }
    if (dropping && is_header(line)) dropping = false;
    if (dropping) continue;
    kept.append(line).push_back('\n');
  }
  return kept;
}

std::expected<void, std::string> os_error(int err) {
  return std::unexpected(std::string(kWriteError) + std::system_category().message(err));
}

using Fd = UniqueFd;

// The rights of the file being replaced: its mode without set-id bits, its
// owner and group where this process may set them, so a file an install
// shares among its users (another user's, in a folder the writer may change)
// stays shared: who could read it before still can. A group that cannot be
// kept is the writer's own, whose members were "others" before, so it gets no
// more than others had.
int adopt_rights(int fd, const struct stat& old) {
  if (::fchown(fd, old.st_uid, old.st_gid) != 0) (void)!::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
  mode_t mode = old.st_mode & 0777;
  struct stat now {};
  if (::fstat(fd, &now) != 0) return errno;
  if (now.st_gid != old.st_gid) mode = (mode & ~static_cast<mode_t>(070)) | (mode & 070 & ((mode & 07) << 3));
  return ::fchmod(fd, mode) != 0 ? errno : 0;
}

// Fills the fresh temporary file: the content, the old file's rights, synced
// and closed. Answers 0 or the error.
int fill_temp(int fd_number, std::string_view content, const struct stat* old) {
  Fd fd(fd_number);
  int err = write_all_at(fd.get(), content, 0);
  if (err == 0 && old != nullptr) err = adopt_rights(fd.get(), *old);
  if (err == 0 && ::fsync(fd.get()) != 0) err = errno;
  if (int closed = fd.close(); err == 0) err = closed;
  return err;
}

std::expected<void, std::string> refused(const fs::path& path, std::string_view why) {
  return std::unexpected(std::string(kWriteError) + path.string() + std::string(why));
}

// For a folder that takes no new file or no replacement: rewrites the file
// itself, but only the writer's own file under this one name; a file another
// user left where the writer may write, or one with a second name elsewhere,
// would carry the token to someone else. Room for the whole text is taken
// before anything is overwritten, and a write that still fails puts the old
// bytes back, so the file is never left half old, half new.
std::expected<void, std::string> rewrite_in_place(const fs::path& target, std::string_view content,
                                                  const struct stat& read_before) {
  Fd fd(::open(target.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) return errno == ELOOP ? refused(target, kIsLink) : os_error(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return os_error(errno);
  if (!S_ISREG(st.st_mode)) return refused(target, kNotRegular);
  if (st.st_uid != ::geteuid()) return refused(target, " patří jinému uživateli, nic se nezapsalo.");
  if (st.st_nlink != 1) return refused(target, " má i jiná jména (pevné odkazy), nic se nezapsalo.");
  if (st.st_dev != read_before.st_dev || st.st_ino != read_before.st_ino)
    return refused(target, " se během zápisu vyměnil, nic se nezapsalo.");
  if (static_cast<std::uintmax_t>(st.st_size) > kSmallFileLimit) return refused(target, kTooLarge);
  std::string old(static_cast<std::size_t>(st.st_size), '\0');
  for (std::size_t done = 0; done < old.size();) {
    ssize_t n = ::pread(fd.get(), old.data() + done, old.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return os_error(errno);
    if (n == 0) {
      old.resize(done);
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (content.size() > old.size() && ::fallocate(fd.get(), 0, 0, static_cast<off_t>(content.size())) != 0 &&
      errno != EOPNOTSUPP)
    return os_error(errno);
  int err = write_all_at(fd.get(), content, 0);
  if (err == 0 && ::ftruncate(fd.get(), static_cast<off_t>(content.size())) != 0) err = errno;
  if (err != 0) {
    (void)write_all_at(fd.get(), old, 0);
    (void)!::ftruncate(fd.get(), static_cast<off_t>(old.size()));
    (void)::fsync(fd.get());
    return os_error(err);
  }
  if (::fsync(fd.get()) != 0) return os_error(errno);
  if (int closed = fd.close(); closed != 0) return os_error(closed);
  return {};
}

// Replaces the file through a fresh temporary file renamed over it, so a
// reader sees the old file or the new one, never a part; durable when it
// answers success. The temporary file is gone on every failure.
std::expected<void, std::string> replace_file(const fs::path& target, std::string_view content,
                                              const struct stat* old) {
  auto temp = create_temp_beside(target);
  int err = temp ? fill_temp(temp->fd, content, old) : temp.error();
  bool folder_refused = !temp && (err == EACCES || err == EPERM);
  if (temp && err == 0 && ::rename(temp->path.c_str(), target.c_str()) != 0) {
    err = errno;
    // A sticky folder lets only the owner of a file replace it.
    folder_refused = err == EACCES || err == EPERM;
  }
  if (temp && err != 0) ::unlink(temp->path.c_str());
  if (err == 0) err = sync_folder(target.parent_path());
  // The file itself may still be writable where the folder refuses.
  if (folder_refused && old != nullptr) return rewrite_in_place(target, content, *old);
  if (err != 0) return os_error(err);
  return {};
}

// Windows editors begin a file with a byte-order mark. The reader keeps it in
// the first line, so a section header there is no header to it; the rewrite
// drops the mark instead of carrying the keys below it to where they would be
// read as the new section's. A file that was not UTF-8 shows the mark's bytes
// as three Latin-1 characters.
std::string_view without_byte_order_mark(std::string_view text) {
  for (std::string_view mark : {std::string_view("\xEF\xBB\xBF"), std::string_view("\u00EF\u00BB\u00BF")})
    if (text.starts_with(mark)) return text.substr(mark.size());
  return text;
}

}  // namespace

std::string normalize_prihlaseni(std::string_view text) {
  std::string t = ascii_lower(trim_ws_view(text));
  if (t == "sql" || t == "windows") return t;
  return "vyber";
}

std::string read_prihlaseni(const fs::path& exe_folder) {
  return normalize_prihlaseni(read_lumra_ini_key(exe_folder, "prihlaseni"));
}

std::expected<void, std::string> write_lumra_ini(const fs::path& exe_folder, std::string_view token,
                                                 std::string_view auth, const std::optional<std::string>& database,
                                                 const std::optional<std::string>& prihlaseni) {
  const std::string auth_text = auth == "windows" ? "windows" : "sql";
  const std::string database_text = trim_ws(database ? *database : read_lumra_ini_key(exe_folder, "database"));
  const std::string prihlaseni_text =
      normalize_prihlaseni(prihlaseni ? *prihlaseni : read_lumra_ini_key(exe_folder, "prihlaseni"));
  const std::string debug = read_lumra_ini_key(exe_folder, "debug");
  const std::string debug_text = debug == "true" || debug == "yes" || debug == "1" ? "true" : "false";

  if (breaks_ini_line(token))
    return std::unexpected(std::string(kWriteError) + "token nesmí obsahovat konec řádku, znak NUL ani středník.");
  if (breaks_ini_line(database_text))
    return std::unexpected(std::string(kWriteError) +
                           "název databáze nesmí obsahovat konec řádku, znak NUL ani středník.");

  const fs::path path = exe_folder / "Lumra.ini";
  // Only a regular file is rewritten. A symbolic link is left alone: replacing
  // it would undo its user's set-up, writing through it would reach a file the
  // link's maker chose.
  std::string old;
  std::optional<struct stat> old_stat;
  if (auto file = read_small_file(path, kSmallFileLimit, Links::refuse)) {
    old = decode_text_bytes(std::move(file->bytes));
    old_stat = file->info;
  } else {
    switch (file.error().kind) {
      case FileRefusal::Kind::missing:
        break;
      case FileRefusal::Kind::link:
        return refused(path, kIsLink);
      case FileRefusal::Kind::not_regular:
        return refused(path, kNotRegular);
      case FileRefusal::Kind::too_large:
        return refused(path, kTooLarge);
      case FileRefusal::Kind::system:
        return std::unexpected(std::string(kWriteError) + "dosavadní soubor nejde přečíst, nic se nezapsalo.");
    }
  }

  std::string content;
  content.append("[lumra]\n");
  content.append("token = ").append(token).append("\n");
  content.append("auth = ").append(auth_text).append("\n");
  content.append("database = ").append(database_text).append("\n");
  content.append("prihlaseni = ").append(prihlaseni_text).append("\n");
  content.append("debug = ").append(debug_text).append("\n");

  std::string kept = kept_lines(without_byte_order_mark(old));
  if (!trim_ws_view(kept).empty()) {
    std::size_t start = kept.find_first_not_of("\r\n");
    content.push_back('\n');
    content.append(kept, start);
  }
  return replace_file(path, content, old_stat ? &*old_stat : nullptr);
}

}  // namespace lumra

