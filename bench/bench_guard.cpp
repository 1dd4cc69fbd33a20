// Read-road cost: check_read_query + extract_tables on a typical report query
// and on generated 100 KB and 1 MB queries, plus adversarial texts that would
// expose super-linear scanning, and reads full of distinct names in several
// scripts. Prints the goal figures at the end: under 20 µs for the 2 KB query,
// at least 100 MB/s at 1 MB, and 1 MB taking at most 12 times the 100 KB time,
// for the generated query and for the distinct names of every script.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "core/sql_guard.hpp"
#include "core/sql_tables.hpp"

namespace {

const std::string kReport =
    "-- Odběratelé s obratem za posledních 12 měsíců\n"
    "WITH obrat AS (\n"
    "  SELECT d.CisloOrg, SUM(d.SumaKcBezDPH) AS Obrat, COUNT(*) AS Dokladu, MAX(d.DatPorizeni) AS Posledni\n"
    "  FROM dbo.TabDokladyZbozi d WITH (NOLOCK)\n"
    "  WHERE d.DruhPohybuZbo IN (13, 14) AND d.DatPorizeni >= DATEADD(month, -12, GETDATE())\n"
    "  GROUP BY d.CisloOrg\n"
    "), zamestnanci AS (\n"
    "  SELECT z.ID, z.Prijmeni + N' ' + z.Jmeno AS Jmeno FROM dbo.TabCisZam z WHERE z.Aktivni = 1\n"
    ")\n"
    "SELECT TOP (100)\n"
    "  o.CisloOrg, o.Nazev, o.DruhyNazev, o.Ulice, o.Misto, o.PSC, o.ICO, o.DIC,\n"
    "  ob.Obrat, ob.Dokladu, ob.Posledni, zm.Jmeno AS Obchodnik,\n"
    "  CASE WHEN ob.Obrat > 1000000 THEN N'A' WHEN ob.Obrat > 100000 THEN N'B' ELSE N'C' END AS Kategorie,\n"
    "  (SELECT COUNT(*) FROM dbo.TabKmenZbozi k WHERE k.IDDodavatel = o.ID) AS Polozek,\n"
    "  ROW_NUMBER() OVER (PARTITION BY o.Misto ORDER BY ob.Obrat DESC) AS PoradiVMiste,\n"
    "  SUM(ob.Obrat) OVER (ORDER BY ob.Obrat DESC ROWS BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW) AS Kumulace,\n"
    "  FORMAT(ob.Posledni, 'dd.MM.yyyy') AS PosledniText, CONVERT(varchar(10), ob.Posledni, 104) AS Datum,\n"
    "  IIF(o.Stav = 0, N'aktivní', N'neaktivní') AS StavText, ISNULL(o.Poznamka, N'') AS Poznamka\n"
    "FROM dbo.TabCisOrg o\n"
    "JOIN obrat ob ON ob.CisloOrg = o.CisloOrg\n"
    "LEFT JOIN zamestnanci zm ON zm.ID = o.IDZam\n"
    "OUTER APPLY (SELECT TOP 1 s.Mnozstvi, s.IDSklad FROM dbo.TabStavSkladu s WHERE s.IDOrg = o.ID\n"
    "             ORDER BY s.Mnozstvi DESC) st\n"
    "CROSS APPLY (SELECT TOP 1 m.Nazev FROM dbo.TabMJ m WHERE m.ID = st.IDSklad) mj\n"
    "WHERE o.Nazev NOT LIKE N'%zrušeno%' /* bez zrušených organizací */\n"
    "  AND o.CisloOrg NOT IN (SELECT x.CisloOrg FROM dbo.TabFiltr x WHERE x.Typ = 'blokace')\n"
    "  AND EXISTS (SELECT 1 FROM dbo.TabDruhDokZbo dd WHERE dd.DruhPohybuZbo = 13 AND dd.Aktivni = 1)\n"
    "ORDER BY ob.Obrat DESC, o.Nazev\n"
    "OFFSET 0 ROWS FETCH NEXT 100 ROWS ONLY\n"
    "OPTION (RECOMPILE, USE HINT ('DISABLE_OPTIMIZER_ROWGOAL'));";

// A long report: the body of the typical query's main SELECT, repeated under
// UNION ALL with varying names and literals, behind one WITH clause.
std::string generated(std::size_t target) {
  std::string out =
      "WITH obrat AS (SELECT d.CisloOrg, SUM(d.SumaKcBezDPH) AS Obrat FROM dbo.TabDokladyZbozi d "
      "GROUP BY d.CisloOrg)\n";
  for (int i = 0; out.size() < target; ++i) {
    std::string n = std::to_string(i);
    if (i > 0) out += "UNION ALL\n";
    out += "SELECT o.CisloOrg, o.Nazev AS Nazev" + n + ", ob.Obrat * 1.21 AS SDPH, N'blok " + n +
           "' AS Blok,\n  CASE WHEN ob.Obrat > " + n +
           "000 THEN 'A' ELSE 'B' END AS K, (SELECT COUNT(*) FROM dbo.TabKmenZbozi k WHERE k.IDOrg = o.ID) AS P\n"
           "FROM dbo.TabCisOrg o JOIN obrat ob ON ob.CisloOrg = o.CisloOrg -- řádek " + n +
           "\n  LEFT JOIN dbo.TabCisZam z" + n + " ON z" + n + ".ID = o.IDZam\n"
           "WHERE o.Misto LIKE N'Praha%' AND o.ID > " + n + " /* filtr */ AND o.Stav IN (0, 1, 2)\n";
  }
  return out;
}

// Distinct names written in one script, each a delimited name: the letters
// count up from `base` in the script's own alphabet.
struct Script {
  const char* id;
  std::string_view base;
  std::string_view letters;  // UTF-8, each letter one code point
};
constexpr Script kScripts[] = {
    {"ascii", "Tab", "abcdefghijklmnopqrstuvwxyz"},
    {"czech", "Tržby", "áčďéěíňóřšťúůýž"},
    {"cyrillic", "Отчёт", "абвгдежзийклмнопрстуфхцчшщъыьэюя"},
    {"cjk", "数据", "的一是不了人我在有他这为之大来以个中上们"},
    {"symbols", "📊", "€²→↑∑😀😁😂🤣😃😄😅😆😉😊😋"},
};

std::string script_name(const Script& s, std::size_t i, char role) {
  std::vector<std::string_view> letters;
  for (std::size_t k = 0; k < s.letters.size();) {
    auto b = static_cast<unsigned char>(s.letters[k]);
    std::size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    letters.push_back(s.letters.substr(k, n));
    k += n;
  }
  std::string out = "[" + std::string(s.base) + role;
  do {
    out += letters[i % letters.size()];
    i /= letters.size();
  } while (i != 0);
  return out + "]";
}

// A long read in which every name is new: distinct CTEs, tables, aliases,
// columns, column aliases and unknown functions, all in one script. Names
// outside what the guard can place are refused, each once.
std::string distinct_names(const Script& s, std::size_t target) {
  std::string out = "WITH ";
  std::size_t ctes = 0;
  for (; out.size() < target / 4; ++ctes) {
    if (ctes > 0) out += ", ";
    out += script_name(s, ctes, 'w') + " AS (SELECT 1 AS " + script_name(s, ctes, 'v') + ")";
  }
  out += "\n";
  for (std::size_t i = 0; out.size() < target; ++i) {
    std::string alias = script_name(s, i, 'x');
    if (i > 0) out += "UNION ALL\n";
    out += "SELECT " + alias + "." + script_name(s, i, 'c') + " AS " + script_name(s, i, 'a') + ", " +
           script_name(s, i, 'f') + "(1) AS " + script_name(s, i, 'b') + " FROM " + script_name(s, i, 't') +
           " AS " + alias + " JOIN " + script_name(s, i % ctes, 'w') + " ON 1 = 1\n";
  }
  return out;
}

std::string repeat(std::string_view unit, std::size_t target) {
  std::string out;
  while (out.size() < target) out += unit;
  return out;
}

void read_road(benchmark::State& state, const std::string& sql) {
  for (auto _ : state) {
    auto problems = lumra::check_read_query(sql);
    auto tables = lumra::extract_tables(sql);
    benchmark::DoNotOptimize(problems);
    benchmark::DoNotOptimize(tables);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(sql.size()));
  state.counters["bytes"] = static_cast<double>(sql.size());
}

const std::string& text_of(const std::string& name) {
  static const std::map<std::string, std::string> texts = [] {
    std::map<std::string, std::string> t;
    t["report_2KB"] = kReport;
    t["generated_100KB"] = generated(100 * 1024);
    t["generated_1MB"] = generated(1024 * 1024);
    t["nested_comments_1MB"] = "SELECT 1 " + repeat("/*", 512 * 1024) + repeat("*/", 512 * 1024);
    t["open_parens_1MB"] = "SELECT " + repeat("((", 1024 * 1024);
    t["from_list_1MB"] = "SELECT * FROM " + repeat("TabA a, ", 1024 * 1024);
    t["from_from_1MB"] = "SELECT " + repeat("FROM ", 1024 * 1024);
    t["hex_word_1MB"] = "SELECT 0x" + repeat("ABCDEF0123456789", 1024 * 1024);
    t["digits_word_1MB"] = "SELECT 1" + repeat("e", 1024 * 1024);
    t["into_blanks_1MB"] = "SELECT a " + repeat("INTO        ", 1024 * 1024);
    t["use_blanks_1MB"] = "SELECT a " + repeat("(USE        ", 1024 * 1024);
    t["quotes_1MB"] = "SELECT " + repeat("'''' ", 1024 * 1024);
    t["names_1MB"] = "SELECT * FROM " + repeat("[a]].b]]]].", 1024 * 1024) + "x";
    t["unclosed_literal_1MB"] = "SELECT * FROM TabA WHERE a = '" + repeat("x", 1024 * 1024);
    t["go_lines_1MB"] = repeat("  GO  \t  \n", 1024 * 1024);
    t["cte_list_1MB"] = "WITH " + repeat("c AS (SELECT 1 a), ", 1024 * 1024) + "d AS (SELECT 1 a) SELECT * FROM c";
    t["go_words_one_line_1MB"] = "SELECT 1 AS a " + repeat("GO ", 1024 * 1024) + "\nGO\n";
    t["function_calls_1MB"] = "SELECT " + repeat("ISNULL((SELECT 1), 0) + ", 1024 * 1024) + "1";
    for (const Script& script : kScripts) {
      t[std::string("names_") + script.id + "_100KB"] = distinct_names(script, 100 * 1024);
      t[std::string("names_") + script.id + "_1MB"] = distinct_names(script, 1024 * 1024);
    }
    return t;
  }();
  return texts.at(name);
}

std::map<std::string, double> g_ns_per_iteration;

class Recorder : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.error_occurred) continue;
      double scale = r.time_unit == benchmark::kMicrosecond   ? 1e3
                     : r.time_unit == benchmark::kMillisecond ? 1e6
                     : r.time_unit == benchmark::kSecond      ? 1e9
                                                              : 1.0;
      if (r.run_type == Run::RT_Iteration) {
        g_ns_per_iteration[r.run_name.function_name] = r.GetAdjustedRealTime() * scale;
      } else if (r.aggregate_name == "min" || r.aggregate_name == "mean") {
        std::string key = r.run_name.function_name;
        g_ns_per_iteration[r.aggregate_name == "min" ? key : key + "#mean"] = r.GetAdjustedRealTime() * scale;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  const char* names[] = {"report_2KB",        "generated_100KB",  "generated_1MB",   "nested_comments_1MB",
                         "open_parens_1MB",   "from_list_1MB",    "from_from_1MB",   "hex_word_1MB",
                         "digits_word_1MB",   "into_blanks_1MB",  "use_blanks_1MB",  "quotes_1MB",
                         "names_1MB",         "unclosed_literal_1MB", "go_lines_1MB", "cte_list_1MB",
                         "go_words_one_line_1MB", "function_calls_1MB"};
  std::vector<std::string> all(std::begin(names), std::end(names));
  for (const Script& script : kScripts) {
    all.push_back(std::string("names_") + script.id + "_100KB");
    all.push_back(std::string("names_") + script.id + "_1MB");
  }
  for (const std::string& n : all) {
    auto* b = benchmark::RegisterBenchmark(("read_road/" + n).c_str(),
                                           [n](benchmark::State& s) { read_road(s, text_of(n)); });
    b->Unit(benchmark::kMicrosecond);
    if (n == "report_2KB" || n.starts_with("generated_") || n.starts_with("names_")) {
      // Shared machines are noisy: the goals are judged on the fastest of
      // several repetitions, and the mean is shown beside it.
      b->Repetitions(7)->ReportAggregatesOnly(true)->ComputeStatistics("min", [](const std::vector<double>& v) {
        return *std::min_element(v.begin(), v.end());
      });
    }
  }
  benchmark::Initialize(&argc, argv);
  Recorder recorder;
  benchmark::RunSpecifiedBenchmarks(&recorder);
  benchmark::Shutdown();

  auto ns = [](const char* n) {
    auto it = g_ns_per_iteration.find(std::string("read_road/") + n);
    return it == g_ns_per_iteration.end() ? -1.0 : it->second;
  };
  double small = ns("report_2KB");
  double mid = ns("generated_100KB");
  double big = ns("generated_1MB");
  std::printf("\nGoals (check_read_query + extract_tables; fastest of 7 repetitions, mean in brackets):\n");
  if (small >= 0) {
    std::printf("  2 KB report query (%zu bytes): %.2f us [%.2f us]  (goal < 20 us)  %s\n", kReport.size(),
                small / 1e3, ns("report_2KB#mean") / 1e3, small / 1e3 < 20 ? "met" : "MISSED");
  }
  if (big >= 0) {
    double bytes = static_cast<double>(text_of("generated_1MB").size());
    double mbps = bytes / (big / 1e9) / 1e6;
    std::printf("  1 MB generated query: %.2f ms = %.0f MB/s [%.0f MB/s]  (goal >= 100 MB/s)  %s\n", big / 1e6,
                mbps, bytes / (ns("generated_1MB#mean") / 1e9) / 1e6, mbps >= 100 ? "met" : "MISSED");
  }
  if (mid > 0 && big >= 0) {
    double ratio = big / mid;
    std::printf("  1 MB / 100 KB time: %.2f x  (goal <= 12 x)  %s\n", ratio, ratio <= 12 ? "met" : "MISSED");
  }
  // Judging names stays linear whatever script they are written in.
  for (const Script& script : kScripts) {
    std::string base = std::string("names_") + script.id;
    double m = ns((base + "_100KB").c_str());
    double b = ns((base + "_1MB").c_str());
    if (m > 0 && b >= 0) {
      double ratio = b / m;
      std::printf("  distinct %-8s names, 1 MB / 100 KB time: %6.2f x (%.2f ms / %.2f ms)  (goal <= 12 x)  %s\n",
                  script.id, ratio, b / 1e6, m / 1e6, ratio <= 12 ? "met" : "MISSED");
    }
  }
  for (const auto& [name, t] : g_ns_per_iteration) {
    if (name.ends_with("_1MB") && name != "read_road/generated_1MB" && !name.starts_with("read_road/names_")) {
      std::printf("  adversarial %-34s %.2f ms\n", name.c_str(), t / 1e6);
    }
  }
  return 0;
}
