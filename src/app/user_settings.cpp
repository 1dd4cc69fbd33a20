/*
 * Builds the settings procedure calls, runs them against a copy of the session, and vets URLs
 * before they are handed to the desktop. Each steps function copies the Config and the login
 * inside one state.with call into a shared Copies that the blocking step captures, so the database
 * is reached from the pool without holding the state. An empty login is answered at once. URL
 * vetting walks the text code point by code point, refusing broken UTF-8 and refused characters,
 * then accepts only the prefixes of the two https sites or a mailto address.
 */
#include "app/user_settings.hpp"

#include <cstdint>
#include <exception>
#include <memory>
#include <utility>

#include "core/database.hpp"
#include "core/sql_text.hpp"
#include "base/text.hpp"
#include "deployment.hpp"
#include "platform/url_opener.hpp"

namespace lumra {

namespace {

// Counted in bytes, before any decoding.
constexpr std::size_t kMaxUrlBytes = 300;

// Next code point of well-formed UTF-8, or none for a broken sequence.
std::optional<char32_t> next_code_point(std::string_view s, std::size_t& i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = byte(i);
  // The lead byte gives the length: 0x41 gives 1, 0xC3 gives 2, 0xE2 gives 3, 0xF0 gives 4. A
  // stray continuation byte or 0xF8 and above gives 0, which is refused.
  int length = b0 < 0x80 ? 1 : (b0 & 0xE0) == 0xC0 ? 2 : (b0 & 0xF0) == 0xE0 ? 3 : (b0 & 0xF8) == 0xF0 ? 4 : 0;
  // A sequence that runs past the end of the text is refused.
  if (length == 0 || i + length > s.size()) return std::nullopt;
  char32_t cp = length == 1 ? b0 : length == 2 ? (b0 & 0x1F) : length == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (int k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  // Refuses overlong forms, for example C0 80, which decodes to 0, below the 0x80 minimum for two
  // bytes. Also refuses surrogates and values beyond 0x10FFFF.
  static constexpr char32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMinimum[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  // i moves only on success. The caller stops at the first failure, so the loop cannot stall.
  i += length;
  return cp;
}

bool is_white_space(char32_t c) {
  // Covers tab through carriage return, space, and the non-ASCII spaces such as no-break space and
  // ideographic space.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// C0 controls, DEL and C1 controls.
bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

bool is_refused_character(char32_t c) {
  return is_white_space(c) || is_control(c) || c == '"' || c == '\'' || c == '`' || c == '<' || c == '>';
}

bool under_site(std::string_view url, std::string_view host) {
  std::string prefix = "https://" + std::string(host) + "/";
  return url.starts_with(prefix) || url == std::string_view(prefix).substr(0, prefix.size() - 1);
}

bool is_local_part_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '+' || c == '-';
}

bool allowed_mail(std::string_view address) {
  // '?' starts mailto header fields and ',' or ';' separate recipients, so all of them are refused
  // before the address is split.
  if (address.find_first_of("&,/;?") != std::string_view::npos) return false;
  // The first '@' splits the address; a second '@' stays in the domain part and then fails the
  // comparison.
  auto at = address.find('@');
  if (at == std::string_view::npos) return false;
  std::string_view local = address.substr(0, at);
  // The domain is compared in any ASCII case; the local part may not be empty.
  if (local.empty() || !iequals_ascii(address.substr(at + 1), deployment::maker_site_host)) return false;
  for (char c : local)
    if (!is_local_part_character(c)) return false;
  return true;
}

struct Copies {
  Config config;
  std::string login;
};

Copies copy_session(const CommandEnv& env) {
  // Config and login come from the same state.with call, so they belong to one session.
  return env.state->with([](AppState& s) { return Copies{s.current_config.clone(), s.user_login}; });
}

}  // namespace

nlohmann::ordered_json UserSettings::to_json() const {
  nlohmann::ordered_json j;
  j["theme"] = theme;
  j["font_size"] = font_size;
  return j;
}

std::string get_user_settings_sql(std::string_view login) {
  return "EXEC dbo.epx_Lumra_GetUserSettings @Login = " + sql_n_literal(login);
}

std::string save_user_settings_sql(std::string_view login, std::string_view theme, std::string_view font_size) {
  return "EXEC dbo.epx_Lumra_SaveUserSettings @Login = " + sql_n_literal(login) + ", @Theme = " + sql_n_literal(theme) +
         ", @FontSize = " + sql_n_literal(font_size);
}

UserSettings read_user_settings(const Config& config, std::string_view login) {
  auto cs = session_connection_string(config);
  if (!cs) return {};
  auto rows = query_pairs(*cs, get_user_settings_sql(login));
  // Any failure, including a procedure that returns no row, yields the defaults light and medium.
  if (!rows || rows->empty()) return {};
  // The first column is the theme and the second the font size; neither value is checked.
  return {std::move((*rows)[0].first), std::move((*rows)[0].second)};
}

void write_user_settings(const Config& config, std::string_view login, std::string_view theme,
                         std::string_view font_size) {
  auto cs = session_connection_string(config);
  // Without a connection string nothing is sent.
  if (!cs) return;
  (void)execute_sql(*cs, save_user_settings_sql(login, theme, font_size));
}

bool is_allowed_external_url(std::string_view url) {
  if (url.size() > kMaxUrlBytes) return false;
  for (std::size_t i = 0; i < url.size();) {
    auto c = next_code_point(url, i);
    // Broken UTF-8 cannot be told apart from what it hides: refuse it.
    if (!c || is_refused_character(*c)) return false;
  }
  // The ERP site is tried first, then the maker's site, then mailto; any other scheme is refused.
  if (under_site(url, deployment::erp_site_host)) return true;
  if (under_site(url, deployment::maker_site_host)) return true;
  constexpr std::string_view kMailto = "mailto:";
  if (url.starts_with(kMailto)) return allowed_mail(url.substr(kMailto.size()));
  return false;
}

}  // namespace lumra

namespace lumra::cmd {

TaskStep get_user_settings_steps(const CommandEnv& env) {
  auto copies = std::make_shared<Copies>(copy_session(env));
  // Without a login nothing is read and the defaults are answered without using the pool.
  if (copies->login.empty()) return TaskStep::answer(UserSettings{}.to_json());
  return TaskStep::blocking(
      [copies]() -> CommandResult { return read_user_settings(copies->config, copies->login).to_json(); });
}

TaskStep save_user_settings_steps(const CommandEnv& env, std::string theme, std::string font_size) {
  auto copies = std::make_shared<Copies>(copy_session(env));
  // Without a login the save answers null and stores nothing.
  if (copies->login.empty()) return TaskStep::answer(nullptr);
  return TaskStep::blocking([copies, theme = std::move(theme), font_size = std::move(font_size)]() -> CommandResult {
    write_user_settings(copies->config, copies->login, theme, font_size);
    return nullptr;
  });
}

TaskStep open_external_steps(const CommandEnv&, std::string url) {
  // A refused URL is answered immediately, without reaching the blocking pool.
  if (!is_allowed_external_url(url)) return TaskStep::answer(std::unexpected(std::string(kUrlNotAllowed)));
  return TaskStep::blocking([url = std::move(url)]() -> CommandResult {
    std::expected<void, std::string> opened;
    // An exception from open_url becomes the error answer instead of leaving the blocking step.
    try {
      opened = platform::open_url(url);
    } catch (const std::exception& e) {
      return std::unexpected(std::string(e.what()));
    }
    if (!opened) return std::unexpected(opened.error());
    return nullptr;
  });
}

// Runs the same steps as the runtime would, but all of them on the calling thread.
CommandResult get_user_settings(const CommandEnv& env) { return run_steps_here(env, get_user_settings_steps(env)); }

CommandResult save_user_settings(const CommandEnv& env, const std::string& theme, const std::string& font_size) {
  return run_steps_here(env, save_user_settings_steps(env, theme, font_size));
}

CommandResult open_external(const CommandEnv& env, const std::string& url) {
  return run_steps_here(env, open_external_steps(env, url));
}

}  // namespace lumra::cmd
