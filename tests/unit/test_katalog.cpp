// Marking the catalogue with the global deny patterns.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "admin/katalog.hpp"

namespace lumra {
namespace {

std::string dump(const std::vector<KatalogEntry>& entries) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& e : entries) out.push_back(e.to_json());
  return out.dump();
}

TEST(Katalog, MarksPrefixAndExactPatterns) {
  const std::vector<std::string> names = {"TabMzdy", "tabmzPrehled", "TABMZ", "TabMaz", "TabCisZam", "TabCisZamX",
                                          "TabKmenZbozi"};
  EXPECT_EQ(dump(mark_denied_tables(names, {" TabMz* ", "tabciszam"})),
            R"([{"name":"TabMzdy","zakazano":true},{"name":"tabmzPrehled","zakazano":true},)"
            R"({"name":"TABMZ","zakazano":true},{"name":"TabMaz","zakazano":false},)"
            R"({"name":"TabCisZam","zakazano":true},{"name":"TabCisZamX","zakazano":false},)"
            R"({"name":"TabKmenZbozi","zakazano":false}])");
}

TEST(Katalog, NoPatternsNoNames) {
  EXPECT_EQ(dump(mark_denied_tables({"TabA", "TabB"}, {})),
            R"([{"name":"TabA","zakazano":false},{"name":"TabB","zakazano":false}])");
  EXPECT_EQ(dump(mark_denied_tables({}, {"*"})), "[]");
  EXPECT_EQ(dump(mark_denied_tables({"Cokoli"}, {"*"})), R"([{"name":"Cokoli","zakazano":true}])");
}

}  // namespace
}  // namespace lumra
