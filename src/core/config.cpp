/*
 * Reads the ERP's Tramor.INI and the program's own Lumra.ini and turns them into settings. Each
 * reader looks up, reads and parses the files afresh through parse_ini, which yields a lower-cased
 * section-to-key map. For "sqlserver" keys, Tramor.INI, found next to the executable or one folder
 * up, is asked before Lumra.ini. The "lumra" keys come from Lumra.ini only. load_config reads both
 * files once, logs a present but refused file, and fills a Config whose SQL login is always
 * derived from the token by keyed SHA-256.
 */
#include "core/config.hpp"

#include <cstdio>
#include <system_error>

#include "base/files.hpp"
#include "base/hashing.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "deployment.hpp"

namespace lumra {

namespace fs = std::filesystem;

namespace {

// A settings file for start-up, which says which file it leaves unread when
// something is at its name but not a settings file the program can take.
std::optional<std::string> startup_settings_text(const fs::path& path, std::size_t limit = kSmallFileLimit) {
  auto file = read_small_file(path, limit);
  if (file) return decode_text_bytes(std::move(file->bytes));
  // A missing file is the normal case and stays silent; any other refusal, such as a wrong kind of
  // file or one over the limit, is logged once at start-up.
  if (file.error().kind != FileRefusal::Kind::missing)
    note("[config] " + describe_refusal(file.error(), path, limit) + ", nastavení se z něj nečte");
  return std::nullopt;
}

}  // namespace

// For example, "[ LumRA ]" then "Token = ab ; note" gives ini["lumra"]["token"] == "ab".
IniMap parse_ini(std::string_view text) {
  IniMap ini;
  std::string section;  // empty: key lines are dropped
  std::size_t pos = 0;
  // The "<=" makes empty text, or text ending in LF, still pass once through an empty last line;
  // setting pos past the end when no LF is left is what ends the loop.
  while (pos <= text.size()) {
    std::size_t lf = text.find('\n', pos);
    std::string_view raw = text.substr(pos, lf == std::string_view::npos ? std::string_view::npos : lf - pos);
    pos = lf == std::string_view::npos ? text.size() + 1 : lf + 1;
    // A CR is removed here only before an LF, so CRLF files parse like LF files.
    if (lf != std::string_view::npos && !raw.empty() && raw.back() == '\r') raw.remove_suffix(1);

    std::string_view line = trim_ws_view(raw);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
      section = to_lower_full(trim_ws_view(line.substr(1, line.size() - 2)));
      // An empty name such as "[ ]" leaves section empty, so the keys under it are dropped until
      // the next valid header; a valid header is stored even without keys.
      if (!section.empty()) ini[section];
      continue;
    }
    std::size_t eq = line.find('=');
    // Key lines before the first valid header are dropped, as are lines without '='.
    if (eq == std::string_view::npos || section.empty()) continue;
    std::string key = to_lower_full(trim_ws_view(line.substr(0, eq)));
    std::string_view value = trim_ws_view(line.substr(eq + 1));
    if (std::size_t semi = value.find(';'); semi != std::string_view::npos)
      value = trim_ws_view(value.substr(0, semi));
    ini[section][key] = std::string(value);
  }
  return ini;
}

std::optional<std::string> read_text_file(const fs::path& path, std::size_t limit) {
  auto file = read_small_file(path, limit);
  if (!file) return std::nullopt;
  return decode_text_bytes(std::move(file->bytes));
}

// Errors from is_regular_file go into ec and count as "not there", so a folder that cannot be read
// does not throw.
std::optional<fs::path> find_ini_file(const fs::path& exe_folder, std::string_view name) {
  std::error_code ec;
  for (const fs::path& folder : {exe_folder, (exe_folder / "..").lexically_normal()}) {
    fs::path candidate = folder / fs::path(std::string(name));
    if (fs::is_regular_file(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

std::optional<std::string> lumra_ini_value(const IniMap& ini, std::string_view key) {
  auto section = ini.find("lumra");
  if (section == ini.end()) return std::nullopt;
  auto value = section->second.find(std::string(key));
  if (value == section->second.end() || value->second.empty()) return std::nullopt;
  return value->second;
}

// Each text is parsed again on every call. An empty value falls through to the next text: with
// "server=" in Tramor.INI and "server=db1" in Lumra.ini, the answer is "db1".
std::optional<std::string> first_ini_value(const std::vector<std::optional<std::string>>& texts,
                                           std::string_view section, std::string_view key) {
  for (const auto& text : texts) {
    if (!text) continue;
    IniMap ini = parse_ini(*text);
    auto s = ini.find(std::string(section));
    if (s == ini.end()) continue;
    auto v = s->second.find(std::string(key));
    if (v != s->second.end() && !v->second.empty()) return v->second;
  }
  return std::nullopt;
}

std::string missing_server_message(const fs::path& exe_folder) {
  const std::string where = exe_folder.empty() ? "" : " (ve složce " + exe_folder.string() + ")";
  return "Lumra neví, na kterém SQL Serveru Tramor běží: vedle programu" + where +
         " ani o složku výš není soubor Tramor.INI a server není uvedený ani v Lumra.ini. Ozvěte se prosím správci.";
}

std::optional<std::string> sqlserver_setting(const fs::path& exe_folder, std::string_view key) {
  std::optional<std::string> tramor;
  // Unlike load_config, this path uses read_text_file, so a refused file is skipped without a log
  // line.
  if (auto path = find_ini_file(exe_folder, "Tramor.INI")) tramor = read_text_file(*path, kErpSettingsLimit);
  std::optional<std::string> lumra = read_text_file(exe_folder / "Lumra.ini");
  return first_ini_value({tramor, lumra}, "sqlserver", key);
}

// Unlike lumra_ini_value, an empty stored value and an absent one both come back as the empty
// string, and so does a missing file.
std::string read_lumra_ini_key(const fs::path& exe_folder, std::string_view key) {
  auto text = read_text_file(exe_folder / "Lumra.ini");
  if (!text) return {};
  IniMap ini = parse_ini(*text);
  auto section = ini.find("lumra");
  if (section == ini.end()) return {};
  auto value = section->second.find(std::string(key));
  return value == section->second.end() ? std::string() : value->second;
}

std::string read_token(const fs::path& exe_folder) { return read_lumra_ini_key(exe_folder, "token"); }

Config load_config(const fs::path& exe_folder, const std::optional<std::string>& database,
                   const std::optional<std::string>& token) {
  // Each file is read once here, so what start-up reports is what it used.
  std::optional<std::string> tramor;
  if (auto path = find_ini_file(exe_folder, "Tramor.INI")) tramor = startup_settings_text(*path, kErpSettingsLimit);
  const std::optional<std::string> lumra = startup_settings_text(exe_folder / "Lumra.ini");

  Config config;
  config.auth = "sql";
  if (auto server = first_ini_value({tramor, lumra}, "sqlserver", "server")) {
    config.server = *server;
  } else {
    note("[config] server není v Tramor.INI vedle " + exe_folder.string() + " ani o složku výš, ani v Lumra.ini");
  }

  std::optional<std::string> file_token;
  if (lumra) {
    IniMap ini = parse_ini(*lumra);
    file_token = lumra_ini_value(ini, "token");
    // debug is compared case-sensitively, so "True" leaves it false, while auth matches "windows"
    // in any ASCII case.
    if (auto debug = lumra_ini_value(ini, "debug")) config.debug = *debug == "1" || *debug == "yes" || *debug == "true";
    if (auto auth = lumra_ini_value(ini, "auth"); auth && iequals_ascii(*auth, "windows")) config.auth = "windows";
  }

  // An empty token argument counts as none, so Lumra.ini's token is used then.
  if (token && !token->empty()) config.token = *token;
  else if (file_token) config.token = *file_token;

  config.database = database.value_or("");
  // Derived even for Windows auth or an empty token; with neither token given, the hash covers the
  // key, both separators and the purpose only.
  SqlCredentials derived = derive_sql_login(config.token);
  config.sql_user = std::move(derived.login);
  config.sql_password = std::move(derived.password);
  config.explicit_credentials = false;
  return config;
}

SqlCredentials derive_sql_login(std::string_view token) {
  auto keyed = [token](std::string_view purpose) {
    std::string message;
    message.append(deployment::sql_login_key_v2).append("|").append(purpose).append("|").append(token);
    return sha256(message);
  };
  // Hashing each purpose separately gives the login and the password unrelated digests; the login
  // keeps only the first 8 hex digits, the password all 64.
  return {"lumra_" + hex_lower(keyed("login")).substr(0, 8), "E" + hex_lower(keyed("password"))};
}

}  // namespace lumra
