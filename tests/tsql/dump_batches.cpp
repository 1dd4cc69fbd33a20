// Writes every batch that the installation and the migrations would send, as a
// JSON array of {"name", "sql"} objects, for the T-SQL syntax check. The
// install script goes through the program's own splitter and is filled with
// sample values (a quote and a bracket in the database name, a user list), so
// the check sees the text exactly as the server would.
#include <cstdio>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "admin/sql_scripts.hpp"
#include "embedded.hpp"

int main() {
  using namespace lumra;
  InstallPlaceholders values;
  values.token = "token'x";
  values.login = "lumra_0123abcd";
  values.password = "E0123'abc";
  values.username = "O'Brien";
  values.version = "1.1.32";
  values.runtime_auth = "sql";
  values.database_name = "Firma]'s";
  values.users_insert = users_merge_statement({{"O'Brien", true}, {"novak", false}});

  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  const auto install = fill_install_placeholders(split_install_script(embedded::install_sql()), values);
  for (std::size_t i = 0; i < install.size(); ++i) {
    out.push_back({{"name", "install batch " + std::to_string(i + 1)}, {"sql", install[i]}});
  }
  for (const Migrace& m : parse_migrations(embedded::migrations_sql())) {
    for (std::size_t i = 0; i < m.batches.size(); ++i) {
      out.push_back({{"name", "migration " + std::to_string(m.version) + " batch " + std::to_string(i + 1)},
                     {"sql", m.batches[i]}});
    }
  }
  std::cout << out.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict) << '\n';
  return std::cout ? 0 : 1;
}
