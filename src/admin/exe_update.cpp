#include "admin/exe_update.hpp"

#include "base/unique_fd.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <sodium.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "admin/minisign.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "deployment.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"

namespace lumra {

namespace {

constexpr std::string_view kHttps = "https://";

// Set from the first update that starts until it fails; after a successful swap
// it stays set, because the program is about to end.
std::atomic<bool> g_update_running{false};

// Written by capture_continuation_from_environment before threads exist; taken
// once by setup_pokracovani on the main thread.
std::mutex g_continuation_mutex;
std::optional<ContinuationValues> g_continuation;
bool g_started_by_update = false;

std::string lossy_utf8(std::string_view bytes) { return utf16_to_utf8(utf8_to_utf16(bytes)); }

std::string os_error(int code) { return std::system_category().message(code); }

std::string unknown_path_message(std::string_view detail) {
  return "Neznámá cesta k programu Lumra: " + std::string(detail);
}

using Fd = UniqueFd;

// Runs its action when the scope ends, however it ends, unless dismissed.
template <class F>
class ScopeExit {
 public:
  explicit ScopeExit(F f) : f_(std::move(f)) {}
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;
  ~ScopeExit() {
    if (armed_) f_();
  }
  void dismiss() { armed_ = false; }

 private:
  F f_;
  bool armed_ = true;
};

constexpr int kMaxRedirects = 10;
constexpr auto kDownloadTime = std::chrono::seconds(300);

std::string download_failed(std::string_view detail) { return "Stažení aktualizace selhalo: " + std::string(detail); }
std::string download_not_started(std::string_view detail) {
  return "Stahování se nepodařilo spustit: " + std::string(detail);
}

// The download's file, made fresh: an earlier download is removed, but what
// someone linked there is left alone and refuses the update, and nothing is
// ever opened through a link.
std::expected<Fd, std::string> create_fresh(const std::filesystem::path& fresh) {
  struct stat st {};
  if (::lstat(fresh.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode))
      return std::unexpected(download_not_started("na místě staženého souboru je symbolický odkaz."));
    if (::unlink(fresh.c_str()) != 0) return std::unexpected(download_not_started(os_error(errno)));
  } else if (errno != ENOENT) {
    return std::unexpected(download_not_started(os_error(errno)));
  }
  Fd fd(::open(fresh.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) return std::unexpected(download_not_started(os_error(errno)));
  return fd;
}

int write_all(int fd, std::string_view data, off_t offset) {
  for (std::size_t done = 0; done < data.size();) {
    ssize_t n = ::pwrite(fd, data.data() + done, data.size() - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

// One request of the tool, its body written to `fd` from the start. Answers
// the address of a redirect to follow, or the empty text when the body is the
// download.
std::expected<std::string, std::string> fetch_once(const UpdateSettings& settings, const std::string& address,
                                                   int fd, std::chrono::steady_clock::time_point deadline) {
  if (::ftruncate(fd, 0) != 0) return std::unexpected(download_failed(os_error(errno)));
  auto left = std::chrono::ceil<std::chrono::seconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return std::unexpected(download_failed("čas na stažení vypršel."));

  std::uint64_t written = 0;
  bool too_large = false;
  int write_error = 0;
  auto sink = [&](std::string_view piece) {
    if (piece.size() > settings.max_download_bytes - written) {
      too_large = true;
      return false;
    }
    write_error = write_all(fd, piece, static_cast<off_t>(written));
    written += piece.size();
    return write_error == 0;
  };
  // "-q" first: no configuration file of the user's may add to or bend these.
  auto run = platform::run_and_capture(
      kUpdateDownloadTool,
      {"-q", "--fail", "--silent", "--show-error", "--proto", "=https", "--proto-redir", "=https", "--globoff",
       "--max-filesize", std::to_string(settings.max_download_bytes), "--max-time", std::to_string(left.count()),
       "--write-out", "%{http_code} %{redirect_url}", "-o", "/dev/fd/3", address},
      sink);
  if (!run) return std::unexpected(download_not_started(run.error()));
  if (too_large)
    return std::unexpected(download_failed("soubor je větší než " + std::to_string(settings.max_download_bytes) +
                                           " bajtů."));
  if (write_error != 0) return std::unexpected(download_failed(os_error(write_error)));
  if (run->exit_code != 0) return std::unexpected(download_failed(trim_ws(lossy_utf8(run->standard_error))));

  std::string_view out = run->standard_output;
  auto space = out.find(' ');
  std::string_view status = out.substr(0, space);
  std::string_view location = space == std::string_view::npos ? std::string_view() : out.substr(space + 1);
  if (status.size() == 3 && status.front() == '3' && !location.empty()) return std::string(location);
  return std::string();
}

// Fetches the address into `fd`, following redirects itself so that every hop
// is checked before it is asked for.
std::expected<void, std::string> download(const UpdateSettings& settings, std::string_view url, int fd) {
  const auto deadline = std::chrono::steady_clock::now() + kDownloadTime;
  std::string address(url);
  for (int hop = 0; hop <= kMaxRedirects; ++hop) {
    auto next = fetch_once(settings, address, fd, deadline);
    if (!next) return std::unexpected(next.error());
    if (next->empty()) return {};
    if (auto ok = check_update_address(*next, settings.host_suffix); !ok) return std::unexpected(ok.error());
    address = std::move(*next);
  }
  return std::unexpected(download_failed("příliš mnoho přesměrování."));
}

// The digest of the download, read in pieces through the same descriptor.
std::expected<minisign::Digest, std::string> digest_of(const UpdateSettings& settings, int fd) {
  minisign::Prehash hash;
  std::vector<char> buffer(1 << 16);
  off_t offset = 0;
  for (;;) {
    ssize_t n = settings.read_download ? settings.read_download(fd, buffer.data(), buffer.size(), offset)
                                       : ::pread(fd, buffer.data(), buffer.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(os_error(errno));
    if (n == 0) break;
    hash.update(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    offset += n;
  }
  return hash.finish();
}

// The new executable must be runnable like the old one, but never inherits a
// set-user or set-group id from it.
std::expected<void, std::string> adopt_mode(const std::filesystem::path& from, int fd) {
  struct stat st {};
  if (::stat(from.c_str(), &st) != 0) return std::unexpected(os_error(errno));
  mode_t mode = st.st_mode & 07777 & ~static_cast<mode_t>(S_ISUID | S_ISGID);
  if (::fchmod(fd, mode) != 0) return std::unexpected(os_error(errno));
  return {};
}

void sync_folder(const std::filesystem::path& file) {
  std::filesystem::path folder = file.parent_path();
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

// The same file at the path as behind the descriptor.
bool same_file(const std::filesystem::path& path, int fd) {
  struct stat by_path {}, by_fd {};
  return ::lstat(path.c_str(), &by_path) == 0 && ::fstat(fd, &by_fd) == 0 && by_path.st_dev == by_fd.st_dev &&
         by_path.st_ino == by_fd.st_ino;
}

// Runs `place` (0, or the errno of its failure) with fresh random names beside
// `path` until one is not taken yet.
template <class Place>
std::expected<std::filesystem::path, int> at_fresh_name_beside(const std::filesystem::path& path, Place place) {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char random[8];
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return std::unexpected(errno);
    std::string name = path.native() + ".";
    for (unsigned char r : random) name.push_back(kAlphabet[r % (sizeof kAlphabet - 1)]);
    const int err = place(name);
    if (err == 0) return std::filesystem::path(std::move(name));
    if (err != EEXIST) return std::unexpected(err);
  }
  return std::unexpected(EEXIST);
}

// Links `target` under a fresh name beside `path`, to be renamed over it.
std::expected<std::filesystem::path, int> link_beside(const std::filesystem::path& target,
                                                      const std::filesystem::path& path) {
  return at_fresh_name_beside(path, [&](const std::string& name) {
    return ::link(target.c_str(), name.c_str()) == 0 ? 0 : errno;
  });
}

// Moves `path` to a fresh name beside it, never over anything already there.
std::expected<std::filesystem::path, int> move_aside(const std::filesystem::path& path) {
  return at_fresh_name_beside(path, [&](const std::string& name) {
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) == 0) return 0;
    // A file system without the no-replace rename: the random name is as
    // unlikely to be taken as it is for the link.
    if (errno == EINVAL) return ::rename(path.c_str(), name.c_str()) == 0 ? 0 : errno;
    return errno;
  });
}

// The swap by renames, for where the program file cannot be linked. The old
// program waits under a helper name until the new one stands at the path, so
// an earlier previous file is replaced only by a swap that succeeded, and each
// failure puts the program back where it was.
// What a failed swap adds when the program could not be put back at its path
// either: where it is now and what the user has to do.
std::string stranded_program(const std::filesystem::path& aside, const std::filesystem::path& executable, int err) {
  const std::string at = lossy_utf8(aside.native());
  const std::string path = lossy_utf8(executable.native());
  return ". Program se nepodařilo vrátit na jeho místo (" + os_error(err) + "): je teď jen pod jménem " + at +
         " a na " + path + " žádný program není. Přejmenujte " + at + " zpět na " + path +
         ", jinak Lumru nepůjde znovu spustit.";
}

std::expected<void, std::string> swap_by_renames(const std::filesystem::path& executable,
                                                 const std::filesystem::path& fresh,
                                                 const std::filesystem::path& previous) {
  auto aside = move_aside(executable);
  if (!aside) return std::unexpected("Starou verzi se nepodařilo odložit: " + os_error(aside.error()));
  if (::rename(fresh.c_str(), executable.c_str()) != 0) {
    int err = errno;
    std::string message = "Novou verzi se nepodařilo nasadit: " + os_error(err);
    if (::rename(aside->c_str(), executable.c_str()) != 0) message += stranded_program(*aside, executable, errno);
    return std::unexpected(message);
  }
  if (::rename(aside->c_str(), previous.c_str()) != 0) {
    int err = errno;
    std::string message = "Starou verzi se nepodařilo odložit: " + os_error(err);
    if (::rename(executable.c_str(), fresh.c_str()) != 0) {
      // The new version keeps the path: a whole program still stands there.
      message += ". Nová verze zůstala na místě programu (" + os_error(errno) + ") a stará je pod jménem " +
                 lossy_utf8(aside->native()) + ".";
    } else if (::rename(aside->c_str(), executable.c_str()) != 0) {
      message += stranded_program(*aside, executable, errno);
    }
    return std::unexpected(message);
  }
  ::unlink(aside->c_str());  // left only when the previous name was the same file
  return {};
}

// Reads a variable as text and wipes its value where the process keeps it, so
// the password does not linger in memory that /proc/<pid>/environ shows.
std::optional<std::string> take_variable(const char* name) {
  char* value = std::getenv(name);
  std::optional<std::string> result;
  if (value != nullptr) {
    std::string text(value);
    if (is_valid_utf8(text)) result = std::move(text);
    sodium_memzero(value, std::strlen(value));
  }
  ::unsetenv(name);
  return result;
}

}  // namespace

std::filesystem::path path_with_suffix(const std::filesystem::path& path, std::string_view suffix) {
  std::string text = path.native();
  text += '.';
  text += suffix;
  return std::filesystem::path(std::move(text));
}

std::expected<void, std::string> check_update_address(std::string_view url, std::string_view host_suffix) {
  if (!url.starts_with(kHttps)) return std::unexpected("Adresa aktualizace musí být https.");
  std::string_view rest = url.substr(kHttps.size());
  std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
  if (host.size() < 12 || host_suffix.empty() || !host.ends_with(host_suffix))
    return std::unexpected("Adresa aktualizace nevede na naše úložiště.");
  return {};
}

std::expected<void, std::string> swap_executable(const std::filesystem::path& executable,
                                                 const std::filesystem::path& fresh,
                                                 const std::filesystem::path& previous) {
  auto linked = link_beside(executable, previous);
  if (!linked && (linked.error() == EPERM || linked.error() == EOPNOTSUPP)) {
    auto swapped = swap_by_renames(executable, fresh, previous);
    if (swapped) sync_folder(executable);
    return swapped;
  }
  if (!linked) return std::unexpected("Starou verzi se nepodařilo odložit: " + os_error(linked.error()));
  if (::rename(linked->c_str(), previous.c_str()) != 0) {
    int err = errno;
    ::unlink(linked->c_str());
    return std::unexpected("Starou verzi se nepodařilo odložit: " + os_error(err));
  }
  // A previous name that already was the program (kept by a failed swap) makes
  // the rename a no-op that leaves the helper name behind.
  ::unlink(linked->c_str());
  // The program is still at its path; the copy under the previous name stays
  // with it as the way back, whatever becomes of this update.
  if (::rename(fresh.c_str(), executable.c_str()) != 0)
    return std::unexpected("Novou verzi se nepodařilo nasadit: " + os_error(errno));
  sync_folder(executable);
  return {};
}

std::expected<std::string, std::string> deploy_update(const UpdateSettings& settings, std::string_view url,
                                                      std::string_view signature) {
  const auto& executable = settings.executable;
  if (executable.empty()) return std::unexpected(unknown_path_message(os_error(ENOENT)));
  const auto fresh = path_with_suffix(executable, kUpdateNewSuffix);
  const auto previous = path_with_suffix(executable, kUpdatePreviousSuffix);

  if (auto ok = check_update_address(url, settings.host_suffix); !ok) return std::unexpected(ok.error());

  auto fd = create_fresh(fresh);
  if (!fd) return std::unexpected(fd.error());
  // Until the check has passed the download is of no use to anyone.
  ScopeExit discard([&] {
    if (same_file(fresh, fd->get())) ::unlink(fresh.c_str());
  });

  if (auto ok = download(settings, url, fd->get()); !ok) return std::unexpected(ok.error());
  auto digest = digest_of(settings, fd->get());
  if (!digest) return std::unexpected("Stažený soubor nejde přečíst: " + digest.error());
  auto key = minisign::parse_public_key(settings.public_key);
  if (!key) return std::unexpected("Veřejný klíč je poškozený: " + key.error());
  auto sig = minisign::parse_signature(signature);
  if (!sig) return std::unexpected("Podpis aktualizace má neplatný tvar.");
  if (auto ok = minisign::verify_digest(*key, *sig, *digest); !ok)
    return std::unexpected("Podpis aktualizace nesouhlasí — soubor zahozen.");
  discard.dismiss();

  if (auto ok = adopt_mode(executable, fd->get()); !ok)
    return std::unexpected("Novou verzi se nepodařilo nasadit: " + ok.error());
  if (::fsync(fd->get()) != 0) return std::unexpected("Novou verzi se nepodařilo nasadit: " + os_error(errno));
  // What is swapped in is the file that was checked, not whatever took its name.
  if (!same_file(fresh, fd->get()))
    return std::unexpected("Novou verzi se nepodařilo nasadit: stažený soubor byl mezitím nahrazen.");
  if (auto ok = swap_executable(executable, fresh, previous); !ok) return std::unexpected(ok.error());
  return lossy_utf8(previous.native());
}

std::expected<std::string, std::string> deploy_update(const std::filesystem::path& executable, std::string_view url,
                                                      std::string_view signature, std::string_view public_key,
                                                      std::string_view host_suffix) {
  UpdateSettings settings;
  settings.executable = executable;
  settings.public_key = std::string(public_key);
  settings.host_suffix = std::string(host_suffix);
  settings.max_download_bytes = deployment::update_max_bytes;
  return deploy_update(settings, url, signature);
}

std::expected<std::string, std::string> deploy_update(std::string_view url, std::string_view signature) {
  return deploy_update(platform::executable_path(), url, signature, deployment::update_public_key,
                       deployment::update_host_suffix);
}

std::expected<void, std::string> restart_new_version(const std::filesystem::path& executable,
                                                     const std::vector<std::string>& arguments,
                                                     const std::optional<Pripojeni>& conn) {
  if (executable.empty()) return std::unexpected(unknown_path_message(os_error(ENOENT)));
  platform::EnvironmentAdditions env;
  if (conn) {
    env.emplace_back(kContinuationUser, conn->db_user);
    env.emplace_back(kContinuationPass, conn->db_pass);
    env.emplace_back(kContinuationWinAuth, conn->win_auth ? "1" : "0");
    env.emplace_back(kContinuationDatabase, conn->database);
  }
  env.emplace_back(kReplaceInstanceVariable, "1");
  auto started = platform::start_detached(executable, arguments, env);
  if (!started) return std::unexpected("Novou verzi se nepodařilo spustit: " + started.error());
  return {};
}

std::expected<void, std::string> restart_new_version(const std::optional<Pripojeni>& conn) {
  return restart_new_version(platform::executable_path(), running_process_arguments(), conn);
}

UpdateSettings current_update_settings() {
  UpdateSettings s;
  s.executable = platform::executable_path();
  s.arguments = running_process_arguments();
  s.public_key = std::string(deployment::update_public_key);
  s.host_suffix = std::string(deployment::update_host_suffix);
  s.max_download_bytes = deployment::update_max_bytes;
  return s;
}

void restart_now(const UpdateSettings& settings, const std::optional<Pripojeni>& conn, const ExitRequest& exit_app) {
  if (auto ok = restart_new_version(settings.executable, settings.arguments, conn); !ok)
    note("[update] restart selhal: " + ok.error());
  if (exit_app) exit_app(0);
}

void restart_after_update(const UpdateSettings& settings, const std::optional<Pripojeni>& conn,
                          const ExitRequest& exit_app) {
  std::this_thread::sleep_for(settings.restart_delay);
  restart_now(settings, conn, exit_app);
}

std::expected<std::string, std::string> run_exe_update(const UpdateSettings& settings, std::string_view url,
                                                       std::string_view signature,
                                                       const std::optional<Pripojeni>& conn, ExitRequest exit_app) {
  if (g_update_running.exchange(true)) return std::unexpected("Aktualizace už probíhá, počkejte na její dokončení.");
  ScopeExit free_the_way([] { g_update_running = false; });
  auto previous = deploy_update(settings, url, signature);
  if (!previous) return previous;
  // The program on disk is the new one now: this one only has to end.
  free_the_way.dismiss();
  note("[update] nová verze nasazena, předchozí odložena: " + *previous);

  std::expected<void, std::string> scheduled;
  try {
    auto restart = [settings, conn, exit_app] { restart_now(settings, conn, exit_app); };
    if (settings.schedule_restart) {
      scheduled = settings.schedule_restart(settings.restart_delay, std::move(restart));
    } else {
      std::thread([delay = settings.restart_delay, restart = std::move(restart)] {
        std::this_thread::sleep_for(delay);
        restart();
      }).detach();
    }
  } catch (const std::exception& e) {
    scheduled = std::unexpected(std::string(e.what()));
  }
  if (!scheduled) {
    note("[update] restart selhal: " + scheduled.error());
    if (exit_app) exit_app(0);
    return std::unexpected("Novou verzi se nepodařilo spustit: " + scheduled.error());
  }
  return previous;
}

std::expected<std::string, std::string> run_exe_update(std::string_view url, std::string_view signature,
                                                       const std::optional<Pripojeni>& conn, ExitRequest exit_app) {
  return run_exe_update(current_update_settings(), url, signature, conn, std::move(exit_app));
}

std::optional<Pripojeni> continuation_from_values(const ContinuationValues& values) {
  if (!values.user || !values.win_auth || !values.database) return std::nullopt;
  Pripojeni p;
  p.db_user = *values.user;
  p.db_pass = values.pass.value_or("");
  p.win_auth = *values.win_auth == "1";
  p.database = *values.database;
  return p;
}

void capture_continuation_from_environment() {
  ContinuationValues values;
  values.user = take_variable(kContinuationUser);
  values.pass = take_variable(kContinuationPass);
  values.win_auth = take_variable(kContinuationWinAuth);
  values.database = take_variable(kContinuationDatabase);
  auto marker = take_variable(kReplaceInstanceVariable);
  std::lock_guard lock(g_continuation_mutex);
  g_continuation = std::move(values);
  g_started_by_update = marker && *marker == "1";
}

bool started_by_update() {
  std::lock_guard lock(g_continuation_mutex);
  return g_started_by_update;
}

std::optional<Pripojeni> setup_pokracovani() {
  std::optional<ContinuationValues> values;
  {
    std::lock_guard lock(g_continuation_mutex);
    values.swap(g_continuation);
  }
  if (!values) return std::nullopt;
  auto p = continuation_from_values(*values);
  if (values->pass) sodium_memzero(values->pass->data(), values->pass->size());
  if (p) note("[update] pokračování aktualizace po výměně exe");
  return p;
}

std::vector<std::string> running_process_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t pos = 0;
  while (pos < all.size()) {
    auto end = all.find('\0', pos);
    if (end == std::string::npos) end = all.size();
    args.emplace_back(all, pos, end - pos);
    pos = end + 1;
  }
  if (!args.empty()) args.erase(args.begin());
  return args;
}

}  // namespace lumra
