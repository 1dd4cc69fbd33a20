#include "admin/exe_update.hpp"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <system_error>
#include <thread>

#include <sodium.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "admin/minisign.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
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
  return "Neznámá cesta k Lumra.exe: " + std::string(detail);
}

std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error(errno));
  std::string data;
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      data.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      int err = errno;
      ::close(fd);
      return std::unexpected(os_error(err));
    }
  }
  ::close(fd);
  return data;
}

// The new executable must be runnable like the old one, but never inherits a
// set-user or set-group id from whatever mode the download was created with.
std::expected<void, std::string> adopt_mode(const std::filesystem::path& from, const std::filesystem::path& to) {
  struct stat st {};
  if (::stat(from.c_str(), &st) != 0) return std::unexpected(os_error(errno));
  mode_t mode = st.st_mode & 07777 & ~static_cast<mode_t>(S_ISUID | S_ISGID);
  if (::chmod(to.c_str(), mode) != 0) return std::unexpected(os_error(errno));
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
  std::error_code ec;
  std::filesystem::remove(previous, ec);  // a leftover that cannot go makes the next rename fail with its reason
  std::filesystem::rename(executable, previous, ec);
  if (ec) return std::unexpected("Starou verzi se nepodařilo odložit: " + ec.message());
  std::filesystem::rename(fresh, executable, ec);
  if (ec) {
    std::error_code ignored;
    std::filesystem::rename(previous, executable, ignored);
    return std::unexpected("Novou verzi se nepodařilo nasadit: " + ec.message());
  }
  return {};
}

std::expected<std::string, std::string> deploy_update(const std::filesystem::path& executable, std::string_view url,
                                                      std::string_view signature, std::string_view public_key,
                                                      std::string_view host_suffix) {
  if (executable.empty()) return std::unexpected(unknown_path_message(os_error(ENOENT)));
  const auto fresh = path_with_suffix(executable, kUpdateNewSuffix);
  const auto previous = path_with_suffix(executable, kUpdatePreviousSuffix);

  if (auto ok = check_update_address(url, host_suffix); !ok) return std::unexpected(ok.error());

  auto run = platform::run_and_capture(
      kUpdateDownloadTool,
      {"--fail", "--silent", "--show-error", "--location", "--max-time", "300", "-o", fresh.native(), std::string(url)});
  if (!run) return std::unexpected("Stahování se nepodařilo spustit: " + run.error());
  if (run->exit_code != 0)
    return std::unexpected("Stažení aktualizace selhalo: " + trim_ws(lossy_utf8(run->standard_error)));

  auto data = read_whole_file(fresh);
  if (!data) return std::unexpected("Stažený soubor nejde přečíst: " + data.error());

  auto discard = [&](std::string message) -> std::unexpected<std::string> {
    std::error_code ignored;
    std::filesystem::remove(fresh, ignored);
    return std::unexpected(std::move(message));
  };
  auto key = minisign::parse_public_key(public_key);
  if (!key) return discard("Veřejný klíč je poškozený: " + key.error());
  auto sig = minisign::parse_signature(signature);
  if (!sig) return discard("Podpis aktualizace má neplatný tvar.");
  if (auto ok = minisign::verify(*key, *sig, *data); !ok) return discard("Podpis aktualizace nesouhlasí — soubor zahozen.");
  data->clear();
  data->shrink_to_fit();

  if (auto ok = adopt_mode(executable, fresh); !ok) return std::unexpected("Novou verzi se nepodařilo nasadit: " + ok.error());
  if (auto ok = swap_executable(executable, fresh, previous); !ok) return std::unexpected(ok.error());
  return lossy_utf8(previous.native());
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
  return s;
}

void restart_after_update(const UpdateSettings& settings, const std::optional<Pripojeni>& conn,
                          const ExitRequest& exit_app) {
  std::this_thread::sleep_for(settings.restart_delay);
  if (auto ok = restart_new_version(settings.executable, settings.arguments, conn); !ok)
    note("[update] restart selhal: " + ok.error());
  if (exit_app) exit_app(0);
}

std::expected<std::string, std::string> run_exe_update(const UpdateSettings& settings, std::string_view url,
                                                       std::string_view signature,
                                                       const std::optional<Pripojeni>& conn, ExitRequest exit_app) {
  if (g_update_running.exchange(true)) return std::unexpected("Aktualizace už probíhá, počkejte na její dokončení.");
  auto previous =
      deploy_update(settings.executable, url, signature, settings.public_key, settings.host_suffix);
  if (!previous) {
    g_update_running = false;
    return previous;
  }
  note("[update] nová verze nasazena, předchozí odložena: " + *previous);
  std::thread([settings, conn, exit_app = std::move(exit_app)] {
    restart_after_update(settings, conn, exit_app);
  }).detach();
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
