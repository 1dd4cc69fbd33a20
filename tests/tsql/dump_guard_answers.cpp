// Writes what the read guard and the table extraction answer for a set of
// queries, as a JSON array of {"source", "sql", "passes", "tables"}, for the
// second opinion of check_guard_answers.js (an independent T-SQL parser).
//
//   tsql_dump_guard_answers CASES.json [CORPUS_DIR COUNT]...
//
// CASES.json holds {"refused": [{"sql": …}, …], "passing": [{"sql": …}, …]};
// every query of both arrays is judged. Each CORPUS_DIR adds its first COUNT
// files by name (a fixed sample, so a run is repeatable). A file that is not
// UTF-8 is left out: the page hands over JavaScript strings, never such text.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/sql_guard.hpp"
#include "core/sql_tables.hpp"
#include "base/text.hpp"

namespace {

using lumra::TableRef;

struct Query {
  std::string source;
  std::string sql;
};

std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The extraction's answer as a list, whether it answers the list itself or a
// list-or-refusal; a refusal counts as the guard refusing the query.
template <class Answer>
std::optional<std::vector<TableRef>> tables_of(Answer&& answer) {
  if constexpr (requires { answer.has_value(); answer.value(); }) {
    if (!answer.has_value()) return std::nullopt;
    return std::vector<TableRef>(answer.value().begin(), answer.value().end());
  } else {
    return std::vector<TableRef>(answer.begin(), answer.end());
  }
}

bool add_cases(const std::filesystem::path& path, std::vector<Query>& out) {
  const auto text = read_file(path);
  if (!text) {
    std::cerr << "cannot read " << path << '\n';
    return false;
  }
  const auto cases = nlohmann::json::parse(*text, nullptr, false);
  if (cases.is_discarded() || !cases.is_object()) {
    std::cerr << path << ": not a JSON object\n";
    return false;
  }
  for (const char* list : {"refused", "passing"}) {
    if (!cases.contains(list)) continue;
    std::size_t i = 0;
    for (const auto& c : cases.at(list)) {
      ++i;
      if (!c.is_object() || !c.contains("sql") || !c.at("sql").is_string()) {
        std::cerr << path << ": " << list << " #" << i << " has no sql text\n";
        return false;
      }
      out.push_back({std::string(list) + " #" + std::to_string(i), c.at("sql").get<std::string>()});
    }
  }
  return true;
}

bool add_corpus_sample(const std::filesystem::path& dir, std::size_t count, std::vector<Query>& out) {
  std::error_code ec;
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  if (ec) {
    std::cerr << "cannot list " << dir << ": " << ec.message() << '\n';
    return false;
  }
  std::sort(files.begin(), files.end());
  files.resize(std::min(files.size(), count));
  for (const auto& f : files) {
    auto text = read_file(f);
    if (!text) {
      std::cerr << "cannot read " << f << '\n';
      return false;
    }
    if (!lumra::is_valid_utf8(*text)) continue;
    out.push_back({dir.filename().string() + "/" + f.filename().string(), std::move(*text)});
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc % 2 != 0) {
    std::cerr << "usage: " << argv[0] << " CASES.json [CORPUS_DIR COUNT]...\n";
    return 2;
  }
  std::vector<Query> queries;
  if (!add_cases(argv[1], queries)) return 1;
  for (int i = 2; i + 1 < argc; i += 2) {
    if (!add_corpus_sample(argv[i], std::stoul(argv[i + 1]), queries)) return 1;
  }

  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const Query& q : queries) {
    bool passes = lumra::check_read_query(q.sql).empty();
    nlohmann::ordered_json tables = nlohmann::ordered_json::array();
    if (passes) {
      if (auto refs = tables_of(lumra::extract_tables(q.sql))) {
        for (const TableRef& r : *refs) tables.push_back(r.name);
      } else {
        passes = false;
      }
    }
    out.push_back({{"source", q.source}, {"sql", q.sql}, {"passes", passes}, {"tables", tables}});
  }
  std::cout << out.dump(1, ' ', false, nlohmann::json::error_handler_t::strict) << '\n';
  return std::cout ? 0 : 1;
}
