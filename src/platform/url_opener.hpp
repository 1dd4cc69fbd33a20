// Handing a URL to the desktop's default handler (the browser for https, the
// mail program for mailto:). The handler is xdg-open, found on PATH as the
// desktop expects it, started with an argument vector (never a shell) and
// waited for: it returns once it has passed the URL on. Like every program the
// agent starts, it gets the mask the program was started with
// (platform/child_process.hpp).
#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lumra::platform {

// The first executable regular file named `name` in the folders of PATH.
std::optional<std::filesystem::path> find_on_path(std::string_view name);

// Runs `handler` with the URL as its only argument, standard input, output and
// error on /dev/null (a browser it starts must not hold our pipes), and waits
// for it. Failure: the system's text when it cannot be started, else the
// handler's documented meaning of its exit code.
std::expected<void, std::string> open_url_with(const std::filesystem::path& handler, std::string_view url);

// open_url_with the xdg-open on PATH.
std::expected<void, std::string> open_url(std::string_view url);

}  // namespace lumra::platform
