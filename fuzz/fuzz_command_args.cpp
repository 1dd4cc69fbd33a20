// The readers of what the page sends: the strict JSON parser, the connection
// and user records in both forms, the typed argument readers, the saved window
// size and the address split of the navigation guard; and the command line.
// None may crash, and a record that reads must write back to the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app/args.hpp"
#include "base/json_read.hpp"
#include "core/records.hpp"
#include "app/window.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  using namespace lumra;

  if (auto value = jsonread::parse_strict(text)) {
    if (auto p = Pripojeni::from_json(*value)) {
      auto back = Pripojeni::from_json(nlohmann::json::parse(p->to_json()));
      if (!back || back->db_user != p->db_user || back->db_pass != p->db_pass || back->win_auth != p->win_auth ||
          back->database != p->database)
        std::abort();
    }
    (void)read_optional_pripojeni(*value);
    (void)read_user_list(*value);
    (void)jsonread::read_i32(*value);
    (void)jsonread::read_string_list(*value);
    (void)jsonread::read_i32_list(*value);
    (void)jsonread::describe(*value);
  }
  (void)parse_ulozene(text);
  (void)url_scheme_and_host(text);

  // The same bytes as a command line, split at NUL.
  std::vector<std::string> argv{"lumra"};
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\0') {
      argv.emplace_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  ParsedArgs parsed = parse_args(argv);
  if (parsed.database && (parsed.database->starts_with('\'') || parsed.database->ends_with('"')) &&
      !parsed.database->empty()) {
    // Quote trimming leaves no single quote at either end unless a double
    // quote stood outside it.
    if (parsed.database->front() == '\'' && trim_quotes(*parsed.database) == *parsed.database) std::abort();
  }
  (void)wants_detached_relaunch(argv);
  (void)without_detached(argv);
  return 0;
}
