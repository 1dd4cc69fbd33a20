/*
 * Keeps the window size on disk, checks URL origins for navigation and downloads, builds the
 * injected bridge script, reserves download files and creates the main window. setup_main_window
 * ties these together: it loads the saved size, parses the page URL into host and port, makes a
 * random IPC key that goes both into the injected script and into the shell's spec, and installs
 * the navigation guard, the download checks and the resize handler as callbacks. Resize events
 * reach window_event_handler. It skips them while the login size is shown (okno_prihlaseni sets
 * and clears the pause flag) or while the window is maximized, and saves plausible sizes once per
 * whole-unit pair. Every origin check reduces a URI to scheme, lowercased host and port, and
 * compares it with https, the page's host and its port, taking 443 when none is given.
 */
#include "app/window.hpp"

#include <atomic>
#include <charconv>
#include <cmath>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <mutex>
#include <system_error>

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include "core/config.hpp"
#include "base/files.hpp"
#include "base/hashing.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "embedded.hpp"
#include "platform/paths.hpp"

namespace lumra {

namespace {

// Process-wide, as the window size rules require: the pause flag of the login
// size, and the last size accepted for saving (whole units).
std::atomic<bool> g_window_size_paused{false};
// Guards g_last_saved, since resize events and okno_prihlaseni may come from different threads.
std::mutex g_last_saved_mutex;
std::optional<std::pair<std::uint32_t, std::uint32_t>> g_last_saved;

// NaN and non-positive values give 0, huge values clamp to the maximum, and fractions are
// truncated: 1280.7 becomes 1280.
std::uint32_t saturate_u32(double v) {
  if (std::isnan(v) || v <= 0) return 0;
  if (v >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(v);
}

// Shortest round-trip text. A whole number gets ".0", so 1200 is written as 1200.0. Text that
// already holds '.', an exponent or an 'n' (nan, inf) is left as it is.
std::string number_text(double d) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
  if (ec != std::errc()) return "0.0";
  std::string s(buf, end);
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  return s;
}

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_alnum(char c) { return is_alpha(c) || (c >= '0' && c <= '9'); }

// Marker in the embedded bridge script that the hex key replaces.
constexpr std::string_view kKeyPlaceholder = "__LUMRA_IPC_KEY__";
// This marker includes its quotes, so the JSON string that replaces it brings its own.
constexpr std::string_view kOriginPlaceholder = "'__LUMRA_PAGE_ORIGIN__'";

}  // namespace

std::optional<Ulozene> parse_ulozene(std::string_view text) {
  // A repeated sirka or vyska makes the file unusable; any other key is
  // ignored with its value, repeated or not.
  int widths = 0, heights = 0;
  // Counts only top-level keys (depth 1), so keys inside nested values do not count. Example:
  // {"sirka":1,"sirka":2} makes widths 2, and the file is rejected.
  auto count_keys = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    if (event == nlohmann::json::parse_event_t::key && depth == 1) {
      const auto& key = parsed.get_ref<const std::string&>();
      widths += key == "sirka";
      heights += key == "vyska";
    }
    return true;
  };
  // Without exceptions, invalid JSON yields a discarded value instead of throwing.
  const auto v = nlohmann::json::parse(text.begin(), text.end(), count_keys, /*allow_exceptions=*/false);
  if (v.is_discarded() || widths > 1 || heights > 1) return std::nullopt;
  // A two-number array [width, height] is accepted as well as the object form.
  if (v.is_array()) {
    if (v.size() != 2 || !v[0].is_number() || !v[1].is_number()) return std::nullopt;
    return Ulozene{v[0].get<double>(), v[1].get<double>()};
  }
  if (!v.is_object()) return std::nullopt;
  auto w = v.find("sirka");
  auto h = v.find("vyska");
  // Both keys must be present and numeric; a string such as "1200" is rejected.
  if (w == v.end() || h == v.end() || !w->is_number() || !h->is_number()) return std::nullopt;
  return Ulozene{w->get<double>(), h->get<double>()};
}

std::string ulozene_to_json(const Ulozene& size) {
  return "{\"sirka\":" + number_text(size.sirka) + ",\"vyska\":" + number_text(size.vyska) + "}";
}

// In logical units, width 400 to 8000 and height 500 to 8000. NaN and infinities fail.
bool plausible_size(double width, double height) {
  return std::isfinite(width) && std::isfinite(height) && width >= 400 && width <= 8000 && height >= 500 &&
         height <= 8000;
}

std::optional<std::filesystem::path> window_state_path() {
  std::optional<std::filesystem::path> base;
  // LOCALAPPDATA, when set, is preferred over the platform's folder.
  if (const char* value = std::getenv("LOCALAPPDATA"))
    base = std::filesystem::path(value);
  else
    base = platform::local_app_data();
  if (!base) return std::nullopt;
  return *base / "Lumra" / "okno.json";
}

std::pair<double, double> load_window_size() {
  const std::pair<double, double> fallback{kDefaultWidth, kDefaultHeight};
  auto path = window_state_path();
  if (!path) return fallback;
  auto file = read_small_file(*path);
  // A missing file, a failed read or invalid UTF-8 gives the defaults before any parsing.
  if (!file || !is_valid_utf8(file->bytes)) return fallback;
  auto size = parse_ulozene(file->bytes);
  // A saved size outside the plausible bounds is ignored in favour of the defaults.
  if (!size || !plausible_size(size->sirka, size->vyska)) return fallback;
  return {size->sirka, size->vyska};
}

void save_window_size(double width, double height) {
  // Sizes are compared in whole units: 1280.4 and 1280.9 both give 1280, so the second resize
  // writes nothing.
  std::pair<std::uint32_t, std::uint32_t> whole{saturate_u32(width), saturate_u32(height)};
  {
    std::lock_guard lock(g_last_saved_mutex);
    if (g_last_saved == whole) return;
    // Recorded before the write, so a write that fails is not retried for the same whole size.
    g_last_saved = whole;
  }
  auto path = window_state_path();
  if (!path) return;
  std::error_code ec;
  // A failure here is ignored; the write that follows then fails and keeps the older file.
  if (path->has_parent_path()) std::filesystem::create_directories(path->parent_path(), ec);
  // Resizes come many a second: the size need not outlive a crash, so it is
  // not synced. A failure keeps the size saved before.
  (void)replace_small_file(*path, ulozene_to_json(Ulozene{width, height}), Durability::none);
}

bool window_size_paused() { return g_window_size_paused.load(); }

void window_event_handler(shell::Window& window, const shell::WindowEvent& event) {
  if (event.kind != shell::WindowEvent::Kind::resized) return;
  if (g_window_size_paused.load()) return;
  // An unknown maximized state is treated as not maximized.
  if (auto maximized = window.is_maximized(); maximized && *maximized) return;
  double scale = window.scale_factor().value_or(1.0);
  // Physical pixels are turned into logical ones: 2560 x 1600 at scale 2 gives 1280 x 800.
  double width = static_cast<double>(event.width) / scale;
  double height = static_cast<double>(event.height) / scale;
  if (plausible_size(width, height)) save_window_size(width, height);
}

CommandResult okno_prihlaseni(shell::Window& window, bool on) {
  // The pause is set before resizing, so the login size's own resize events are not saved.
  if (on) g_window_size_paused.store(true);
  auto [width, height] = on ? std::pair<double, double>{kLoginWidth, kLoginHeight} : load_window_size();
  // On failure the pause flag keeps its value.
  if (auto resized = window.set_logical_size(width, height); !resized) return std::unexpected(resized.error());
  (void)window.center();
  // Cleared only after the saved size is back, so that resize is not saved again either.
  if (!on) g_window_size_paused.store(false);
  return nlohmann::ordered_json(nullptr);
}

CommandResult set_window_on_top(shell::Window& window, bool on) {
  if (auto done = window.set_always_on_top(on); !done) return std::unexpected(done.error());
  return nlohmann::ordered_json(nullptr);
}

std::optional<UrlParts> url_scheme_and_host(std::string_view uri) {
  std::size_t colon = uri.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string_view scheme = uri.substr(0, colon);
  if (!is_alpha(scheme.front())) return std::nullopt;
  for (char c : scheme)
    if (!(is_alnum(c) || c == '+' || c == '-' || c == '.')) return std::nullopt;
  UrlParts parts;
  parts.scheme = ascii_lower(scheme);
  std::string_view rest = uri.substr(colon + 1);
  // Without "//" there is no authority; the empty host never passes https_origin_is.
  if (!rest.starts_with("//")) return parts;  // no authority: no host
  rest.remove_prefix(2);
  // A backslash ends the authority too, as do '/', '?' and '#'.
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#\\"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host, port;
  // A bracketed IPv6 literal keeps its brackets, and a port is read only after "]:".
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    if (close + 1 < authority.size() && authority[close + 1] == ':') port = authority.substr(close + 2);
  } else {
    auto colon = authority.find(':');
    host = authority.substr(0, colon);
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  parts.host = ascii_lower(host);
  if (!port.empty()) {
    int value = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (ec != std::errc() || end != port.data() + port.size() || value < 0 || value > 65535) return std::nullopt;
    parts.port = value;
  }
  return parts;
}

namespace {

bool https_origin_is(const std::optional<UrlParts>& parts, std::string_view host, int port) {
  // An empty host never matches, and a missing port counts as 443.
  return parts && parts->scheme == "https" && !parts->host.empty() && parts->host == host &&
         parts->port.value_or(443) == port;
}

void replace_once(std::string& text, std::string_view marker, std::string_view value) {
  if (auto at = text.find(marker); at != std::string::npos) text.replace(at, marker.size(), value);
}

bool is_utf8_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// At most max bytes of text, never cutting a UTF-8 sequence.
std::string_view utf8_prefix(std::string_view text, std::size_t max) {
  if (text.size() <= max) return text;
  std::size_t end = max;
  while (end > 0 && is_utf8_continuation(text[end])) --end;
  return text.substr(0, end);
}

}  // namespace

bool navigation_guard(std::string_view uri, std::string_view allowed_host, int allowed_port) {
  if (https_origin_is(url_scheme_and_host(uri), allowed_host, allowed_port)) return true;
  // The refused URI is logged in full along with the allowed host.
  note("[guard] LMR312 navigace mimo " + std::string(allowed_host) + " zamítnuta: " + std::string(uri));
  return false;
}

bool same_origin(std::string_view uri, std::string_view host, int port) {
  return https_origin_is(url_scheme_and_host(uri), host, port);
}

bool download_source_allowed(std::string_view uri, std::string_view host, int port) {
  auto parts = url_scheme_and_host(uri);
  if (!parts) return false;
  // data: URLs carry their content inline and are always allowed.
  if (parts->scheme == "data") return true;
  if (parts->scheme == "blob") return same_origin(uri.substr(uri.find(':') + 1), host, port);
  return same_origin(uri, host, port);
}

std::string page_origin(std::string_view host, int port) {
  std::string origin = "https://" + std::string(host);
  // The default port is left out, matching how an https origin is written.
  if (port != 443) origin += ":" + std::to_string(port);
  return origin;
}

std::string page_script(std::string_view ipc_key, std::string_view origin) {
  std::string script(embedded::bridge_js());
  // The key is lowercase hex, so it can be inserted without escaping.
  replace_once(script, kKeyPlaceholder, ipc_key);
  // A JSON string is a JavaScript string literal whatever the text holds.
  replace_once(script, kOriginPlaceholder, nlohmann::json(std::string(origin)).dump());
  return script;
}

std::string clean_download_name(std::string_view suggested) {
  // Only the part after the last '/' or '\' is kept.
  if (auto slash = suggested.find_last_of("/\\"); slash != std::string_view::npos) suggested.remove_prefix(slash + 1);
  std::string name;
  for (char c : suggested) {
    auto u = static_cast<unsigned char>(c);
    // Control bytes are dropped; bytes from 0x80 up are kept for UTF-8.
    if (u < 0x20 || u == 0x7F) continue;
    name += c;
  }
  std::size_t lead = name.find_first_not_of(". ");
  // Leading dots and spaces go, so ".." and ".profile" lose their leading dots, and "..." becomes
  // empty and takes the fallback name.
  name = lead == std::string::npos ? std::string() : name.substr(lead);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  // Room for " (9999)" within the file system's 255 bytes.
  name = std::string(utf8_prefix(name, 200));
  // An empty name or invalid UTF-8 gets the fixed fallback name.
  if (name.empty() || !is_valid_utf8(name)) return "stazeny-soubor";
  return name;
}

std::expected<std::filesystem::path, std::string> reserve_download_file(const std::filesystem::path& folder,
                                                                        std::string_view suggested) {
  const std::string name = clean_download_name(suggested);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected("složku " + folder.string() + " nelze vytvořit: " + ec.message());
  const std::size_t dot = name.rfind('.');
  // The dot must not be the first character. "a.tar.gz" gives stem "a.tar" and extension ".gz", so
  // its first duplicate is "a.tar (1).gz".
  const bool has_extension = dot != std::string::npos && dot > 0;
  const std::string stem = has_extension ? name.substr(0, dot) : name;
  const std::string extension = has_extension ? name.substr(dot) : std::string();
  for (int n = 0; n < 10000; ++n) {
    std::filesystem::path path = folder / (n == 0 ? name : stem + " (" + std::to_string(n) + ")" + extension);
    // O_EXCL creates the name only if it is not there yet, so a name is never reused. O_NOFOLLOW
    // refuses a symlink in its place, and the mode is 0600.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    // Any error other than an existing name ends the search at once.
    if (errno != EEXIST) return std::unexpected("soubor " + path.string() + " nelze vytvořit: " + std::strerror(errno));
  }
  // Reached after 10000 names: the plain one and numbers 1 to 9999.
  return std::unexpected("ve složce " + folder.string() + " už je příliš mnoho souborů jménem " + name);
}

std::string new_ipc_key() {
  // Without a working sodium no key can be made, so the process stops.
  if (sodium_init() < 0) std::abort();
  unsigned char bytes[32];
  // 32 random bytes become 64 lowercase hex characters.
  randombytes_buf(bytes, sizeof bytes);
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  // The raw bytes are wiped; only the hex text lives on.
  sodium_memzero(bytes, sizeof bytes);
  return out;
}

std::expected<void, std::string> setup_main_window(shell::Shell& shell, const std::string& page_url) {
  auto [width, height] = load_window_size();
  auto parts = url_scheme_and_host(page_url);
  // A URL with no host is refused before any window is built.
  if (!parts || parts->host.empty())
    return std::unexpected("MAIN_WINDOW_URL je platná URL: " + page_url + " nemá tvar https://host");
  std::string host = parts->host;
  // Without an explicit port the page is taken to be on 443, the same default the checks use.
  int port = parts->port.value_or(443);

  shell::WindowSpec window_spec;
  window_spec.label = "main";
  window_spec.url = page_url;
  window_spec.title = "Lumra";
  // The key lives only in the injected script and in the shell's check.
  std::string key = new_ipc_key();
  window_spec.init_script = page_script(key, page_origin(host, port));
  // WebKit's patterns carry no port; the script itself checks the whole origin.
  window_spec.init_script_allow_list = {"https://" + host + "/*"};
  window_spec.width = width;
  window_spec.height = height;
  window_spec.resizable = true;
  window_spec.decorated = false;
  window_spec.centered = true;
  // Host and port are captured by value, so the callbacks do not depend on this function's locals.
  window_spec.navigation_guard = [host, port](const std::string& uri) { return navigation_guard(uri, host, port); };
  window_spec.download_allowed = [host, port](const std::string& uri) {
    return download_source_allowed(uri, host, port);
  };
  window_spec.download_file = [](const std::filesystem::path& folder, const std::string& suggested) {
    return reserve_download_file(folder, suggested);
  };
  window_spec.on_event = window_event_handler;
  window_spec.ipc_host = host;
  window_spec.ipc_port = port;
  // Moved only after page_script has already copied it into the script.
  window_spec.ipc_key = std::move(key);
  window_spec.grant_microphone = true;
  auto window = shell.create_window(std::move(window_spec));
  if (!window) return std::unexpected("nepodařilo se vytvořit hlavní okno: " + window.error());
  (void)(*window)->set_focus();
  return {};
}

}  // namespace lumra
