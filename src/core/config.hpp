// The program's configuration: Tramor.INI (the ERP's settings file, next to the
// executable or one folder up), Lumra.ini (next to the executable), the Config
// record every session connection is built from, and the SQL login derived
// from the token. Nothing is cached: every reader finds, reads and parses again.
// Every function takes the exe folder so tests can point it at a temporary one.
#pragma once
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.hpp"

namespace lumra {

struct SqlCredentials {
  std::string login;
  std::string password;
};

struct Config {
  std::string token;
  std::string server;
  std::string database;
  std::string sql_user;
  std::string sql_password;
  std::string auth = "sql";  // "windows" or "sql"
  bool debug = false;
  bool explicit_credentials = false;

  Config clone() const { return *this; }
};

// section -> key -> value; section names and keys lower-cased, values trimmed.
using IniMap = std::map<std::string, std::map<std::string, std::string>>;

// INI text rules shared by both files (sections merge, the last key wins,
// ";" cuts a value, "#"/";" lines are comments, a BOM is not white space).
IniMap parse_ini(std::string_view text);

// The bound of Tramor.INI: the ERP's own file, which may be larger than any the
// program writes itself, but is still only a settings file.
inline constexpr std::size_t kErpSettingsLimit = std::size_t{64} << 20;

// The whole file as text (UTF-8 unchanged, anything else as ISO-8859-1);
// none when it cannot be read or is not a regular file of at most `limit`
// bytes (a link to one is followed). Never blocks on a pipe.
std::optional<std::string> read_text_file(const std::filesystem::path& path, std::size_t limit = kSmallFileLimit);

// The file of that name in the exe folder, else in its parent; regular files only.
std::optional<std::filesystem::path> find_ini_file(const std::filesystem::path& exe_folder, std::string_view name);

// Value of `key` in section "lumra" when present and not empty.
std::optional<std::string> lumra_ini_value(const IniMap& ini, std::string_view key);

// First present, non-empty value of section/key over the texts, in order.
std::optional<std::string> first_ini_value(const std::vector<std::optional<std::string>>& texts,
                                           std::string_view section, std::string_view key);

// The answer of a command that needs the server when no settings file names
// it: where Tramor.INI was looked for (the program's folder, and one up).
std::string missing_server_message(const std::filesystem::path& exe_folder);

// A key of section "sqlserver" ("server", "systemdb", "loginmode"): Tramor.INI
// first, then Lumra.ini; never empty.
std::optional<std::string> sqlserver_setting(const std::filesystem::path& exe_folder, std::string_view key);

// Value of a key in Lumra.ini's "lumra" section as stored; empty when absent.
std::string read_lumra_ini_key(const std::filesystem::path& exe_folder, std::string_view key);
std::string read_token(const std::filesystem::path& exe_folder);

// Builds the start-up Config. Logs "[config] …" when no server is configured,
// and names a settings file that is there but left unread (not a regular file,
// larger than 1 MiB, unreadable).
Config load_config(const std::filesystem::path& exe_folder, const std::optional<std::string>& database,
                   const std::optional<std::string>& token);

// "lumra_" + 8 hex digits and "E" + 64 hex digits, keyed by sql_login_key_v2.
SqlCredentials derive_sql_login(std::string_view token);

}  // namespace lumra
