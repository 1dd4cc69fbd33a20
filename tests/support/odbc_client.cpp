#include "support/odbc_client.hpp"

#include "base/text.hpp"

#include <algorithm>

namespace lumra::test {
namespace {

std::u16string wide(std::string_view s) { return lumra::utf8_to_utf16(s); }
SQLWCHAR* wp(std::u16string& s) { return reinterpret_cast<SQLWCHAR*>(s.data()); }
std::string narrow(const SQLWCHAR* s, size_t units) {
  return lumra::utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(s), units));
}

}  // namespace

OdbcDiag odbc_diag(SQLSMALLINT handle_type, SQLHANDLE handle) {
  SQLWCHAR state[6] = {};
  SQLINTEGER native = 0;
  SQLWCHAR msg[1024] = {};
  SQLSMALLINT len = 0;
  OdbcDiag d;
  if (SQL_SUCCEEDED(SQLGetDiagRecW(handle_type, handle, 1, state, &native, msg, 1024, &len))) {
    d.state = narrow(state, 5);
    d.native = native;
    d.message = narrow(msg, static_cast<size_t>(std::clamp<int>(len, 0, 1023)));
  }
  return d;
}

OdbcClient::OdbcClient() {
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_);
  SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3_80), 0);
  SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_);
}

OdbcClient::~OdbcClient() {
  if (stmt_) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
  if (connected_) SQLDisconnect(dbc_);
  if (dbc_) SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
  if (env_) SQLFreeHandle(SQL_HANDLE_ENV, env_);
}

OdbcDiag OdbcClient::connect(const std::string& connection_string) {
  auto text = wide(connection_string);
  SQLRETURN rc = SQLDriverConnectW(dbc_, nullptr, wp(text), static_cast<SQLSMALLINT>(text.size()),
                                   nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
  if (!SQL_SUCCEEDED(rc)) return odbc_diag(SQL_HANDLE_DBC, dbc_);
  connected_ = true;
  SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt_);
  return {};
}

OdbcDiag OdbcClient::exec(const std::string& sql) {
  auto text = wide(sql);
  SQLRETURN rc = SQLExecDirectW(stmt_, wp(text), static_cast<SQLINTEGER>(text.size()));
  if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) return odbc_diag(SQL_HANDLE_STMT, stmt_);
  return {};
}

OdbcDiag OdbcClient::read(OdbcResult& out) {
  out = {};
  SQLSMALLINT ncols = 0;
  if (!SQL_SUCCEEDED(SQLNumResultCols(stmt_, &ncols))) return odbc_diag(SQL_HANDLE_STMT, stmt_);
  for (SQLUSMALLINT c = 1; c <= ncols; ++c) {
    SQLWCHAR name[256] = {};
    SQLSMALLINT len = 0;
    SQLColAttributeW(stmt_, c, SQL_DESC_NAME, name, sizeof name, &len, nullptr);
    out.columns.push_back(narrow(name, static_cast<size_t>(std::clamp<int>(len, 0, 510)) / 2));
  }
  if (ncols == 0) return {};
  for (;;) {
    SQLRETURN rc = SQLFetch(stmt_);
    if (rc == SQL_NO_DATA) return {};
    if (!SQL_SUCCEEDED(rc)) return odbc_diag(SQL_HANDLE_STMT, stmt_);
    OdbcRow row;
    for (SQLUSMALLINT c = 1; c <= ncols; ++c) {
      std::u16string value;
      bool null = false;
      for (;;) {
        char16_t buf[128];
        SQLLEN ind = 0;
        rc = SQLGetData(stmt_, c, SQL_C_WCHAR, buf, sizeof buf, &ind);
        if (rc == SQL_NO_DATA) break;
        if (!SQL_SUCCEEDED(rc)) return odbc_diag(SQL_HANDLE_STMT, stmt_);
        if (ind == SQL_NULL_DATA) {
          null = true;
          break;
        }
        const size_t got = (ind == SQL_NO_TOTAL || ind >= static_cast<SQLLEN>(sizeof buf))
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

bool OdbcClient::more(OdbcDiag& diag) {
  SQLRETURN rc = SQLMoreResults(stmt_);
  if (rc == SQL_NO_DATA) return false;
  if (!SQL_SUCCEEDED(rc)) {
    diag = odbc_diag(SQL_HANDLE_STMT, stmt_);
    return false;
  }
  return true;
}

void OdbcClient::close() { SQLFreeStmt(stmt_, SQL_CLOSE); }

void OdbcClient::set_query_timeout(SQLULEN seconds) {
  SQLSetStmtAttr(stmt_, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(seconds), 0);
}

SQLLEN OdbcClient::row_count() {
  SQLLEN n = -1;
  SQLRowCount(stmt_, &n);
  return n;
}

std::vector<std::string> odbc_driver_names() {
  std::vector<std::string> names;
  SQLHENV env = SQL_NULL_HENV;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) return names;
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3_80), 0);
  SQLWCHAR desc[256];
  SQLWCHAR attrs[1024];
  SQLSMALLINT desc_len = 0;
  SQLSMALLINT attrs_len = 0;
  SQLUSMALLINT direction = SQL_FETCH_FIRST;
  while (SQL_SUCCEEDED(SQLDriversW(env, direction, desc, 256, &desc_len, attrs, 1024, &attrs_len))) {
    names.push_back(narrow(desc, static_cast<size_t>(std::clamp<int>(desc_len, 0, 255))));
    direction = SQL_FETCH_NEXT;
  }
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  return names;
}

}  // namespace lumra::test
