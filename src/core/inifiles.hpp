// The login mode setting and the rewrite of Lumra.ini's "lumra" section.
#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lumra {

// Trimmed, ASCII lower-cased; "sql" and "windows" stay, anything else is "vyber".
std::string normalize_prihlaseni(std::string_view text);
std::string read_prihlaseni(const std::filesystem::path& exe_folder);

// Rewrites Lumra.ini with a fresh "lumra" section first and every other section
// kept as it was. Values that would break the file's lines (CR, LF, NUL, ";")
// are refused, an existing file that cannot be read is never overwritten, and
// the new content replaces the old through a temporary file (mode 0600).
// Errors read "Zápis Lumra.ini: …".
std::expected<void, std::string> write_lumra_ini(const std::filesystem::path& exe_folder, std::string_view token,
                                                 std::string_view auth, const std::optional<std::string>& database,
                                                 const std::optional<std::string>& prihlaseni);

}  // namespace lumra
