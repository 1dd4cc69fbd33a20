#include "platform/paths.hpp"

#include <cstdlib>
#include <system_error>

namespace lumra::platform {

namespace {
std::filesystem::path g_executable_path;  // written once before threads start

std::optional<std::filesystem::path> env_folder(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::filesystem::path(value);
}
}  // namespace

void init_executable_path() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) g_executable_path = p;
}

const std::filesystem::path& executable_path() { return g_executable_path; }

std::filesystem::path exe_folder() {
  if (g_executable_path.empty() || !g_executable_path.has_parent_path()) return ".";
  return g_executable_path.parent_path();
}

std::optional<std::filesystem::path> local_app_data() {
  if (auto p = env_folder("LOCALAPPDATA")) return p;
  if (auto p = env_folder("XDG_DATA_HOME")) return p;
  if (auto home = env_folder("HOME")) return *home / ".local" / "share";
  return std::nullopt;
}

std::optional<std::filesystem::path> lumra_data_folder() {
  auto base = local_app_data();
  if (!base) return std::nullopt;
  return *base / "Lumra";
}

}  // namespace lumra::platform
