// A scripted SQL Server stand-in for tests that go through the real FreeTDS
// ODBC driver (tests/tools/tds_responder.py, run with python3).
//
//   lumra::test::ScriptedServer server({
//       {"rules", {
//           {{"sql", "SELECT 1 AS a"}, {"replies", {{{"columns", {"a"}}, {"rows", {{"1"}}}}}}},
//           {{"sql", "SELECT * FROM Tabx"}, {"database", "DB1"},
//            {"replies", {{{"error", {{"number", 229}, {"state", 5}, {"class", 14},
//                                     {"message", "The SELECT permission was denied ..."}}}}}}},
//       }},
//       {"refuse_logins", {"lumra_0badc0de"}},
//   });
//   auto cs = "Driver={ODBC Driver 18 for SQL Server};Server=" + server.address() + ";...";
//   ... EXPECT_EQ(server.batches(), std::vector<std::string>{"SELECT 1 AS a"});
//
// Script format (all keys optional):
//   rules: [rule...]   the first rule that matches a batch answers it:
//     sql | sql_prefix  exact batch text | text the batch starts with (one required)
//     database          only while this is the current database (case-insensitive;
//                       set by LOGIN7, by USE and by a use_database reply)
//     user              only for this login name
//     once              true: answers one batch, then is used up (later rules match)
//     delay_ms          wait before answering (a cancel from the driver ends the wait)
//     replies           list, sent in order as the batch's results:
//       {"columns": [name | {"name","type": nvarchar|nvarchar(max)|int|varchar|varchar(max), "collation"}],
//        "rows": [[text | null | int | {"utf16": [code units]} | {"bytes": [raw bytes]}
//                  | {"text": t, "times": n}]]}   (t, or the bytes, repeated n times)
//            result set; NVARCHAR, NVARCHAR(MAX) when a value exceeds 4000 units;
//            varchar: VARCHAR(8000) in "collation" (5 bytes; default Latin1,
//            [9, 4, 208, 4, 0] is a UTF-8 collation), text sent as cp1252;
//            varchar(max) likewise, without the 8000-byte bound;
//            optional "repeat": n (send n rows going through "rows" again and
//            again, streamed; a value {"row_number": true} is the row's number),
//            "drop_after_rows": n (close the connection after n rows;
//            with "drop_mode": "reset" a TCP reset instead) and "error": {...}
//            (an error after the rows, in the same result)
//       {"rowcount": n}  {"done": true}  {"use_database": "DB2"}
//       {"error": {"number","state","class","message","procedure","line"}}
//            (defaults: state 1, class 16, line 1)
//       {"info": {"number","message"}}  {"delay_ms": n}
//       {"drop": true}  close the connection here; {"drop": "reset"} reset it
//   default: [reply...]  answer when no rule matches; without it error 2812
//                        "no scripted answer for: <sql>" (state 62, class 16)
//   refuse_logins: [name...]   refused with 18456, state 1, class 14,
//                              "Login failed for user '<name>'."
//   accept_logins: {name: password | null}  only these logins are accepted
//   databases: [name...]       other databases: login 4060+18456, USE -> 911
//   drop_after_login: true | [name...]  close right after the login succeeds
//                              (drop_mode "reset": reset instead)
//   login_delay_ms: n          wait before answering a LOGIN7 (a hanging login)
//   default_database, server_name
//   ignore_attention: true     an attention is recorded ("ignored": true) and
//                              never acknowledged: the connection goes silent
// Driver housekeeping batches (SET TEXTSIZE ..., SELECT @@spid, ...), USE
// without a rule, transaction-manager requests and cancels are answered
// without rules. A cancel (attention) stops an answer that is still being
// sent, between two packets, and is acknowledged with DONE and the attention
// flag; its record says how many rows of the answer had gone out ("rows_sent").
//
// What the FreeTDS driver reports (first diagnostic record, SQLSTATE / native):
//   server errors: their number as native; SQLSTATE 23000 for 2627/547, 42S02
//   for 208, 42000 for most others, 18456 (login refused) included;
//   a refused login naming an unknown database: 18456 first, then 4060;
//   connection closed mid-answer: 01000 / 20017 "Unexpected EOF from the server";
//   connection reset: HY000 / 0 "Unknown error"; later calls on it: 08S01;
//   unreachable server: 08S01 / 20009; query time-out: HYT00.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace lumra::test {

class ScriptedServer {
 public:
  // Starts the responder with the script and waits until it listens.
  // Throws std::runtime_error when it cannot start (bad script, no python3).
  explicit ScriptedServer(const nlohmann::json& script = nlohmann::json::object());
  // Listens at one port on each of `hosts` (addresses such as "127.0.0.2" or
  // "::1"), as a server whose name has several addresses.
  ScriptedServer(const nlohmann::json& script, const std::vector<std::string>& hosts);
  // Lets a test write the script inline: ScriptedServer server({{"rules", ...}});
  explicit ScriptedServer(nlohmann::json::initializer_list_t script)
      : ScriptedServer(nlohmann::json(script)) {}
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  int port() const { return port_; }
  // Value for a connection string's Server= piece: "127.0.0.1,PORT".
  std::string address() const;
  // "Driver={ODBC Driver 18 for SQL Server};Server=<address>;Database=<db>;
  // Uid=<user>;Pwd=<password>;TrustServerCertificate=yes;AutoTranslate=no;"
  // with the values inserted as given (no quoting).
  std::string connection_string(const std::string& user, const std::string& password,
                                const std::string& database) const;

  // Replaces the script for later logins and batches (used-up "once" rules
  // are reset).  Throws when the responder refuses the script.
  void set_script(const nlohmann::json& script);

  // SQL texts received, in order, without the driver's housekeeping batches.
  std::vector<std::string> batches() const;
  // Every record of a kind ("login", "batch", "tm", "attention", "rpc",
  // "closed"); empty kind: every record.
  std::vector<nlohmann::json> records(const std::string& kind = "") const;
  // LOGIN7 records: user, password (decoded), database, app_name, host_name,
  // server_name, language, library, tds_version, packet_size, refused, conn.
  std::vector<nlohmann::json> logins() const { return records("login"); }
  // Forgets everything recorded so far.
  void clear_records();

 private:
  std::filesystem::path folder_;
  pid_t pid_ = -1;
  int control_fd_ = -1;  // the responder's stdin (a socket)
  int output_fd_ = -1;   // the responder's stdout
  int port_ = 0;
  std::string read_line(int timeout_ms);
  void stop();
};

// Builders for script pieces, so tests read like the script:
//   tds::rule("SELECT a, b FROM t", {tds::rows({"a", "b"}, {{"1", nullptr}, {"x", "y"}})})
// Rows and reply lists are vectors on purpose: with plain nlohmann braces a
// one-row result {{"x", "y"}} would turn into the object {"x": "y"}, and a
// "const json&" bound to {one_json} would be the element itself.
namespace tds {
using Rows = std::vector<std::vector<nlohmann::json>>;  // a cell: text, nullptr, integer
inline nlohmann::json rows(const std::vector<std::string>& columns, const Rows& rows) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& row : rows) out.push_back(nlohmann::json(row));
  return {{"columns", columns}, {"rows", out}};
}
inline nlohmann::json error(int number, int state, int cls, const std::string& message) {
  return {{"error", {{"number", number}, {"state", state}, {"class", cls}, {"message", message}}}};
}
inline nlohmann::json rowcount(long long n) { return {{"rowcount", n}}; }
inline nlohmann::json done() { return {{"done", true}}; }
inline nlohmann::json rule(const std::string& sql, const std::vector<nlohmann::json>& replies) {
  return {{"sql", sql}, {"replies", replies}};
}
}  // namespace tds

// A Server= value (127.0.0.1,PORT) where nothing listens.
std::string unreachable_server_address();

// A loopback port that completes the TCP handshake (the kernel does) and then
// never says a word: a server that hangs during the login.
class SilentListener {
 public:
  SilentListener();  // throws std::runtime_error when it cannot listen
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  // "127.0.0.1,PORT"
  std::string address() const;
  // Stops listening: connections still waiting are reset, so a client stuck
  // on them fails at once (a test's way out when the client never gives up).
  void close();

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Creates an SQLite database file in a fresh test folder by running the SQL
// script (several statements allowed) with python3's sqlite3 module; returns
// its path.  Throws std::runtime_error when the script fails.
std::filesystem::path make_sqlite_database(const std::string& sql_script);

// "Driver={SQLite3};Database=<path>;"
std::string sqlite_connection_string(const std::filesystem::path& database);

}  // namespace lumra::test
