// The database road at its limits, through the real FreeTDS driver and the
// scripted TDS server: connection strings too long for the driver call, answers
// too large to hold, a cancel the server never acknowledges, and long values
// read in parts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <future>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "core/database.hpp"
#include "core/db_prava.hpp"
#include "core/odbc.hpp"
#include "support/command_fixture.hpp"
#include "support/odbc_env.hpp"
#include "support/tds_server.hpp"

LUMRA_ODBC_TEST_ENVIRONMENT();

namespace lumra {
namespace {

using nlohmann::json;
using test::ScriptedServer;
namespace tds = test::tds;
using ::testing::HasSubstr;
using ::testing::StartsWith;

json rule(const std::string& sql, json replies) { return {{"sql", sql}, {"replies", replies}}; }

Config session(const std::string& server, const std::string& user = "u1", const std::string& password = "heslo") {
  return test::explicit_session(server, "DB1", "tok", user, password);
}

// The length of the session's connection string in UTF-16 units with `user`.
std::size_t connection_units(const std::string& server, const std::string& user) {
  auto cs = session_connection_string(session(server, user));
  EXPECT_TRUE(cs) << cs.error();
  return cs ? cs->size() : 0;  // ASCII here: bytes are units
}

// Runs the query on another thread and waits at most `bound` for it; the
// server is stopped when it does not end by then, so the test ends either way.
struct Bounded {
  bool ended = false;
  std::chrono::steady_clock::duration waited{};
  RunSqlResult result;
};
Bounded run_bounded(std::unique_ptr<ScriptedServer>& server, const std::string& sql, std::chrono::seconds bound) {
  auto cs = session_connection_string(session(server->address()));
  EXPECT_TRUE(cs) << cs.error();
  const auto start = std::chrono::steady_clock::now();
  auto pending = std::async(std::launch::async, [cs = *cs, sql] { return run_query_at(cs, sql); });
  Bounded out;
  out.ended = pending.wait_for(bound) == std::future_status::ready;
  out.waited = std::chrono::steady_clock::now() - start;
  if (!out.ended) server.reset();  // closes every connection: the runner comes back
  out.result = pending.get();
  return out;
}

// ---- connection strings the driver call cannot carry whole ----

// A user name padded with blanks: past 65,535 units the string's 16-bit
// length wraps and the driver would see only the head of the string (the
// user without the password); between 32,768 and 65,535 units it is
// negative; and the login packet holds 128 characters of a name, a password
// or a database, where FreeTDS cuts the rest. Each is refused before any
// connection, naming the key and never the value.
TEST(RunnerLimitsTds, OverlongConnectionValuesNeverConnect) {
  ScriptedServer server({{"default", {tds::rows({"x"}, {{"1"}})}}});
  const std::size_t base = connection_units(server.address(), "sa  ");  // braced: trailing blanks
  auto padded_user = [&](std::size_t total) { return "sa" + std::string(total - base + 2, ' '); };
  struct Case {
    std::string user, password, database, key;
  };
  std::vector<Case> cases = {
      {"sa" + std::string(127, ' '), "heslo", "DB1", "Uid"},
      {std::string(129, 'u'), "heslo", "DB1", "Uid"},
      {"u1", std::string(129, 'p'), "DB1", "Pwd"},
      {"u1", "heslo", std::string(129, 'd'), "Database"},
      {"u1", "heslo", std::string(65'536 + 10, 'd'), "Database"},
  };
  for (std::size_t total : std::vector<std::size_t>{32768, 40000, 65535, 65536, 65536 + 60, 65483 + base, 131172})
    cases.push_back({padded_user(total), "tajne-heslo", "DB1", "Uid"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key + " " + std::to_string(c.user.size()) + "/" + std::to_string(c.password.size()) + "/" +
                 std::to_string(c.database.size()));
    Config config = test::explicit_session(server.address(), c.database, "tok", c.user, c.password);
    auto r = run_query(config, "SELECT 1");
    ASSERT_TRUE(r.error);
    EXPECT_EQ(*r.error, "Připojení: hodnota " + c.key + " je delší než 128 znaků, ovladač by ji nedostal celou");
    EXPECT_EQ(r.error_stage, ErrorStage::NotSent);
    EXPECT_FALSE(r.refusal);
    EXPECT_TRUE(r.result.empty());
  }
  // At the login packet's limit the values arrive whole.
  const std::string user(128, 'u'), password(128, 'p'), database(128, 'd');
  auto r = run_query(test::explicit_session(server.address(), database, "tok", user, password), "SELECT 1");
  ASSERT_FALSE(r.error) << *r.error;
  auto logins = server.logins();
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(logins[0]["user"], user);
  EXPECT_EQ(logins[0]["password"], password);
  EXPECT_EQ(logins[0]["database"], database);
}

// The driver call itself: a string of 32,767 units reaches the driver whole
// (the password behind a long piece arrives), a longer one is refused
// before any connection, with a text that shows no value.
TEST(RunnerLimitsTds, ConnectCarriesTheWholeStringOrNothing) {
  ScriptedServer server({{"default", {tds::rows({"x"}, {{"1"}})}}});
  const std::string head = "Driver={" + std::string(test::kSqlServerDriverName) + "};Server=" + server.address() +
                           ";Database=DB1;Uid=u1;APP=";
  const std::string tail = ";Pwd=tajne-heslo;TrustServerCertificate=yes;AutoTranslate=no;";
  auto with_total = [&](std::size_t total) { return head + std::string(total - head.size() - tail.size(), 'a') + tail; };

  auto whole = odbc::Connection::open(with_total(odbc::kMaxConnectionStringUnits));
  ASSERT_TRUE(whole) << whole.error().substr(0, 300);
  auto logins = server.logins();
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(logins[0]["user"], "u1");
  EXPECT_EQ(logins[0]["password"], "tajne-heslo");

  for (std::size_t total : std::vector<std::size_t>{32768, 50000, 65535, 65536, 65536 + 70, 70000}) {
    SCOPED_TRACE(total);
    auto refused = odbc::Connection::open(with_total(total));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), odbc::kConnectionStringTooLong);
    EXPECT_EQ(refused.error().find("aaaa"), std::string::npos);
    auto rows = query_rows(with_total(total), "SELECT 1");
    ASSERT_FALSE(rows);
    EXPECT_THAT(rows.error(), StartsWith("Připojení: připojovací řetězec je delší než 32767 znaků, ovladač by ho "
                                         "nedostal celý ["));
    EXPECT_EQ(rows.error().find("tajne"), std::string::npos);
  }
  EXPECT_EQ(server.logins().size(), 1u);
}

// ---- answers bounded in bytes ----

constexpr std::string_view kSizeNote = "... (limit 16 MiB textu)\n";

// A row of `n` and a long value, the value `units` copies of `text`.
json long_values(int rows, const std::string& text, int times) {
  json reply = tds::rows({"n", "v"}, {{{{"row_number", true}}, {{"text", text}, {"times", times}}}});
  reply["repeat"] = rows;
  return reply;
}

// The same with a binary value of `type`, `times` copies of `byte`.
json long_bytes(int rows, const std::string& type, unsigned char byte, int times) {
  json reply = long_values(rows, "", 0);
  reply["columns"][1] = {{"name", "v"}, {"type", type}};
  reply["rows"][0][1] = {{"bytes", {byte}}, {"times", times}};
  return reply;
}

std::string row_line(int n, const std::string& text, int times) {
  std::string line = std::to_string(n) + "\t";
  line.reserve(line.size() + text.size() * times + 1);
  for (int i = 0; i < times; ++i) line += text;
  return line + "\n";
}

// 500 rows of 1 MiB values: the answer ends with the last whole row that
// fits in 16 MiB and the note; the rest is cancelled, not sent. Values of
// several bytes a character are bounded by their bytes, not their characters;
// binary ones by their text, two characters a byte.
TEST(RunnerLimitsTds, LargeValuesAreCutAtTheByteBound) {
  struct Case {
    std::string name, text;
    int times;
  };
  const std::vector<Case> cases = {{"ascii", "x", 1 << 20},
                                   {"czech", "ž", 1 << 19},
                                   {"odd", "abcdefghijk", 99'999},
                                   {"varbinary", "ab", 1 << 19},
                                   {"geography", "0f", 300'001}};
  json rules = json::array();
  for (const auto& c : cases) {
    const bool bytes = c.name == "varbinary" || c.name == "geography";
    const std::string type = c.name == "varbinary" ? "varbinary(max)" : "geography";
    rules.push_back(rule("SELECT n, v FROM " + c.name,
                         {bytes ? long_bytes(500, type, static_cast<unsigned char>(std::stoi(c.text, nullptr, 16)), c.times)
                                : long_values(500, c.text, c.times)}));
  }
  ScriptedServer server({{"rules", rules}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.clear_records();
    auto r = run_query(session(server.address()), "SELECT n, v FROM " + c.name);
    ASSERT_FALSE(r.error) << *r.error;
    ASSERT_TRUE(r.result.ends_with(kSizeNote)) << r.result.substr(r.result.size() - std::min<std::size_t>(80, r.result.size()));
    const std::string rows = r.result.substr(0, r.result.size() - kSizeNote.size());
    EXPECT_LE(rows.size(), kAnswerByteLimit);
    // Whole rows only, and as many as fit.
    std::string expected = "n\tv\n";
    int n = 0;
    for (;;) {
      std::string next = row_line(n + 1, c.text, c.times);
      if (expected.size() + next.size() > kAnswerByteLimit) break;
      expected += next;
      ++n;
    }
    EXPECT_GT(n, 0);
    EXPECT_EQ(rows.size(), expected.size());
    EXPECT_TRUE(rows == expected) << "rows differ";
    auto attentions = server.records("attention");
    ASSERT_EQ(attentions.size(), 1u);
    EXPECT_LT(attentions[0].value("rows_sent", 500), 500);
  }
}

// A first value larger than the whole bound: the header and the note, the
// value never read whole. A result that fits exactly has no note, and the
// row cut still comes first for short rows.
TEST(RunnerLimitsTds, ByteBoundEdges) {
  const int fits = static_cast<int>((kAnswerByteLimit - 4) / (1 << 20)) - 1;  // rows of 1 MiB that fit
  ScriptedServer server({{"rules",
                          {rule("SELECT n, v FROM obri", {long_values(3, "y", 20 << 20)}),
                           rule("SELECT n, v FROM akorat", {long_values(fits, "x", 1 << 20)}),
                           rule("SELECT n, v FROM radky", {long_values(600, "z", 10)})}}});
  auto giant = run_query(session(server.address()), "SELECT n, v FROM obri");
  ASSERT_FALSE(giant.error) << *giant.error;
  EXPECT_EQ(giant.result, "n\tv\n" + std::string(kSizeNote));
  EXPECT_EQ(server.records("attention").size(), 1u);

  server.clear_records();
  auto exact = run_query(session(server.address()), "SELECT n, v FROM akorat");
  ASSERT_FALSE(exact.error) << *exact.error;
  EXPECT_FALSE(exact.result.ends_with(kSizeNote));
  EXPECT_EQ(std::count(exact.result.begin(), exact.result.end(), '\n'), fits + 1);
  EXPECT_TRUE(server.records("attention").empty());

  auto rows = run_query(session(server.address()), "SELECT n, v FROM radky");
  ASSERT_FALSE(rows.error) << *rows.error;
  EXPECT_TRUE(rows.result.ends_with("... (limit 500 řádků)\n"));
}

// ---- a cancel the server never acknowledges ----

// The server takes the attention and says nothing more: the cut answer
// stands after a bounded wait, and the connection is dropped.
TEST(RunnerLimitsTds, UnacknowledgedCancelDropsTheConnection) {
  json many = tds::rows({"n", "v"}, {{{{"row_number", true}}, "hodnota"}});
  many["repeat"] = 100'000;
  auto server = std::make_unique<ScriptedServer>(
      json{{"ignore_attention", true},
           {"rules", {rule("SELECT n, v FROM velka", {many}),
                      rule("SELECT n, v FROM siroka", {long_values(40, "x", 1 << 20)})}}});
  std::string expected = "n\tv\n";
  for (int i = 1; i <= 500; ++i) expected += std::to_string(i) + "\thodnota\n";
  expected += "... (limit 500 řádků)\n";
  for (const std::string sql : {"SELECT n, v FROM velka", "SELECT n, v FROM siroka"}) {
    SCOPED_TRACE(sql);
    ASSERT_TRUE(server);
    server->clear_records();
    auto out = run_bounded(server, sql, std::chrono::seconds(60));
    ASSERT_TRUE(out.ended) << "no answer after 60 s";
    ASSERT_FALSE(out.result.error) << *out.result.error;
    if (sql.ends_with("velka")) {
      EXPECT_TRUE(out.result.result == expected) << out.result.result.substr(0, 100);
    } else {
      EXPECT_TRUE(out.result.result.ends_with(kSizeNote));
    }
    EXPECT_GE(out.waited, odbc::kCancelTimeout - std::chrono::milliseconds(100));
    auto attentions = server->records("attention");
    ASSERT_EQ(attentions.size(), 1u);
    EXPECT_EQ(attentions[0]["ignored"], true);
    // The server saw its connection end.
    bool closed = false;
    for (int i = 0; i < 100 && !closed; ++i) {
      for (const auto& record : server->records("closed")) closed = closed || record["conn"] == attentions[0]["conn"];
      if (!closed) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(closed);
  }
}

// ---- long values read in parts ----

// A byte the code page has no character for arrives as FreeTDS's "?", at
// whatever place it stands: right after 255 or 511 characters as anywhere
// else, in a bounded VARCHAR and in VARCHAR(MAX), in a single-byte and in a
// UTF-8 collation.
TEST(RunnerLimitsTds, UnconvertibleByteKeepsItsPlaceAtEveryLength) {
  const std::vector<int> lengths = {0, 1, 127, 128, 254, 255, 256, 257, 510, 511, 512, 513, 1022, 1023, 1024,
                                    2047, 2048, 4095, 4096, 7990};
  struct Code {
    std::string name;
    json collation;
    std::vector<int> bad;  // bytes that make one "?"
  };
  const std::vector<Code> codes = {{"latin", {9, 4, 208, 0, 52}, {0x81}}, {"utf8", {9, 4, 208, 4, 0}, {0x80}}};
  json rules = json::array();
  for (const auto& code : codes)
    for (const std::string type : {"varchar", "varchar(max)"})
      for (int k : lengths) {
        std::vector<int> bytes(k, 'a');
        bytes.insert(bytes.end(), code.bad.begin(), code.bad.end());
        for (int i = 0; i < 5; ++i) bytes.push_back('b');
        json reply = {{"columns", {{{"name", "v"}, {"type", type}, {"collation", code.collation}}}},
                      {"rows", json::array({json::array({{{"bytes", bytes}}})})}};
        rules.push_back(rule("SELECT v FROM " + code.name + type + std::to_string(k), {reply}));
      }
  ScriptedServer server({{"rules", rules}});
  for (const auto& code : codes)
    for (const std::string type : {"varchar", "varchar(max)"})
      for (int k : lengths) {
        SCOPED_TRACE(code.name + " " + type + " " + std::to_string(k));
        auto r = run_query(session(server.address()), "SELECT v FROM " + code.name + type + std::to_string(k));
        ASSERT_FALSE(r.error) << *r.error;
        const std::string expected = "v\n" + std::string(k, 'a') + "?" + std::string(5, 'b') + "\n";
        EXPECT_EQ(r.result.size(), expected.size());
        EXPECT_TRUE(r.result == expected);
      }
}

// The same at the lengths where the reading buffer grows, for text that
// converts cleanly: every value comes whole.
TEST(RunnerLimitsTds, LongValuesAreWholeAtEveryLength) {
  const std::vector<int> lengths = {255, 256, 257, 511, 512, 4000, 4001, 8191, 8192, 65535, 65536, 100'003};
  json rules = json::array();
  for (int k : lengths) {
    rules.push_back(rule("SELECT v FROM n" + std::to_string(k),
                         {tds::rows({"v"}, {{json{{"text", "Ř"}, {"times", k}}}})}));
    json plain = {{"columns", {{{"name", "v"}, {"type", "varchar(max)"}}}},
                  {"rows", json::array({json::array({json{{"text", "é"}, {"times", k}}})})}};
    rules.push_back(rule("SELECT v FROM v" + std::to_string(k), {plain}));
  }
  ScriptedServer server({{"rules", rules}});
  for (int k : lengths) {
    SCOPED_TRACE(k);
    std::string r_expected = "v\n", e_expected = "v\n";
    for (int i = 0; i < k; ++i) r_expected += "Ř", e_expected += "é";
    auto n = run_query(session(server.address()), "SELECT v FROM n" + std::to_string(k));
    ASSERT_FALSE(n.error) << *n.error;
    EXPECT_TRUE(n.result == r_expected + "\n");
    auto v = run_query(session(server.address()), "SELECT v FROM v" + std::to_string(k));
    ASSERT_FALSE(v.error) << *v.error;
    EXPECT_TRUE(v.result == e_expected + "\n");
  }
}

}  // namespace
}  // namespace lumra
