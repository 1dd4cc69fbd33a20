#include "core/inifiles.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "core/config.hpp"
#include "core/text.hpp"

namespace lumra {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kWriteError = "Zápis Lumra.ini: ";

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

// Writes the whole content to a temporary file beside the target and renames it over.
std::expected<void, std::string> replace_file(const fs::path& target, std::string_view content) {
  fs::path temp = target;
  temp += ".tmp";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return os_error(errno);
  std::size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      ::unlink(temp.c_str());
      return os_error(err);
    }
    done += static_cast<std::size_t>(n);
  }
  // The descriptor is closed whether or not the flush succeeded.
  int err = ::fsync(fd) != 0 ? errno : 0;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    ::unlink(temp.c_str());
    return os_error(err);
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return os_error(err);
  }
  return {};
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
  std::string old;
  std::error_code ec;
  if (fs::exists(path, ec)) {
    auto text = read_text_file(path);
    if (!text) return std::unexpected(std::string(kWriteError) + "dosavadní soubor nejde přečíst, nic se nezapsalo.");
    old = std::move(*text);
  } else if (ec) {
    return os_error(ec.value());
  }

  std::string content;
  content.append("[lumra]\n");
  content.append("token = ").append(token).append("\n");
  content.append("auth = ").append(auth_text).append("\n");
  content.append("database = ").append(database_text).append("\n");
  content.append("prihlaseni = ").append(prihlaseni_text).append("\n");
  content.append("debug = ").append(debug_text).append("\n");

  std::string kept = kept_lines(old);
  if (!trim_ws_view(kept).empty()) {
    std::size_t start = kept.find_first_not_of("\r\n");
    content.push_back('\n');
    content.append(kept, start);
  }
  return replace_file(path, content);
}

}  // namespace lumra

