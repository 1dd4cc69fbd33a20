#include "core/sql_guard.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include "base/index_set.hpp"
#include "core/name_forms.hpp"
#include "core/sql_functions.hpp"
#include "core/sql_lexer.hpp"
#include "core/sql_tables.hpp"
#include "base/text.hpp"

namespace lumra {

namespace {

using sqlscan::is_word_cp;
using sqlscan::next_cp;

constexpr std::string_view kManyStatements = "víc příkazů v jedné dávce";
constexpr std::string_view kNotSelect = "dotaz nezačíná SELECT ani WITH";

// ------------------------------------------------------ statement cutting

// A line of only blanks/tabs, GO in any case, optionally blanks and a decimal
// repeat count, and blanks/tabs. A carriage return is neither blank nor tab.
bool is_go_line(std::string_view line) {
  std::size_t i = 0;
  auto blanks = [&] {
    std::size_t start = i;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    return i - start;
  };
  blanks();
  if (i + 2 > line.size()) return false;
  if ((line[i] | 0x20) != 'g' || (line[i + 1] | 0x20) != 'o') return false;
  i += 2;
  std::size_t gap = blanks();
  if (i == line.size()) return true;
  if (gap == 0) return false;
  std::size_t digits = 0;
  while (i < line.size()) {
    std::size_t next = i;
    std::int32_t c = next_cp(line, next);
    if (!sqlscan::is_digit_cp(c)) break;
    i = next;
    ++digits;
  }
  if (digits == 0) return false;
  blanks();
  return i == line.size();
}

// Pieces of `text` between statement separators (";" and GO lines), trimmed,
// empty ones dropped. The views point into `text`.
std::vector<std::string_view> cut_statements(std::string_view text) {
  std::vector<std::string_view> out;
  auto push = [&](std::size_t from, std::size_t to) {
    std::string_view piece = trim_ws_view(text.substr(from, to - from));
    if (!piece.empty()) out.push_back(piece);
  };
  std::size_t piece = 0;
  std::size_t line_start = 0;
  for (;;) {
    std::size_t line_end = text.find('\n', line_start);
    if (line_end == std::string_view::npos) line_end = text.size();
    std::string_view line = text.substr(line_start, line_end - line_start);
    if (is_go_line(line)) {
      push(piece, line_start);
      piece = line_end;
    } else {
      for (std::size_t k = line.find(';'); k != std::string_view::npos; k = line.find(';', k + 1)) {
        push(piece, line_start + k);
        piece = line_start + k + 1;
      }
    }
    if (line_end == text.size()) break;
    line_start = line_end + 1;
  }
  push(piece, text.size());
  return out;
}

// ---------------------------------------------------------- keyword scan

enum class WordKind : unsigned char { None, Forbidden, Statement, Into, Call, Fetch, Next };

const WordTable<WordKind>& keyword_table() {
  static const WordTable<WordKind> table{
      {"insert", WordKind::Forbidden}, {"update", WordKind::Forbidden}, {"delete", WordKind::Forbidden},
      {"merge", WordKind::Forbidden}, {"truncate", WordKind::Forbidden}, {"drop", WordKind::Forbidden},
      {"alter", WordKind::Forbidden}, {"create", WordKind::Forbidden}, {"grant", WordKind::Forbidden},
      {"revoke", WordKind::Forbidden}, {"deny", WordKind::Forbidden}, {"exec", WordKind::Forbidden},
      {"execute", WordKind::Forbidden}, {"openrowset", WordKind::Forbidden}, {"openquery", WordKind::Forbidden},
      {"opendatasource", WordKind::Forbidden}, {"bulk", WordKind::Forbidden}, {"shutdown", WordKind::Forbidden},
      {"reconfigure", WordKind::Forbidden}, {"backup", WordKind::Forbidden}, {"restore", WordKind::Forbidden},
      // Words that can only begin a statement of their own; none of them may
      // stand inside one SELECT (CASE ... END, OFFSET ... FETCH, OPTION (USE
      // HINT ...) keep passing).
      {"declare", WordKind::Statement}, {"set", WordKind::Statement}, {"if", WordKind::Statement},
      {"while", WordKind::Statement}, {"begin", WordKind::Statement}, {"commit", WordKind::Statement},
      {"rollback", WordKind::Statement}, {"save", WordKind::Statement}, {"tran", WordKind::Statement},
      {"transaction", WordKind::Statement}, {"waitfor", WordKind::Statement}, {"dbcc", WordKind::Statement},
      {"kill", WordKind::Statement}, {"use", WordKind::Statement}, {"setuser", WordKind::Statement},
      {"revert", WordKind::Statement}, {"writetext", WordKind::Statement}, {"updatetext", WordKind::Statement},
      {"readtext", WordKind::Statement}, {"print", WordKind::Statement}, {"raiserror", WordKind::Statement},
      {"goto", WordKind::Statement}, {"return", WordKind::Statement}, {"open", WordKind::Statement},
      {"close", WordKind::Statement}, {"deallocate", WordKind::Statement}, {"trigger", WordKind::Statement},
      {"checkpoint", WordKind::Statement}, {"receive", WordKind::Statement}, {"send", WordKind::Statement},
      {"break", WordKind::Statement}, {"continue", WordKind::Statement}, {"throw", WordKind::Statement},
      // ADD SIGNATURE / ADD SENSITIVITY CLASSIFICATION change the database;
      // END, MOVE and GET CONVERSATION act on Service Broker dialogs.
      {"add", WordKind::Statement}, {"conversation", WordKind::Statement}, {"lineno", WordKind::Statement},
      // FETCH reads a cursor, except in OFFSET ... ROWS FETCH NEXT n ROWS ONLY.
      {"fetch", WordKind::Fetch},
      // NEXT VALUE FOR advances a sequence: a write, even inside a SELECT.
      {"next", WordKind::Next},
      {"into", WordKind::Into}, {"call", WordKind::Call},
  };
  return table;
}

// sp_ or xp_ (ASCII letters in any case) followed by at least one more
// character; `word` holds name characters only.
bool is_system_proc_name(std::string_view word) {
  if (word.size() < 4) return false;
  char a = static_cast<char>(word[0] | 0x20);
  return (a == 's' || a == 'x') && (word[1] | 0x20) == 'p' && word[2] == '_';
}

std::string_view text_of(std::string_view sql, const SqlToken& t) { return sql.substr(t.begin, t.end - t.begin); }

bool word_is(std::string_view sql, const SqlToken& t, std::string_view lower) {
  return t.kind == SqlTokenKind::Word && iequals_ascii(text_of(sql, t), lower);
}

// Forbidden words, statement words, system procedures and SELECT INTO, found
// in the words of the token list. Keywords are ASCII: a word with other
// characters is no keyword (the lexer flags those that only look like one).
class OperationScan {
 public:
  OperationScan(std::string_view sql, const std::vector<SqlToken>& tokens, bool forbidden, bool statement)
      : sql_(sql), t_(tokens), forbidden_(forbidden), statement_(statement), table_(keyword_table()) {}

  std::vector<std::string> run() {
    for (std::size_t k = 0; k < t_.size(); ++k) {
      const SqlToken& t = t_[k];
      if (t.kind != SqlTokenKind::Word && t.kind != SqlTokenKind::Variable && t.kind != SqlTokenKind::TempName) {
        continue;
      }
      bool whole = t.kind == SqlTokenKind::Word;
      if (whole && !(t.flags & sqlflag::kSigil)) {
        // Only a numbered word or a name beginning sp_ / xp_ can matter.
        char first = static_cast<char>(sql_[t.begin] | 0x20);
        if (t.word != 0 || (t.end - t.begin >= 4 && (first == 's' || first == 'x'))) judge(k, t.begin, t.end, true);
        continue;
      }
      // A name such as @Update or a$DELETE reads as words to a reader that
      // splits at the sigils; each piece is judged as a word.
      std::size_t from = t.begin;
      for (std::size_t i = t.begin; i <= t.end; ++i) {
        if (i < t.end && sql_[i] != '@' && sql_[i] != '#' && sql_[i] != '$') continue;
        if (i > from) judge(k, from, i, whole && from == t.begin && i == t.end);
        from = i + 1;
      }
    }
    std::vector<std::string> out = std::move(keywords_);
    for (auto& p : procs_) out.push_back(std::move(p));
    if (into_) out.emplace_back("SELECT INTO");
    return out;
  }

 private:
  void add(std::vector<std::string>& list, std::string text) {
    if (seen_.insert(text).second) list.push_back(std::move(text));
  }

  // The word sql_[begin, end) inside token k; `whole` when it is the whole
  // unsigilled word (only such a word can be a statement word or CALL).
  void judge(std::size_t k, std::size_t begin, std::size_t end, bool whole) {
    std::string_view word = sql_.substr(begin, end - begin);
    if (word.size() < 2) return;
    static const std::uint8_t kUse = sql_word_id("use");
    std::uint8_t id = whole ? t_[k].word : sql_word_id(word);
    switch (table_[id]) {
      case WordKind::None: break;
      case WordKind::Forbidden:
        if (forbidden_ && !(whole && is_merge_hint(k))) add(keywords_, ascii_upper(word));
        break;
      case WordKind::Statement:
        if (whole && statement_ && (id != kUse || !is_query_hint_use(k))) add(keywords_, ascii_upper(word));
        break;
      case WordKind::Into:
        if (forbidden_ && !into_) {
          // Only a one-part local temporary name stays in the session:
          // «#x.dbo.T» names a table in a database that happens to be called
          // «#x», and every session sees «##x».
          std::size_t n = k + 1;
          into_ = n < t_.size() &&
                  (t_[n].kind != SqlTokenKind::TempName || (t_[n].flags & sqlflag::kSigil) != 0 ||
                   t_[n].end - t_[n].begin < 2 || (n + 1 < t_.size() && t_[n + 1].kind == SqlTokenKind::Dot));
        }
        break;
      case WordKind::Call:
        if (whole && statement_ && is_odbc_call(k)) add(keywords_, ascii_upper(word));
        break;
      case WordKind::Next:
        if (whole && forbidden_ && k + 2 < t_.size() && word_is(sql_, t_[k + 1], "value") &&
            word_is(sql_, t_[k + 2], "for")) {
          add(keywords_, "NEXT VALUE FOR");
        }
        break;
      case WordKind::Fetch:
        if (whole && statement_ && !is_offset_fetch(k)) add(keywords_, ascii_upper(word));
        break;
    }
    if (forbidden_ && is_system_proc_name(word)) add(procs_, to_lower_full(word));
  }

  // MERGE right before the word JOIN or UNION is a join strategy («INNER
  // MERGE JOIN», «OPTION (MERGE JOIN)», «OPTION (MERGE UNION)»): both words
  // are reserved, so no MERGE statement can begin so.
  bool is_merge_hint(std::size_t k) const {
    static const std::uint8_t kMerge = sql_word_id("merge");
    if (t_[k].word != kMerge || k + 1 >= t_.size()) return false;
    return word_is(sql_, t_[k + 1], "join") || word_is(sql_, t_[k + 1], "union");
  }

  // The ODBC escape «{call proc}» (or «{?= call proc}»): the driver turns it
  // into a procedure call before the server sees the text.
  bool is_odbc_call(std::size_t k) const {
    for (std::size_t p = k; p-- > 0;) {
      const SqlToken& t = t_[p];
      if (t.kind == SqlTokenKind::OpenBrace) return true;
      if (t.kind != SqlTokenKind::Operator || (sql_[t.begin] != '?' && sql_[t.begin] != '=')) return false;
    }
    return false;
  }

  // FETCH after ROW or ROWS, followed by FIRST or NEXT and then not by FROM:
  // the end of an OFFSET clause. A cursor's FETCH NEXT always has FROM.
  bool is_offset_fetch(std::size_t k) const {
    if (k == 0 || k + 2 >= t_.size()) return false;
    if (!word_is(sql_, t_[k - 1], "row") && !word_is(sql_, t_[k - 1], "rows")) return false;
    if (!word_is(sql_, t_[k + 1], "first") && !word_is(sql_, t_[k + 1], "next")) return false;
    return !word_is(sql_, t_[k + 2], "from");
  }

  // USE directly after "(" or "," and followed by HINT or PLAN: a query hint
  // inside OPTION (...), not a change of database.
  bool is_query_hint_use(std::size_t k) const {
    if (k == 0 || k + 1 >= t_.size()) return false;
    std::size_t p = k - 1;
    std::size_t n = k + 1;
    if (t_[p].kind != SqlTokenKind::Open && t_[p].kind != SqlTokenKind::Comma) return false;
    return word_is(sql_, t_[n], "hint") || word_is(sql_, t_[n], "plan");
  }

  std::string_view sql_;
  const std::vector<SqlToken>& t_;
  bool forbidden_;
  bool statement_;
  const WordTable<WordKind>& table_;
  std::vector<std::string> keywords_;
  std::vector<std::string> procs_;
  bool into_ = false;
  std::unordered_set<std::string> seen_;
};

// Whether the first token but ";" is the word GO. Only tools cut a batch at GO
// lines; the server gets the text whole, and a batch that begins with a name
// calls the procedure of that name («GO 5» runs GO with the argument 5).
bool begins_with_go(std::string_view sql, const std::vector<SqlToken>& t) {
  std::size_t k = 0;
  while (k < t.size() && t[k].kind == SqlTokenKind::Semicolon) ++k;
  return k < t.size() && word_is(sql, t[k], "go");
}

// ^(SELECT|WITH)\b with the keyword in ASCII letters of any case.
bool starts_read_query(std::string_view statement) {
  for (std::string_view kw : {std::string_view("select"), std::string_view("with")}) {
    if (statement.size() < kw.size() || !iequals_ascii(statement.substr(0, kw.size()), kw)) continue;
    if (statement.size() == kw.size()) return true;
    std::size_t n = kw.size();
    if (!is_word_cp(next_cp(statement, n))) return true;
  }
  return false;
}

// ------------------------------------------------------- lexical faults

constexpr std::string_view kBraces = "složené závorky mimo řetězec";
constexpr std::string_view kNestedComment = "vnořený komentář";
constexpr std::string_view kLoneCr = "samotný znak CR mimo řetězec";
constexpr std::string_view kOddBreak = "neobvyklý konec řádku mimo řetězec";
constexpr std::string_view kStray = "znak, který do kódu SQL nepatří";
constexpr std::string_view kNul = "znak NUL (ovladač by poslal jen text před ním)";
constexpr std::string_view kControl = "řídicí znak (povolený je jen tabulátor a konec řádku)";
constexpr std::string_view kParam = "otazník mimo řetězec: parametry dotazu Lumra nepodporuje";
constexpr std::string_view kBackslash = "zpětné lomítko mimo řetězec";
constexpr std::string_view kLookalike = "slovo, které jen vypadá jako ASCII";
constexpr std::string_view kGluedNumber = "číslo slepené s tím, co za ním následuje";
constexpr std::string_view kParens = "nevyvážené závorky";
constexpr std::string_view kUnknownSource = "zdroj dat, ve kterém Lumra nepozná tabulku";
constexpr std::string_view kContentObject = "systémový objekt, který vydává obsah dat: ";
constexpr std::string_view kLockHint = "nápověda, která zamyká tabulky: ";
constexpr std::string_view kUnknownFunction = "funkce, kterou Lumra nezná: ";
constexpr std::string_view kWithSchema = " (je-li to funkce databáze, napište ji se schématem, např. dbo.";
constexpr std::string_view kWithheldFunction = "funkce, která vydává tajné nebo uložené údaje: ";
constexpr std::string_view kGlobalTemp = "globální dočasná tabulka, kterou vidí všechna sezení: ";
constexpr std::string_view kUnplaceable = "název se znakem, který Lumra neumí posoudit: ";

// Texts a driver or the server may read otherwise than this lexer does: each
// is refused on both roads, in a fixed order.
std::vector<std::string_view> lexical_faults(const SqlLex& lex) {
  bool braces = (lex.flags & sqlflag::kBrace) != 0;
  bool stray = (lex.flags & sqlflag::kStray) != 0;
  std::vector<std::string_view> out;
  if (braces) out.push_back(kBraces);
  if (lex.flags & sqlflag::kNested) out.push_back(kNestedComment);
  if (lex.flags & sqlflag::kLoneCr) out.push_back(kLoneCr);
  if (lex.flags & sqlflag::kOddBreak) out.push_back(kOddBreak);
  if (lex.flags & sqlflag::kNul) out.push_back(kNul);
  if (lex.flags & sqlflag::kControl) out.push_back(kControl);
  if (lex.flags & sqlflag::kParam) out.push_back(kParam);
  if (lex.flags & sqlflag::kBackslash) out.push_back(kBackslash);
  if (stray) out.push_back(kStray);
  if (lex.flags & sqlflag::kLookalike) out.push_back(kLookalike);
  if (lex.flags & (sqlflag::kGlued | sqlflag::kAmbiguous)) out.push_back(kGluedNumber);
  return out;
}

// -------------------------------------------- what a reader may not touch

// System objects that hand out contents rather than metadata: statistics
// values, log records, query texts and plans, the version store, full-text
// keywords, trace, audit and event files, data pages, password hashes, and
// the stores other components keep of their work (job output, maintenance
// commands, package logs, replicated rows) and of key material.
constexpr std::string_view kContentNames[] = {
    "dm_db_stats_histogram", "fn_dblog", "fn_dump_dblog", "fn_full_dblog", "dm_exec_sql_text",
    "dm_exec_query_plan", "dm_exec_text_query_plan", "dm_exec_input_buffer", "query_store_query_text",
    "query_store_plan", "dm_fts_index_keywords", "dm_fts_index_keywords_by_document",
    "dm_fts_index_keywords_by_property", "fn_xe_file_target_read_file", "fn_get_audit_file",
    "dm_db_page_info", "sql_logins", "fn_get_sql", "syscacheobjects",
    "dm_exec_query_statistics_xml", "dm_exec_query_plan_stats", "dm_xe_session_targets",
    "dm_fts_index_keywords_position_by_document", "fn_dblog_xtp",
    // The version store itself (its space usage and statistics are metadata).
    "dm_tran_version_store", "dm_tran_persistent_version_store",
    // A trace file's events (the trace's settings are metadata).
    "fn_trace_gettable",
    // Plan guides hold query texts, with the literals users searched for.
    "plan_guides",
    // The queues of undelivered notifications (and, below, the messages
    // Service Broker has yet to send).
    "querynotificationerrorsqueue", "servicebrokerqueue", "transmission_queue", "eventnotificationerrorsqueue",
    // Event data of the database-scoped sessions (Azure SQL Database).
    "dm_xe_database_session_targets",
    // Other databases' stores of content: stored packages, replicated rows
    // and the errors replicating them.
    "sysssispackages", "sysdtspackages", "msrepl_commands", "msrepl_errors",
    // The Agent's job history holds each step's output; maintenance plans,
    // log shipping and the old maintenance wizard log the commands they ran
    // and their output.
    "sysjobhistory", "sysdbmaintplan_history", "log_shipping_monitor_error_detail",
    "log_shipping_monitor_history_detail",
    // Package logs (SSIS, and DTS before it) and the catalog of deployed
    // packages: messages, parameter values, the packages themselves.
    "sysssislog", "sysdtslog90", "sysdtspackagelog", "sysdtssteplog", "sysdtstasklog", "event_messages",
    "event_message_context", "operation_messages", "execution_parameter_values", "object_versions",
    // Key material: symmetric keys as encrypted by their protectors, and the
    // encrypted column keys of Always Encrypted.
    "key_encryptions", "column_encryption_key_values",
    // The smallest and largest value of each columnstore segment.
    "column_store_segments", "pdw_nodes_column_store_segments",
    // Reporting Services keeps each report run with the parameter values the
    // user entered (ExecutionLogStorage, behind the views ExecutionLog,
    // ExecutionLog2 and ExecutionLog3). That and every other table of its
    // databases is refused by the database's name (kContentDatabases); this
    // name is its own.
    "executionlogstorage",
    // The package catalog (SSISDB) keeps beside its logs and parameter values
    // (above) the values that override package properties at a run and the
    // keys it encrypts sensitive values with; msdb kept packages of SQL Server
    // 2005 in a table of their own. Its environment variables and the
    // parameters' default values are in kHomedContentNames.
    "execution_property_override_values", "catalog_encryption_keys", "sysdtspackages90",
    // Queued updating subscriptions queue the changed rows at the subscriber
    // until they are applied at the publisher.
    "msreplication_queue",
    // The management data warehouse keeps the texts and plans of the queries
    // it collected (its trace data: kHomedContentNames; the results of
    // collected queries: kContentSchemas); the Tuning Advisor keeps its
    // workload and the statements it tuned in msdb.
    "notable_query_text", "notable_query_plan", "dta_input", "dta_reports_query", "dta_tuninglog",
    // The command text of each step of a distributed request (PolyBase, and
    // the warehouse appliances), and the errors of its compute nodes, which
    // quote the values that failed; the nodes' own query texts and plans.
    "dm_exec_distributed_request_steps", "dm_exec_distributed_sql_requests", "dm_exec_compute_node_errors",
    "dm_pdw_exec_requests", "dm_pdw_request_steps", "dm_pdw_sql_requests", "dm_pdw_errors",
    "dm_pdw_nodes_exec_sql_text", "dm_pdw_nodes_exec_query_plan", "dm_pdw_nodes_exec_text_query_plan",
    "dm_pdw_nodes_exec_query_statistics_xml",
    // Listings of the server's folders and files, and of the files open
    // through FILESTREAM: what lies on the server beside the database.
    "dm_os_enumerate_filesystem", "dm_os_file_exists", "dm_os_enumerate_fixed_drives",
    "dm_filestream_non_transacted_handles"};

// Every reader of event and audit files and of the log, and every full-text
// keyword list, whatever its version; and the names made of a table's.
constexpr std::string_view kContentPrefixes[] = {
    "fn_xe_", "fn_msxe_", "fn_get_audit_", "fn_dblog", "fn_dump_dblog", "fn_full_dblog", "dm_fts_index_keywords",
    // The change-capture wrappers, in whatever schema they were generated:
    // they return the captured rows of a table.
    "fn_all_changes_", "fn_net_changes_",
    // The names the server gives the copies of a table's rows when the
    // table's owner names none (temporal and ledger history, dropped
    // ledger tables): no deny pattern written for the table matches them.
    "mssql_temporalhistoryfor_", "mssql_ledgerhistoryfor_", "mssql_droppedledger",
    // Database Mail: the bodies and attachments of sent and queued mails;
    // the Agent's job steps: their commands (often with credentials) and
    // their output; maintenance plans' logs with the commands they ran.
    "sysmail_", "sysjobstep", "sysmaintplan_log",
    // Policy evaluations keep what the checked queries returned.
    "syspolicy_policy_execution_history",
    // Merge and peer-to-peer replication keep whole rows that lost a
    // conflict, under names made of the table's.
    "msmerge_conflict_", "conflict_",
    // The statements a warehouse appliance's sessions ran, as events.
    "dm_pdw_query_stats_xe"};

// Databases that hold nothing but a component's stores of content, by the
// beginning of their name: Reporting Services (and the Power BI report
// server) names its databases ReportServer and ReportServerTempDB, with
// "$instance" after ReportServer for a named instance. They hold the report
// definitions with their queries and data sources (Catalog,
// CatalogItemExtendedContent), the data sources' connection strings and
// credentials (DataSource, DataModelDataSource, ExtendedDataSources), the
// key they are encrypted with (Keys), subscriptions with their recipients
// and parameter values (Subscriptions, Notifications, ActiveSubscriptions),
// the run log with the parameters users entered (ExecutionLogStorage), and
// report data: snapshots, cached results and rendered reports (SnapshotData,
// ChunkData, Segment, SegmentedChunk, ExecutionCache, SessionData,
// PersistedStream, ContentCache, TempCatalog, TempDataSources). A name in the
// place of a database («ReportServer.dbo.Catalog», «ReportServer..Catalog»)
// is judged: a table of the same name in any other database passes.
constexpr std::string_view kContentDatabases[] = {"reportserver"};

// Schemas whose every object holds captured rows or collected results: the
// change-capture tables and functions (cdc), and what the management data
// warehouse's generic query collector stored (custom_snapshots).
constexpr std::string_view kContentSchemas[] = {"cdc", "custom_snapshots"};

// Stores whose names a user's own tables may well have: they count only in
// the database or schema their component keeps them in.
enum class Home : std::uint8_t {
  PackageCatalog,  // the SSISDB database, schemas catalog and internal
  DataWarehouse,   // the management data warehouse's schema snapshots
};
struct HomedName {
  std::string_view name;
  Home home;
};
constexpr HomedName kHomedContentNames[] = {
    // The values of the package catalog's environment variables (connection
    // strings, paths, passwords marked sensitive) and the parameters' values
    // set in the catalog.
    {"environment_variables", Home::PackageCatalog},
    {"object_parameters", Home::PackageCatalog},
    // The events of the SQL Trace collector, each with the text it ran.
    {"trace_data", Home::DataWarehouse},
};

struct ContentEntry {
  std::string_view text;
  bool prefix;
  std::optional<Home> home;  // none: a store wherever it stands
};

// The store of content a name is, or none.
const ContentEntry* content_object(std::string_view name) {
  // The names and prefixes by first letter, so that a word is compared with
  // the few that begin like it (most words begin with none of them).
  static const std::array<std::vector<ContentEntry>, 26> by_letter = [] {
    std::array<std::vector<ContentEntry>, 26> out;
    for (std::string_view n : kContentNames) out[n[0] - 'a'].push_back({n, false, std::nullopt});
    for (std::string_view p : kContentPrefixes) out[p[0] - 'a'].push_back({p, true, std::nullopt});
    for (const HomedName& h : kHomedContentNames) out[h.name[0] - 'a'].push_back({h.name, false, h.home});
    return out;
  }();
  if (name.size() < 8) return nullptr;
  char first = static_cast<char>(name[0] | 0x20);
  if (first < 'a' || first > 'z') return nullptr;
  for (const ContentEntry& e : by_letter[first - 'a']) {
    if (e.prefix ? istarts_with_ascii(name, e.text) : iequals_ascii(name, e.text)) return &e;
  }
  return nullptr;
}

// Table hints that take update, exclusive, table or range locks.
bool is_lock_hint(std::uint8_t word) {
  static const WordTable<bool> hints{{"xlock", true},    {"updlock", true},      {"tablockx", true},
                                     {"tablock", true},  {"holdlock", true},     {"serializable", true},
                                     {"repeatableread", true}};
  return hints[word];
}

// The name inside a token: a word as written, a quoted name as
// sql_name_part reads it (into `quoted`).
std::string_view name_of(std::string_view sql, const SqlToken& t, std::string& quoted) {
  if (t.kind == SqlTokenKind::Word) return text_of(sql, t);
  quoted = sql_name_part(sql, t);
  return quoted;
}

bool is_name_token(const SqlToken& t) {
  return t.kind == SqlTokenKind::Word || t.kind == SqlTokenKind::QuotedName || t.kind == SqlTokenKind::BracketName;
}

// Whether a qualifier of the name at k (its schema, or its database; a
// missing or empty part is none) is the home of a store.
bool at_home(Home home, std::string_view sql, const std::vector<SqlToken>& t, std::size_t k) {
  // The parts before the name, walking back over dots: its schema, then its
  // database.
  std::size_t qualifier[2] = {SIZE_MAX, SIZE_MAX};
  std::size_t at = k;
  for (std::size_t n = 0; n < 2 && at > 0 && t[at - 1].kind == SqlTokenKind::Dot; ++n) {
    std::size_t dot = at - 1;
    at = dot > 0 && is_name_token(t[dot - 1]) ? dot - 1 : dot;
    if (at != dot) qualifier[n] = at;
  }
  auto is = [&](std::size_t part, std::string_view home_name) {
    if (part == SIZE_MAX) return false;
    std::string quoted;
    return any_name_form(name_of(sql, t[part], quoted),
                         [&](std::string_view form) { return iequals_ascii(form, home_name); });
  };
  switch (home) {
    case Home::PackageCatalog:
      return is(qualifier[0], "catalog") || is(qualifier[0], "internal") || is(qualifier[1], "ssisdb");
    case Home::DataWarehouse: return is(qualifier[0], "snapshots");
  }
  return false;
}

bool printable_ascii(std::string_view name) {
  return std::all_of(name.begin(), name.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

// The refusal of an unqualified call. A name that is neither a built-in nor
// a keyword the guard refuses may be a function of the database's own:
// written with its schema, it is judged by the rights like a table
// («dbo.OpenOrders(1)»), so the refusal says so.
std::string call_problem(const CallProblem& call) {
  if (call.withheld) return std::string(kWithheldFunction) + call.name;
  std::string text = std::string(kUnknownFunction) + call.name;
  if (call.name.find("::") != std::string::npos || classify_callee(call.name) != SqlCallee::Unknown) return text;
  if (call.name.size() <= sqlscan::kMaxKeyword && keyword_table()[sql_word_id(call.name)] != WordKind::None) {
    return text;
  }
  bool plain = !call.name.empty() && !(call.name[0] >= '0' && call.name[0] <= '9') &&
               std::all_of(call.name.begin(), call.name.end(),
                           [](char c) { return sqlscan::kAsciiWordByte[static_cast<unsigned char>(c)]; });
  std::string spelled = call.name;
  if (!plain) {
    spelled.clear();
    for (char c : call.name) spelled += c == ']' ? std::string("]]") : std::string(1, c);
    spelled = "[" + spelled + "]";
  }
  return text + std::string(kWithSchema) + spelled + ")";
}

// Problems, each reported once. A query full of names the guard refuses
// has as many problems: they are found by their hash, never by a search.
class ProblemList {
 public:
  explicit ProblemList(GuardProblems& problems) : problems_(problems) {
    for (std::size_t i = 0; i < problems.size(); ++i) {
      std::uint32_t h = hash_text(problems[i]);
      if (!find(h, problems[i])) seen_.insert(h, static_cast<std::uint32_t>(i));
    }
  }
  void add(std::string text) {
    std::uint32_t h = hash_text(text);
    if (find(h, text)) return;
    seen_.insert(h, static_cast<std::uint32_t>(problems_.size()));
    problems_.push_back(std::move(text));
  }

 private:
  bool find(std::uint32_t h, std::string_view text) const {
    return seen_.find(h, [&](std::uint32_t i) { return problems_[i] == text; }).has_value();
  }

  GuardProblems& problems_;
  IndexSet seen_;
};

// Hints a reader may not give, wherever they stand, in every form the server
// may compare a name as (name_forms.hpp): a hint word is no name the query
// can define. And another session's temporary rows, under a name no rights
// pattern foresees.
void hint_limits(std::string_view sql, const std::vector<SqlToken>& t, ProblemList& problems) {
  for (const SqlToken& tk : t) {
    std::size_t size = tk.end - tk.begin;
    switch (tk.kind) {
      case SqlTokenKind::Word: case SqlTokenKind::QuotedName: case SqlTokenKind::BracketName: {
        if (size < 3) continue;
        bool is_word = tk.kind == SqlTokenKind::Word;
        if (is_word && (tk.flags & sqlflag::kNonAscii) == 0) {
          if (is_lock_hint(tk.word)) problems.add(std::string(kLockHint) + ascii_upper(text_of(sql, tk)));
          break;
        }
        std::string quoted;
        std::string_view name = name_of(sql, tk, quoted);
        if (printable_ascii(name)) {
          if (name.size() <= sqlscan::kMaxKeyword && is_lock_hint(sql_word_id(name))) {
            problems.add(std::string(kLockHint) + ascii_upper(name));
          }
          break;
        }
        for (const std::string& form : name_forms(name).forms) {
          if (form.size() <= sqlscan::kMaxKeyword && is_lock_hint(sql_word_id(form))) {
            problems.add(std::string(kLockHint) + ascii_upper(form));
          }
        }
        break;
      }
      case SqlTokenKind::TempName:
        if (size >= 2 && sql[tk.begin + 1] == '#') {
          problems.add(std::string(kGlobalTemp) + std::string(text_of(sql, tk)));
        }
        break;
      default: break;
    }
  }
}

// Objects a reader may not touch, judged where a name can name an object
// (sql_tables.hpp) and in every form the server may compare it as
// (name_forms.hpp): «[sql_logins\u2098]» and «[dm_db_stats_histogram\u00ad ]»
// name the objects themselves under some collation, and a name with a
// character whose weight the guard cannot tell is refused. A name the query
// defines for itself is none of these, whatever it is called.
void object_limits(std::string_view sql, const std::vector<SqlToken>& t, const std::vector<ObjectPart>& parts,
                   ProblemList& problems) {
  GuardProblems stores;
  ProblemList store_list(stores);
  auto add_store = [&](std::string text) { store_list.add(std::move(text)); };
  auto dot_at = [&](std::size_t j) { return j < t.size() && t[j].kind == SqlTokenKind::Dot; };
  // `k`: where the part stands among the tokens, for its qualifiers and what
  // it qualifies.
  auto judge = [&](const ObjectPart& part, std::size_t k, std::string_view name) {
    // A temporary table or a table variable is the session's own.
    if (part.token.kind == SqlTokenKind::TempName || part.token.kind == SqlTokenKind::Variable) return;
    const ContentEntry* store = content_object(name);
    if (store && (!store->home || at_home(*store->home, sql, t, k))) {
      add_store(std::string(kContentObject) + ascii_lower(name));
    }
    // A schema: a name before a dot. A database: a name before a schema (or
    // an empty one) and a dot.
    if (dot_at(k + 1)) {
      for (std::string_view schema : kContentSchemas) {
        if (iequals_ascii(name, schema)) add_store(std::string(kContentObject) + std::string(schema));
      }
      if (dot_at(k + 2) || (k + 2 < t.size() && is_name_token(t[k + 2]) && dot_at(k + 3))) {
        for (std::string_view database : kContentDatabases) {
          if (istarts_with_ascii(name, database)) add_store(std::string(kContentObject) + ascii_lower(name));
        }
      }
    }
    if (part.token.kind != SqlTokenKind::Word && name.starts_with("##")) {
      add_store(std::string(kGlobalTemp) + std::string(name));
    }
  };
  for (const ObjectPart& part : parts) {
    const SqlToken& tk = part.token;
    const auto at = std::lower_bound(t.begin(), t.end(), tk.begin,
                                     [](const SqlToken& x, std::size_t begin) { return x.begin < begin; });
    const std::size_t k = static_cast<std::size_t>(at - t.begin());
    std::string_view raw = text_of(sql, tk);
    if (std::all_of(raw.begin(), raw.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
      std::string quoted;
      std::string_view name = name_of(sql, tk, quoted);
      if (printable_ascii(name)) {
        judge(part, k, name);
        continue;
      }
    }
    std::string name = sql_name_part(sql, tk);
    NameForms forms = name_forms(name);
    if (!forms.placeable && !part.loose) problems.add(std::string(kUnplaceable) + name);
    for (const std::string& form : forms.forms) judge(part, k, form);
  }
  for (std::string& text : stores) problems.add(std::move(text));
}

// ------------------------------------------------- one statement, not two

enum class Role : std::uint8_t {
  None, Select, With, SetOp, All, AnySome, Apply, CrossOuter, Top, Continue, Percent, Ties, Grouping, As
};

const WordTable<Role>& role_table() {
  static const WordTable<Role> table{
      {"select", Role::Select}, {"with", Role::With}, {"union", Role::SetOp}, {"except", Role::SetOp},
      {"intersect", Role::SetOp}, {"all", Role::All}, {"any", Role::AnySome}, {"some", Role::AnySome},
      {"apply", Role::Apply}, {"cross", Role::CrossOuter}, {"outer", Role::CrossOuter}, {"top", Role::Top},
      {"percent", Role::Percent}, {"ties", Role::Ties}, {"rollup", Role::Grouping}, {"cube", Role::Grouping},
      // Reserved words after which an expression or a query follows; none of
      // them can be an alias, so none can end a statement.
      {"from", Role::Continue}, {"join", Role::Continue}, {"where", Role::Continue}, {"having", Role::Continue},
      {"on", Role::Continue}, {"and", Role::Continue}, {"or", Role::Continue}, {"not", Role::Continue},
      {"in", Role::Continue}, {"exists", Role::Continue}, {"when", Role::Continue}, {"then", Role::Continue},
      {"else", Role::Continue}, {"case", Role::Continue}, {"by", Role::Continue}, {"between", Role::Continue},
      {"like", Role::Continue}, {"is", Role::Continue}, {"as", Role::As}, {"values", Role::Continue},
      {"escape", Role::Continue}, {"distinct", Role::Continue},
  };
  return table;
}

enum class Shape : std::uint8_t { One, Second, Unbalanced };

class StatementShape {
 public:
  // The tokens without ";" and GO-line words; `plain` when the tokens hold
  // neither (then no copy is made).
  StatementShape(std::string_view sql, const std::vector<SqlToken>& tokens, std::string_view masked,
                 const std::vector<MaskedAt>& go_words, bool plain)
      : sql_(sql), t_(tokens), masked_(masked), go_words_(go_words), roles_(role_table()) {
    if (plain) {
      view_ = tokens;
      return;
    }
    kept_.reserve(tokens.size());
    for (std::size_t k = 0; k < tokens.size(); ++k) {
      SqlTokenKind kind = tokens[k].kind;
      if (kind == SqlTokenKind::Semicolon) continue;
      if (kind == SqlTokenKind::Word && tokens[k].end - tokens[k].begin == 2 && on_go_line(k)) continue;
      kept_.push_back(tokens[k]);
    }
    view_ = kept_;
  }

  // Whether a second statement can begin: a query or a parenthesised query
  // after a complete one at depth 0, with nothing that proves continuation.
  Shape run() {
    std::size_t depth = 0;
    bool main_seen = false;
    std::vector<bool> open_after_top;
    for (std::size_t j = 0; j < view_.size(); ++j) {
      const SqlToken& t = tok(j);
      // A lone ":" ends a label, and a label begins a statement: no
      // expression of one SELECT holds it («SELECT 1 AS a x: (SELECT ...)»),
      // except the key-value pairs right inside JSON_OBJECT(...).
      if (t.kind == SqlTokenKind::Operator && t.end - t.begin == 1 && sql_[t.begin] == ':' &&
          (opens_.empty() || !is_json_object_call(opens_.back()))) {
        return Shape::Second;
      }
      if (t.kind == SqlTokenKind::Open) {
        opens_.push_back(j);
        if (depth == 0 && j > 0) {
          std::size_t m = j;
          while (m < view_.size() && tok(m).kind == SqlTokenKind::Open) ++m;
          if (m < view_.size() && (role(m) == Role::Select || role(m) == Role::With) && !continues(j, m > j + 1)) {
            return Shape::Second;
          }
        }
        open_after_top.push_back(j > 0 && role(j - 1) == Role::Top);
        ++depth;
      } else if (t.kind == SqlTokenKind::Close) {
        if (depth == 0) return Shape::Unbalanced;
        --depth;
        opens_.pop_back();
        last_close_ = j;
        last_close_after_top_ = open_after_top.back();
        open_after_top.pop_back();
      } else if (depth == 0 && t.kind == SqlTokenKind::Word) {
        Role r = role(j);
        if (r == Role::Select) {
          if (main_seen && !(j > 0 && (role(j - 1) == Role::SetOp ||
                                       (role(j - 1) == Role::All && j > 1 && role(j - 2) == Role::SetOp)))) {
            return Shape::Second;
          }
          main_seen = true;
        } else if (r == Role::With && j > 0) {
          // Table hints, WITH TIES, WITH ROLLUP / CUBE, OPENJSON's WITH (...).
          bool hint = j + 1 < view_.size() && (tok(j + 1).kind == SqlTokenKind::Open || role(j + 1) == Role::Ties ||
                                              role(j + 1) == Role::Grouping);
          if (!hint) return Shape::Second;
        }
      }
    }
    // A "(" never closed: the server refuses the batch, but what stands
    // inside it (a colon that reads as JSON_OBJECT's) is not vouched for.
    return depth == 0 ? Shape::One : Shape::Unbalanced;
  }

 private:
  const SqlToken& tok(std::size_t j) const { return view_[j]; }

  Role role(std::size_t j) const { return roles_[tok(j).word]; }

  bool is_value(std::size_t j) const {
    switch (tok(j).kind) {
      case SqlTokenKind::Number: case SqlTokenKind::Money: case SqlTokenKind::Binary: case SqlTokenKind::String:
      case SqlTokenKind::NString: case SqlTokenKind::Variable: case SqlTokenKind::QuotedName:
      case SqlTokenKind::BracketName: case SqlTokenKind::PseudoColumn:
        return true;
      case SqlTokenKind::Word: return role(j) == Role::None;
      default: return false;
    }
  }

  bool after_with(std::size_t j) const { return j > 0 && role(j - 1) == Role::With; }

  // Whether the "(" at j opens the arguments of the built-in JSON_OBJECT or
  // JSON_OBJECTAGG (a bare word; after a dot it would be a function of ours).
  bool is_json_object_call(std::size_t j) const {
    if (j == 0 || tok(j - 1).kind != SqlTokenKind::Word) return false;
    if (j > 1 && tok(j - 2).kind == SqlTokenKind::Dot) return false;
    std::string_view name = text_of(sql_, tok(j - 1));
    return iequals_ascii(name, "json_object") || iequals_ascii(name, "json_objectagg");
  }

  bool is_comparison(std::size_t j) const {
    const SqlToken& t = tok(j);
    if (t.kind != SqlTokenKind::Operator) return false;
    char c = sql_[t.begin];
    return c == '=' || c == '<' || c == '>' || c == '!';
  }

  // Whether the "(" at j, opening a query, continues the statement: the
  // token before it proves that an expression or a table source follows.
  // A name before it makes a function call only when the query stands in
  // parentheses of its own («ISNULL((SELECT ...), 0)»): no function takes a
  // bare query as its argument.
  bool continues(std::size_t j, bool nested) const {
    std::size_t p = j - 1;
    const SqlToken& t = tok(p);
    switch (t.kind) {
      case SqlTokenKind::Comma: return true;
      case SqlTokenKind::Operator:
        if (t.end - t.begin == 2) return false;  // ::
        // A star after a value multiplies; after SELECT or a dot it is the
        // whole row, and the row list may end there.
        if (sql_[t.begin] == '*') return p > 0 && is_value(p - 1);
        return true;
      case SqlTokenKind::Word:
        switch (role(p)) {
          // AS opens a CTE body; after an alias it cannot stand.
          case Role::Continue: case Role::Select: case Role::SetOp: case Role::Top: case Role::As:
          case Role::Percent:
            return true;
          // TIES is no reserved word: only WITH TIES proves that more follows.
          case Role::Ties: return after_with(p);
          case Role::All:
            return p > 0 && (is_comparison(p - 1) || role(p - 1) == Role::SetOp || role(p - 1) == Role::Select);
          case Role::AnySome: return p > 0 && is_comparison(p - 1);
          case Role::Apply: return p > 0 && role(p - 1) == Role::CrossOuter;
          case Role::None: return nested && p > 0 && starts_expression(p - 1);  // a function call
          default: return false;
        }
      case SqlTokenKind::QuotedName: case SqlTokenKind::BracketName:
        return nested && p > 0 && tok(p - 1).kind == SqlTokenKind::Dot;  // dbo.[fn]((...))
      case SqlTokenKind::Number: case SqlTokenKind::Close:
        return starts_expression(p);  // TOP 5 (SELECT ...), TOP (5) (SELECT ...)
      default: return false;
    }
  }

  // Whether an expression begins right after the token at q, so that a name
  // there followed by "(" is a function call and not an alias.
  bool starts_expression(std::size_t q) const {
    const SqlToken& t = tok(q);
    switch (t.kind) {
      case SqlTokenKind::Operator: return t.end - t.begin == 1;
      case SqlTokenKind::Comma: case SqlTokenKind::Open: case SqlTokenKind::Dot: return true;
      case SqlTokenKind::Number: return q > 0 && role(q - 1) == Role::Top;
      case SqlTokenKind::Close: return q == last_close_ && last_close_after_top_;
      case SqlTokenKind::Word:
        switch (role(q)) {
          case Role::Continue: case Role::Select: case Role::SetOp: case Role::All: case Role::AnySome:
          case Role::Apply: case Role::Percent:
            return true;
          case Role::Ties: return after_with(q);
          default: return false;
        }
      default: return false;
    }
  }

  // A GO that stands on a batch-separator line of the masked text. Asked
  // for tokens in increasing order.
  bool on_go_line(std::size_t k) {
    while (next_go_ < go_words_.size() && go_words_[next_go_].token < k) ++next_go_;
    if (next_go_ == go_words_.size() || go_words_[next_go_].token != k) return false;
    std::size_t m = go_words_[next_go_].offset;
    if (m < line_begin_ || m >= line_end_) {
      std::size_t b = masked_.rfind('\n', m);
      line_begin_ = b == std::string_view::npos ? 0 : b + 1;
      std::size_t e = masked_.find('\n', m);
      line_end_ = e == std::string_view::npos ? masked_.size() : e;
      line_is_go_ = is_go_line(masked_.substr(line_begin_, line_end_ - line_begin_));
    }
    return line_is_go_;
  }

  std::string_view sql_;
  const std::vector<SqlToken>& t_;
  std::string_view masked_;
  const std::vector<MaskedAt>& go_words_;
  std::size_t next_go_ = 0;
  const WordTable<Role>& roles_;
  std::vector<SqlToken> kept_;
  std::span<const SqlToken> view_;
  std::vector<std::size_t> opens_;  // the "(" still open, innermost last
  std::size_t line_begin_ = 1;
  std::size_t line_end_ = 0;
  bool line_is_go_ = false;
  std::size_t last_close_ = SIZE_MAX;
  bool last_close_after_top_ = false;
};

// ------------------------------------------------------------ write road

constexpr std::string_view kWriteStatement = "V zápisové dávce je příkaz, který tam nepatří.";
constexpr std::string_view kWriteForm = "Zápis musí mít tvar EXEC dbo.epx_Lumra_… — tenhle ho nemá.";
constexpr std::string_view kWriteParams = "Parametry zápisu musí být tvaru @Parametr = hodnota.";

// One statement of a write batch, read token by token against the only
// shapes the write road admits. The batch goes to the server whole, so the
// statements are cut at ";" alone: a GO line is text the server would read
// (as an argument or a procedure call), and it fails the shapes.
class WriteStatement {
 public:
  WriteStatement(std::string_view sql, std::span<const SqlToken> t) : sql_(sql), t_(t) {}

  // DECLARE @a type [, @b type ...], types as name, name(max), name(n) or
  // name(n, m); no initial values.
  bool is_declare() {
    k_ = 0;
    if (!word("declare")) return false;
    do {
      if (!variable() || !name()) return false;
      if (kind(SqlTokenKind::Open)) {
        if (!word("max")) {
          if (!digits()) return false;
          if (kind(SqlTokenKind::Comma) && !digits()) return false;
        }
        if (!kind(SqlTokenKind::Close)) return false;
      }
    } while (kind(SqlTokenKind::Comma));
    return end();
  }

  // SELECT @a AS name [, @b AS name ...]: the variables handed back.
  bool is_select_assign() {
    k_ = 0;
    if (!word("select")) return false;
    do {
      if (!variable() || !word("as")) return false;
      if (!name() && !kind(SqlTokenKind::QuotedName) && !kind(SqlTokenKind::BracketName)) return false;
    } while (kind(SqlTokenKind::Comma));
    return end();
  }

  // EXEC or EXECUTE, optionally dbo. glued to the name, the procedure's name
  // as one bare word, then nothing or @name = value pairs. Answers the name
  // as the server will call it, or the refusal.
  std::expected<std::string, std::string> exec_call() {
    k_ = 0;
    if (!word("exec") && !word("execute")) return refuse(kWriteForm);
    if (at_word("dbo") && k_ + 2 < t_.size() && t_[k_ + 1].kind == SqlTokenKind::Dot) {
      if (t_[k_].end != t_[k_ + 1].begin || t_[k_ + 1].end != t_[k_ + 2].begin) return refuse(kWriteForm);
      k_ += 2;
    }
    if (k_ < t_.size() && (t_[k_].kind == SqlTokenKind::QuotedName || t_[k_].kind == SqlTokenKind::BracketName)) {
      // A quoted name reads "x" to the guard: not a name it can vouch for.
      return std::unexpected(std::string("Akce smí spustit jen procedury epx_Lumra_*, ne 'x'."));
    }
    std::size_t at = k_;
    if (!name()) return refuse(kWriteForm);
    std::string_view proc = text_of(sql_, t_[at]);
    if (!istarts_with_ascii(proc, "epx_lumra_")) {
      return std::unexpected("Akce smí spustit jen procedury epx_Lumra_*, ne '" + std::string(proc) + "'.");
    }
    if (!end()) {
      do {
        if (!variable() || !op('=') || !value()) return refuse(kWriteParams);
      } while (kind(SqlTokenKind::Comma));
      if (!end()) return refuse(kWriteParams);
    }
    return std::string(proc);
  }

 private:
  static std::unexpected<std::string> refuse(std::string_view text) { return std::unexpected(std::string(text)); }

  bool end() const { return k_ == t_.size(); }

  bool kind(SqlTokenKind kind) {
    if (k_ >= t_.size() || t_[k_].kind != kind) return false;
    ++k_;
    return true;
  }

  bool op(char c) {
    if (k_ >= t_.size() || t_[k_].kind != SqlTokenKind::Operator || t_[k_].end - t_[k_].begin != 1 ||
        sql_[t_[k_].begin] != c) {
      return false;
    }
    ++k_;
    return true;
  }

  // A bare word of ASCII letters, digits and "_" only, not beginning with a digit.
  static bool plain(std::string_view text) {
    if (text.empty() || (text[0] >= '0' && text[0] <= '9')) return false;
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return sqlscan::kAsciiWordByte[static_cast<unsigned char>(c)]; });
  }

  bool at_word(std::string_view lower) const {
    return k_ < t_.size() && t_[k_].kind == SqlTokenKind::Word && iequals_ascii(text_of(sql_, t_[k_]), lower);
  }

  bool word(std::string_view lower) {
    if (!at_word(lower)) return false;
    ++k_;
    return true;
  }

  bool name() {
    if (k_ >= t_.size() || t_[k_].kind != SqlTokenKind::Word || !plain(text_of(sql_, t_[k_]))) return false;
    ++k_;
    return true;
  }

  // @name: one @ and a plain name.
  bool variable() {
    if (k_ >= t_.size() || t_[k_].kind != SqlTokenKind::Variable) return false;
    if (!plain(text_of(sql_, t_[k_]).substr(1))) return false;
    ++k_;
    return true;
  }

  bool digits() {
    if (k_ >= t_.size() || t_[k_].kind != SqlTokenKind::Number || t_[k_].flags != 0) return false;
    std::string_view text = text_of(sql_, t_[k_]);
    if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    ++k_;
    return true;
  }

  // A decimal number: digits, optionally a dot and more digits.
  bool decimal() {
    if (k_ >= t_.size() || t_[k_].kind != SqlTokenKind::Number || t_[k_].flags != 0) return false;
    std::string_view text = text_of(sql_, t_[k_]);
    std::size_t dot = text.find('.');
    auto all_digits = [](std::string_view d) {
      return !d.empty() && std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (!all_digits(text.substr(0, dot)) || (dot != std::string_view::npos && !all_digits(text.substr(dot + 1)))) {
      return false;
    }
    ++k_;
    return true;
  }

  // A string literal (N or not), NULL, a number with an optional sign glued
  // to it, or a variable with an optional OUT / OUTPUT.
  bool value() {
    if (kind(SqlTokenKind::String) || kind(SqlTokenKind::NString) || word("null")) return true;
    if (k_ + 1 < t_.size() && t_[k_].kind == SqlTokenKind::Operator && t_[k_].end == t_[k_ + 1].begin &&
        (sql_[t_[k_].begin] == '-' || sql_[t_[k_].begin] == '+')) {
      ++k_;
      return decimal();
    }
    if (decimal()) return true;
    if (!variable()) return false;
    if (!word("output")) (void)word("out");
    return true;
  }

  std::string_view sql_;
  std::span<const SqlToken> t_;
  std::size_t k_ = 0;
};

std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += sep;
    out += items[i];
  }
  return out;
}

}  // namespace

SqlSplit split_sql(std::string_view sql) {
  SqlLex lex = lex_sql(sql);
  SqlSplit out;
  if (lex.error != nullptr) {
    out.error = std::string(lex.error->message);
    return out;
  }
  std::string masked = masked_text(sql, lex, "x");
  for (std::string_view s : cut_statements(masked)) out.statements.emplace_back(s);
  out.masked = std::move(masked);
  return out;
}

std::optional<std::string> scan_text(std::string_view sql) {
  SqlLex lex = lex_sql(sql);
  if (lex.error != nullptr) return std::nullopt;
  return masked_text(sql, lex, " x ");
}

std::vector<std::string> forbidden_operations(std::string_view masked) {
  SqlLex lex = lex_sql(masked);
  return OperationScan(masked, lex.tokens, true, false).run();
}

std::vector<std::string> statement_keywords(std::string_view masked) {
  SqlLex lex = lex_sql(masked);
  return OperationScan(masked, lex.tokens, false, true).run();
}

std::vector<std::string> drop_exec_words(std::vector<std::string> ops) {
  std::erase_if(ops, [](const std::string& s) { return s == "EXEC" || s == "EXECUTE"; });
  return ops;
}

GuardProblems check_read_query(std::string_view sql) {
  SqlLex lex = lex_sql(sql);
  if (lex.error != nullptr) return {std::string(lex.error->message)};
  // Without a word GO and without a ";" between two other tokens no
  // separator can stand inside the text: it is one statement (or none),
  // beginning with its first other token, and the masked text is not needed.
  const std::vector<SqlToken>& t = lex.tokens;
  std::size_t first = 0;
  std::size_t last = t.size();
  while (first < last && t[first].kind == SqlTokenKind::Semicolon) ++first;
  while (last > first && t[last - 1].kind == SqlTokenKind::Semicolon) --last;
  bool separators = std::any_of(t.begin() + first, t.begin() + last, [&](const SqlToken& k) {
    return k.kind == SqlTokenKind::Semicolon ||
           (k.kind == SqlTokenKind::Word && k.end - k.begin == 2 && iequals_ascii(text_of(sql, k), "go"));
  });
  std::vector<MaskedAt> go_words;
  std::string spaced;
  std::size_t count = first < last ? 1 : 0;
  bool read_start = false;
  if (separators) {
    // Quoted names read " x " so that they never glue to a neighbouring word.
    spaced = masked_text(sql, lex, " x ", &go_words);
    std::vector<std::string_view> statements = cut_statements(spaced);
    count = statements.size();
    read_start = !statements.empty() && starts_read_query(statements.front()) && !begins_with_go(sql, t);
  } else if (count == 1) {
    static const std::uint8_t kSelect = sql_word_id("select");
    static const std::uint8_t kWith = sql_word_id("with");
    read_start = t[first].word == kSelect || t[first].word == kWith;
  }
  GuardProblems problems;
  if (count >= 2) problems.emplace_back(kManyStatements);
  if (!read_start) problems.emplace_back(kNotSelect);
  for (std::string& op : OperationScan(sql, lex.tokens, true, true).run()) problems.push_back(std::move(op));
  for (std::string_view fault : lexical_faults(lex)) problems.emplace_back(fault);
  if (count < 2) {
    Shape shape = StatementShape(sql, lex.tokens, spaced, go_words, !separators && first == 0 && last == t.size()).run();
    if (shape == Shape::Second) problems.insert(problems.begin(), std::string(kManyStatements));
    if (shape == Shape::Unbalanced) problems.emplace_back(kParens);
  }
  TableScan sources = check_sources(sql, lex.tokens);
  if (sources.unrecognised) problems.emplace_back(kUnknownSource);
  ProblemList limits(problems);
  for (const CallProblem& call : sources.calls) limits.add(call_problem(call));
  object_limits(sql, lex.tokens, sources.object_parts, limits);
  hint_limits(sql, lex.tokens, limits);
  return problems;
}

std::expected<std::string, std::string> check_write_batch(std::string_view sql) {
  SqlLex lex = lex_sql(sql);
  if (lex.error != nullptr) {
    return std::unexpected("Zápisová dávka má vadný tvar (" + std::string(lex.error->message) + ").");
  }
  const std::vector<SqlToken>& t = lex.tokens;
  std::vector<std::span<const SqlToken>> execs;
  for (std::size_t from = 0; from <= t.size();) {
    std::size_t to = from;
    while (to < t.size() && t[to].kind != SqlTokenKind::Semicolon) ++to;
    std::span<const SqlToken> tokens(t.data() + from, to - from);
    from = to + 1;
    if (tokens.empty()) continue;
    if (tokens[0].kind == SqlTokenKind::Word && istarts_with_ascii(text_of(sql, tokens[0]), "exec")) {
      execs.push_back(tokens);
      continue;
    }
    WriteStatement statement(sql, tokens);
    if (!statement.is_declare() && !statement.is_select_assign()) {
      return std::unexpected(std::string(kWriteStatement));
    }
  }
  if (execs.size() != 1) {
    return std::unexpected("Zápis musí být právě jedno EXEC procedury (nalezeno " + std::to_string(execs.size()) +
                           ").");
  }
  std::expected<std::string, std::string> name = WriteStatement(sql, execs.front()).exec_call();
  if (!name) return name;
  std::vector<std::string> ops = drop_exec_words(OperationScan(sql, lex.tokens, true, false).run());
  if (!ops.empty()) {
    return std::unexpected("Zápisová dávka obsahuje nepovolené operace: " + join(ops, ", ") + ".");
  }
  std::vector<std::string_view> faults = lexical_faults(lex);
  if (!faults.empty()) {
    std::string reasons;
    for (std::string_view f : faults) {
      if (!reasons.empty()) reasons += ", ";
      reasons += f;
    }
    return std::unexpected("Zápisová dávka má vadný tvar (" + reasons + ").");
  }
  return name;
}

}  // namespace lumra
