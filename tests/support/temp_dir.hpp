// A fresh folder under the system temp folder, removed with everything in it.
#pragma once
#include <filesystem>
#include <string_view>

namespace lumra::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

  // Writes bytes to a file below the folder, creating parent folders.
  std::filesystem::path write(std::string_view relative, std::string_view bytes) const;
  // The whole file's bytes; empty when missing.
  std::string read(std::string_view relative) const;

 private:
  std::filesystem::path path_;
};

}  // namespace lumra::test
