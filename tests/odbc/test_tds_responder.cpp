// The database test stack itself: the real FreeTDS ODBC driver (registered as
// "ODBC Driver 18 for SQL Server") against the scripted TDS responder, and
// the SQLite ODBC driver, through raw ODBC calls.
#include "core/text.hpp"
#include "support/odbc_env.hpp"
#include "support/tds_server.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <optional>
#include <string>
#include <vector>

LUMRA_ODBC_TEST_ENVIRONMENT();

namespace {

using lumra::test::ScriptedServer;
using nlohmann::json;
using ::testing::ElementsAre;

struct Diag {
  std::string state;
  long native = 0;
  std::string message;
};

Diag diag_of(SQLSMALLINT type, SQLHANDLE handle) {
  SQLWCHAR state[6] = {};
  SQLINTEGER native = 0;
  SQLWCHAR msg[1024] = {};
  SQLSMALLINT len = 0;
  Diag d;
  if (SQL_SUCCEEDED(SQLGetDiagRecW(type, handle, 1, state, &native, msg, 1024, &len))) {
    d.state = lumra::utf16_to_utf8(std::u16string_view(reinterpret_cast<char16_t*>(state), 5));
    d.native = native;
    d.message = lumra::utf16_to_utf8(std::u16string_view(reinterpret_cast<char16_t*>(msg),
                                                         static_cast<size_t>(std::min<int>(len, 1023))));
  }
  return d;
}

std::u16string w(std::string_view s) { return lumra::utf8_to_utf16(s); }
SQLWCHAR* wp(std::u16string& s) { return reinterpret_cast<SQLWCHAR*>(s.data()); }

using Row = std::vector<std::optional<std::string>>;

struct Result {
  std::vector<std::string> columns;
  std::vector<Row> rows;
};

// One ODBC connection; everything freed in the destructor.
class Client {
 public:
  Client() {
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_);
    SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3_80), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_);
  }
  ~Client() {
    if (stmt_) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
    if (connected_) SQLDisconnect(dbc_);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    SQLFreeHandle(SQL_HANDLE_ENV, env_);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Empty state on success.
  Diag connect(const std::string& cs) {
    auto text = w(cs);
    SQLRETURN rc = SQLDriverConnectW(dbc_, nullptr, wp(text), static_cast<SQLSMALLINT>(text.size()),
                                     nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    if (!SQL_SUCCEEDED(rc)) return diag_of(SQL_HANDLE_DBC, dbc_);
    connected_ = true;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt_);
    return {};
  }

  Diag exec(const std::string& sql) {
    auto text = w(sql);
    SQLRETURN rc = SQLExecDirectW(stmt_, wp(text), static_cast<SQLINTEGER>(text.size()));
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) return diag_of(SQL_HANDLE_STMT, stmt_);
    return {};
  }

  // Reads the current result (columns and every row, values as SQL_C_WCHAR
  // in small parts so long values need several calls).  Stops at the first
  // failure and returns its diagnostic.
  Diag read(Result& out) {
    out = {};
    SQLSMALLINT ncols = 0;
    if (!SQL_SUCCEEDED(SQLNumResultCols(stmt_, &ncols))) return diag_of(SQL_HANDLE_STMT, stmt_);
    for (SQLUSMALLINT c = 1; c <= ncols; ++c) {
      SQLWCHAR name[256] = {};
      SQLSMALLINT len = 0;
      SQLColAttributeW(stmt_, c, SQL_DESC_NAME, name, sizeof name, &len, nullptr);
      out.columns.push_back(lumra::utf16_to_utf8(
          std::u16string_view(reinterpret_cast<char16_t*>(name), static_cast<size_t>(len) / 2)));
    }
    if (ncols == 0) return {};
    for (;;) {
      SQLRETURN rc = SQLFetch(stmt_);
      if (rc == SQL_NO_DATA) return {};
      if (!SQL_SUCCEEDED(rc)) return diag_of(SQL_HANDLE_STMT, stmt_);
      Row row;
      for (SQLUSMALLINT c = 1; c <= ncols; ++c) {
        std::u16string value;
        bool null = false;
        for (;;) {
          char16_t buf[128];
          SQLLEN ind = 0;
          rc = SQLGetData(stmt_, c, SQL_C_WCHAR, buf, sizeof buf, &ind);
          if (rc == SQL_NO_DATA) break;
          if (!SQL_SUCCEEDED(rc)) return diag_of(SQL_HANDLE_STMT, stmt_);
          if (ind == SQL_NULL_DATA) {
            null = true;
            break;
          }
          size_t got = (ind == SQL_NO_TOTAL || ind >= static_cast<SQLLEN>(sizeof buf))
                           ? sizeof buf / 2 - 1
                           : static_cast<size_t>(ind) / 2;
          value.append(buf, got);
          if (rc == SQL_SUCCESS) break;
        }
        if (null) {
          row.push_back(std::nullopt);
        } else {
          row.push_back(lumra::utf16_to_utf8(value));
        }
      }
      out.rows.push_back(std::move(row));
    }
  }

  // SQLMoreResults: true when another result is there; a failure fills diag.
  bool more(Diag& diag) {
    SQLRETURN rc = SQLMoreResults(stmt_);
    if (rc == SQL_NO_DATA) return false;
    if (!SQL_SUCCEEDED(rc)) {
      diag = diag_of(SQL_HANDLE_STMT, stmt_);
      return false;
    }
    return true;
  }

  SQLLEN row_count() {
    SQLLEN n = -1;
    SQLRowCount(stmt_, &n);
    return n;
  }

 private:
  SQLHENV env_ = SQL_NULL_HENV;
  SQLHDBC dbc_ = SQL_NULL_HDBC;
  SQLHSTMT stmt_ = SQL_NULL_HSTMT;
  bool connected_ = false;
};

json rows_reply(std::vector<std::string> columns, json rows) {
  return {{"columns", columns}, {"rows", rows}};
}

json error_reply(int number, int state, int cls, const std::string& message) {
  return {{"error", {{"number", number}, {"state", state}, {"class", cls}, {"message", message}}}};
}

json rule(const std::string& sql, json replies) { return {{"sql", sql}, {"replies", replies}}; }

TEST(TdsResponder, ResultSetWithNullCzechTextAndLongValue) {
  const std::string long_value = [] {
    std::string s;
    for (int i = 0; i < 1500; ++i) s += "řádek" + std::to_string(i % 10);  // 9000 units
    return s;
  }();
  ScriptedServer server({{"rules",
                          {rule("SELECT a, b FROM t",
                                {rows_reply({"a", "b"}, {{"1", nullptr},
                                                         {"Příliš žluťoučký kůň", "úpěl"},
                                                         {nullptr, long_value}})})}}});
  Client client;
  ASSERT_EQ(client.connect(server.connection_string("u1", "secret", "DB1")).message, "");
  ASSERT_EQ(client.exec("SELECT a, b FROM t").message, "");
  Result result;
  ASSERT_EQ(client.read(result).message, "");
  EXPECT_THAT(result.columns, ElementsAre("a", "b"));
  ASSERT_EQ(result.rows.size(), 3u);
  EXPECT_EQ(result.rows[0], (Row{"1", std::nullopt}));
  EXPECT_EQ(result.rows[1], (Row{"Příliš žluťoučký kůň", "úpěl"}));
  EXPECT_EQ(result.rows[2][0], std::nullopt);
  EXPECT_EQ(result.rows[2][1], long_value);
  EXPECT_THAT(server.batches(), ElementsAre("SELECT a, b FROM t"));
}

}  // namespace
