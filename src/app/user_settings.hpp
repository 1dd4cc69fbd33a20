// Per-user display settings and opening external links.
//
// The settings (colour theme, font size) live in the ERP database per login,
// read and written through dbo.epx_Lumra_GetUserSettings and
// dbo.epx_Lumra_SaveUserSettings; the program attaches no meaning to them.
// Without a user login nothing is stored and the defaults are answered.
// Database failures are absorbed: reading gives the defaults, a failed save
// is dropped. Nothing here logs.
//
// open_external hands only a short allow-list of places to the desktop:
// https pages of the ERP maker's and the program maker's web sites and mail
// to an address at the program maker's domain.
#pragma once
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/command_env.hpp"
#include "core/config.hpp"

namespace lumra {

// {"theme":…,"font_size":…}
struct UserSettings {
  std::string theme = "light";
  std::string font_size = "medium";
  nlohmann::ordered_json to_json() const;
  friend bool operator==(const UserSettings&, const UserSettings&) = default;
};

inline constexpr std::string_view kUrlNotAllowed = "url not allowed";

// The statements sent; texts as N'…' literals with single quotes doubled.
std::string get_user_settings_sql(std::string_view login);
std::string save_user_settings_sql(std::string_view login, std::string_view theme, std::string_view font_size);

// The first row of the read procedure, or the defaults on any failure.
UserSettings read_user_settings(const Config& config, std::string_view login);
// Runs the save procedure; every failure is dropped.
void write_user_settings(const Config& config, std::string_view login, std::string_view theme,
                         std::string_view font_size);

// At most 300 bytes; no white space, control character, quote, backquote,
// '<' or '>'; then "https://<erp host>/…", "https://<maker host>/…" (each
// also without the last '/'), or "mailto:local@<maker host>" with a local
// part of ASCII letters, digits and "._+-" and the domain in any ASCII case.
bool is_allowed_external_url(std::string_view url);

}  // namespace lumra

namespace lumra::cmd {

// In steps for the runtime (see TaskStep): without a login, and for a refused
// URL, they answer at once; the database and the desktop are reached from
// the blocking pool.
TaskStep get_user_settings_steps(const CommandEnv& env);
TaskStep save_user_settings_steps(const CommandEnv& env, std::string theme, std::string font_size);
TaskStep open_external_steps(const CommandEnv& env, std::string url);

// The same, every step on the calling thread.
CommandResult get_user_settings(const CommandEnv& env);
CommandResult save_user_settings(const CommandEnv& env, const std::string& theme, const std::string& font_size);
CommandResult open_external(const CommandEnv& env, const std::string& url);

}  // namespace lumra::cmd
