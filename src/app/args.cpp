#include "app/args.hpp"

#include <algorithm>

#include "core/config.hpp"

namespace lumra {

std::string trim_quotes(std::string_view text) {
  auto strip = [](std::string_view s, char q) {
    while (!s.empty() && s.front() == q) s.remove_prefix(1);
    while (!s.empty() && s.back() == q) s.remove_suffix(1);
    return s;
  };
  return std::string(strip(strip(text, '\''), '"'));
}

ParsedArgs parse_args(const std::vector<std::string>& argv) {
  ParsedArgs out;
  for (std::size_t i = 1; i < argv.size(); ++i) {
    const std::string& arg = argv[i];
    bool has_next = i + 1 < argv.size();
    if (arg == "--token" && has_next) {
      out.token = argv[++i];
    } else if (arg == "--database" && has_next) {
      out.database = trim_quotes(argv[++i]);
    } else if (arg.size() >= 2 && arg.starts_with("--")) {
      continue;
    } else if (!out.database) {
      std::string name = trim_quotes(arg);
      if (!name.empty()) out.database = std::move(name);
    }
  }
  return out;
}

StartupArguments startup_arguments(const std::vector<std::string>& argv, const std::filesystem::path& exe_folder) {
  ParsedArgs parsed = parse_args(argv);
  StartupArguments out;
  out.from_command_line = parsed.database.has_value();
  out.database = std::move(parsed.database);
  out.token = std::move(parsed.token);
  auto from_ini = [&](std::optional<std::string>& slot, std::string_view key) {
    if (slot) return;
    std::string value = read_lumra_ini_key(exe_folder, key);
    if (!value.empty()) slot = std::move(value);
  };
  from_ini(out.database, "database");
  from_ini(out.token, "token");
  return out;
}

bool wants_detached_relaunch(const std::vector<std::string>& argv) {
  return std::none_of(argv.begin(), argv.end(),
                      [](const std::string& a) { return a == "--no-detach" || a == "--detached"; });
}

std::vector<std::string> relaunch_arguments(const std::vector<std::string>& argv) {
  std::vector<std::string> out{"--detached"};
  if (argv.size() > 1) out.insert(out.end(), argv.begin() + 1, argv.end());
  return out;
}

std::vector<std::string> without_detached(std::vector<std::string> argv) {
  std::erase(argv, std::string("--detached"));
  return argv;
}

}  // namespace lumra
