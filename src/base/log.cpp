#include "base/log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <system_error>

namespace lumra {

namespace {

// Set once by init_log, before the threads that log exist; read-only afterwards.
std::optional<std::filesystem::path> g_log_path;
std::once_flag g_log_once;

// Days since 1970-01-01 to a proleptic Gregorian date (Howard Hinnant's algorithm).
void civil_from_days(long long z, int& y, unsigned& m, unsigned& d) {
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long yy = static_cast<long long>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<int>(yy + (m <= 2));
}

}  // namespace

std::optional<std::filesystem::path> log_path_for(bool debug, const std::optional<std::filesystem::path>& data_folder) {
  if (!debug || !data_folder) return std::nullopt;
  std::error_code ec;
  std::filesystem::create_directories(*data_folder, ec);  // a failure leaves the path usable later
  return *data_folder / "lumra.log";
}

void init_log(bool debug, const std::optional<std::filesystem::path>& data_folder) {
  std::call_once(g_log_once, [&] { g_log_path = log_path_for(debug, data_folder); });
}

std::string log_stamp(std::time_t seconds) {
  long long t = seconds < 0 ? 0 : static_cast<long long>(seconds);
  int y;
  unsigned mo, d;
  civil_from_days(t / 86400, y, mo, d);
  long long sod = t % 86400;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02lld:%02lld:%02lldZ", y, mo, d, sod / 3600, (sod / 60) % 60, sod % 60);
  return buf;
}

void append_log_line(const std::filesystem::path& file, std::string_view message, std::time_t now) {
  // Only a regular file is the log: a pipe at its name would hold every thread
  // that logs, a link would carry the lines elsewhere.
  struct stat st {};
  if (::lstat(file.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return;
    if (static_cast<std::uintmax_t>(st.st_size) > kLogRotateBytes) {
      auto old = file;
      old.replace_extension("log.1");
      std::error_code ec;
      std::filesystem::rename(file, old, ec);
    }
  }
  int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
  if (fd < 0) return;
  std::string line = log_stamp(now);
  line += ' ';
  line += message;
  line += '\n';
  // A line that cannot be written (a full disk, a file-size limit) is lost.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    for (std::size_t done = 0; done < line.size();) {
      ssize_t n = ::write(fd, line.data() + done, line.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
  }
  ::close(fd);
}

void log_line(std::string_view message) {
  if (!g_log_path) return;
  append_log_line(*g_log_path, message, std::time(nullptr));
}

void note(std::string_view message) {
  std::string line(message);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  log_line(message);
}

}  // namespace lumra
