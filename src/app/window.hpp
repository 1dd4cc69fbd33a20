// The main window: its page script, the navigation guard, the saved size in
// okno.json and the two window commands of the page.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/command_env.hpp"
#include "platform/shell/shell.hpp"

namespace lumra {

// The saved size, logical units.
struct Ulozene {
  double sirka = 0;  // width
  double vyska = 0;  // height
};

inline constexpr double kDefaultWidth = 630, kDefaultHeight = 780;
inline constexpr double kLoginWidth = 480, kLoginHeight = 640;

// {"sirka":…,"vyska":…} or [w,h]; refused for a missing or repeated key,
// another type, or anything but white space after the value.
std::optional<Ulozene> parse_ulozene(std::string_view text);
// Compact {"sirka":630.0,"vyska":780.0}; shortest exact numbers, whole ones with ".0".
std::string ulozene_to_json(const Ulozene& size);
// Finite, width 400..8000, height 500..8000 (bounds included).
bool plausible_size(double width, double height);

// $LOCALAPPDATA/Lumra/okno.json; none when LOCALAPPDATA is not set (an empty
// value gives the relative path Lumra/okno.json).
std::optional<std::filesystem::path> window_state_path();
// The saved size when okno.json is a regular file of at most 1 MiB (a link to
// one is followed), readable and plausible; else 630 by 780.
std::pair<double, double> load_window_size();
// Writes okno.json unless this size, truncated to whole units, was the last
// one recorded in this process: a new file renamed over a regular one, never
// over a link or a pipe. Failures are silent and keep the size saved before.
void save_window_size(double width, double height);

// Pauses the saving of resizes while the login size is shown (main thread only).
bool window_size_paused();

// Resizes are saved unless paused, maximised or implausible.
void window_event_handler(shell::Window& window, const shell::WindowEvent& event);

// The page's window commands; null, or the toolkit's error text.
CommandResult okno_prihlaseni(shell::Window& window, bool on);
CommandResult set_window_on_top(shell::Window& window, bool on);

// True for an https address of exactly the page's origin: host allowed_host
// and port allowed_port (an absent port is 443); otherwise prints and logs
// "[guard] LMR312 navigace mimo <host> zamítnuta: <uri>". Another port of the
// same host is another origin, with its own scripts and no claim to the key.
bool navigation_guard(std::string_view uri, std::string_view allowed_host, int allowed_port = 443);

// Scheme and host of an absolute address, lower-cased as a URL parser
// normalises them, and the port when one is written; user part, path, query
// and fragment dropped.
struct UrlParts {
  std::string scheme;
  std::string host;
  std::optional<int> port;
};
std::optional<UrlParts> url_scheme_and_host(std::string_view uri);

// True when uri is an https address of the origin host:port (absent port
// 443); blob:, data: and every other scheme belong to none.
bool same_origin(std::string_view uri, std::string_view host, int port);

// What the page may save as a download: an address of its origin, a blob:
// it made in a document of its origin, or a data: address (which only the
// page's own documents can ask for; dropped ones never reach the view).
bool download_source_allowed(std::string_view uri, std::string_view host, int port);

// "https://host", with ":port" unless the port is 443: what location.origin
// reads in the page's own documents.
std::string page_origin(std::string_view host, int port);

// The page script with the IPC key and the page's origin put in. The script
// installs nothing in a document of any other origin.
std::string page_script(std::string_view ipc_key, std::string_view origin);

// A name a download may be saved under: the last part of the suggested name,
// without control characters and without leading dots or blanks (never a
// hidden file); "stazeny-soubor" when nothing is left.
std::string clean_download_name(std::string_view suggested);

// Creates a new, empty file for a download in folder (mode 0600, never
// following a link, never replacing anything): the clean name, else
// "name (1).ext", "name (2).ext", … Answers its path.
std::expected<std::filesystem::path, std::string> reserve_download_file(const std::filesystem::path& folder,
                                                                        std::string_view suggested);
// 32 random bytes as 64 hex digits.
std::string new_ipc_key();

// The refresh hook's call, run in the page after a second launch.
inline constexpr std::string_view kRefreshHookScript =
    "if (typeof window.onTramorContextRefresh === 'function') window.onTramorContextRefresh();";

// Creates window "main" on the page at page_url. The error is the text the
// program ends with.
std::expected<void, std::string> setup_main_window(shell::Shell& shell, const std::string& page_url);

}  // namespace lumra
