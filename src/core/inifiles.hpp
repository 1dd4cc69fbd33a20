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
// are refused, and an existing file that cannot be read is never overwritten;
// nor is anything but a regular file of at most 1 MiB: a symbolic link, a pipe
// or a device at the name is left as it is, with an error naming it.
// The old text is read as the readers read it, a leading byte-order mark aside.
// The new content replaces the old through a fresh temporary file beside it,
// renamed over it and synced with its folder; it keeps the old file's mode
// (without set-id bits) and, where this process may, its owner and group; a new
// file is 0600. When the folder takes no new file but the file may be written,
// the file is rewritten in place, all or nothing as far as a failure shows, and
// only when it is this process's own file with no other name (hard link).
// Errors read "Zápis Lumra.ini: …" with the system's text.
std::expected<void, std::string> write_lumra_ini(const std::filesystem::path& exe_folder, std::string_view token,
                                                 std::string_view auth, const std::optional<std::string>& database,
                                                 const std::optional<std::string>& prihlaseni);

}  // namespace lumra
