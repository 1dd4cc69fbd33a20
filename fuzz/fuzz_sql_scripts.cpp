// The install splitter, the placeholder filling and the migrations parser on
// arbitrary text: no crash, and the shape every caller relies on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "admin/sql_scripts.hpp"
#include "base/text.hpp"

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

bool is_comment_line(std::string_view line) {
  return lumra::trim_ws_view(line).starts_with("--");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  lumra::InstallPlaceholders values;
  values.database_name = text.substr(0, 16);
  values.username = text.substr(0, 8) + "{VERSION}";
  values.version = "1.1.32";
  values.users_insert = "MERGE x;";
  for (const std::string& batch : lumra::split_install_script(text)) {
    require(!batch.empty());
    require(batch == lumra::trim_ws(batch));
    std::size_t start = 0;
    while (start <= batch.size()) {
      std::size_t end = batch.find("\r\n", start);
      std::string_view line = std::string_view(batch).substr(start, end == std::string::npos ? std::string::npos : end - start);
      require(!is_comment_line(line));
      if (end == std::string::npos) break;
      start = end + 2;
    }
    const std::string filled = lumra::fill_install_placeholders(batch, values);
    if (batch.find('{') == std::string::npos) require(filled == batch);
  }

  const auto blocks = lumra::parse_migrations(text);
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (i > 0) require(blocks[i - 1].version <= blocks[i].version);
    require(!blocks[i].batches.empty());
    for (const std::string& b : blocks[i].batches) {
      require(!lumra::is_comment_only(b));
      require(b.ends_with("\r\n"));
    }
  }
  return 0;
}
