#include "core/database.hpp"
#include "core/odbc.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumra {
namespace {

const SqlServerDriver kDriver{"ODBC Driver 18 for SQL Server"};
constexpr const char* kBraceRefusalTail =
    " obsahuje znak } a zároveň středník, úvodní { nebo mezeru na začátku či konci; "
    "takovou hodnotu nelze ovladači bezpečně předat";

TEST(DriverChoice, MicrosoftsInOrderThenFreeTdsAsRegisteredElseSqlServer) {
  using L = odbc::DriverListing;
  const L sqlite{"SQLite3", "libsqlite3odbc.so"};
  const L debian_freetds{"FreeTDS", "libtdsodbc.so"};
  struct Case {
    std::vector<L> installed;
    SqlServerDriver expected;
  };
  const std::vector<Case> cases = {
      {{}, {"SQL Server", false, false}},
      {{sqlite, {"PostgreSQL", "psqlodbcw.so"}}, {"SQL Server", false, false}},
      {{{"SQL Server Native Client 11.0", "x"}, {"ODBC Driver 17 for SQL Server", "libmsodbcsql-17.so"}},
       {"ODBC Driver 17 for SQL Server", false, true}},
      {{{"SQL Server", "a"}, {"ODBC Driver 18 for SQL Server", "b"}}, {"ODBC Driver 18 for SQL Server", false, true}},
      {{{"SQL Server Native Client 10.0", "a"}, {"SQL Server Native Client 11.0", "b"}},
       {"SQL Server Native Client 11.0", false, true}},
      {{{"odbc driver 18 for sql server", "x"}}, {"SQL Server", false, false}},  // names compare exactly
      // Debian's own registration of tdsodbc, as the system leaves it.
      {{sqlite, debian_freetds}, {"FreeTDS", true, true}},
      // Microsoft's driver wins over FreeTDS when both are there.
      {{debian_freetds, {"ODBC Driver 18 for SQL Server", "/opt/microsoft/msodbcsql18/lib64/libmsodbcsql-18.so"}},
       {"ODBC Driver 18 for SQL Server", false, true}},
      // FreeTDS under any name, known by its library, whatever the path and version suffix.
      {{{"TDS", "/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so"}}, {"TDS", true, true}},
      {{{"mssql", "/usr/local/lib/libtdsodbc.so.0.0.0"}}, {"mssql", true, true}},
      {{{"freetds 1.3", ""}}, {"freetds 1.3", true, true}},
      // A Microsoft name that points at FreeTDS still gets FreeTDS's pins.
      {{{"ODBC Driver 18 for SQL Server", "libtdsodbc.so"}}, {"ODBC Driver 18 for SQL Server", true, true}},
      {{{"SQL Server", "/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so"}, debian_freetds}, {"SQL Server", true, true}},
      // Not FreeTDS: a library that merely contains the letters.
      {{{"Other", "/usr/lib/libmytdsodbc.so"}}, {"SQL Server", false, false}},
  };
  for (const auto& c : cases) {
    auto chosen = choose_sql_server_driver(c.installed);
    SCOPED_TRACE(c.expected.name);
    EXPECT_EQ(chosen.name, c.expected.name);
    EXPECT_EQ(chosen.freetds, c.expected.freetds);
    EXPECT_EQ(chosen.found, c.expected.found);
  }
}

TEST(ConnectionString, FreeTdsPinsProtocolAndCharacterSetInBothForms) {
  const SqlServerDriver freetds{"FreeTDS", true, true};
  auto sql = build_connection_string(freetds, "db.example,1433", "DB1", SqlCredentials{"u", "p"});
  ASSERT_TRUE(sql);
  EXPECT_EQ(*sql,
            "Driver={FreeTDS};Server=db.example,1433;Database=DB1;Uid=u;Pwd=p;"
            "TrustServerCertificate=yes;AutoTranslate=no;TDS_Version=7.4;ClientCharset=UTF-8;");
  auto windows = build_connection_string(freetds, "srv\\inst", "DB1", std::nullopt);
  ASSERT_TRUE(windows);
  EXPECT_EQ(*windows,
            "Driver={FreeTDS};Server=srv\\inst;Database=DB1;Trusted_Connection=yes;"
            "TrustServerCertificate=yes;AutoTranslate=no;TDS_Version=7.4;ClientCharset=UTF-8;");
  EXPECT_EQ(connection_summary(*sql), "[Driver={FreeTDS};Server=db.example,1433;Database=DB1]");
}

TEST(ConnectionValue, QuotedOnlyWhenThePlainFormWouldChangeMeaning) {
  struct Case {
    std::string value;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"plain", "plain"},
      {"", ""},
      {"a}b", "a}b"},              // a '}' alone stays byte-identical
      {"a{b", "a{b"},              // '{' inside is harmless
      {"pa=ss", "pa=ss"},
      {"Ünïcode ž", "Ünïcode ž"},
      {"a;b", "{a;b}"},
      {"{abc", "{{abc}"},
      {"{", "{{}"},
      {" lead", "{ lead}"},
      {"trail ", "{trail }"},
      {"tab\t", "{tab\t}"},
      {"in side", "in side"},
      {"}", "}"},
      {"a}}b", "a}}b"},
      {"}x{", "}x{"},
  };
  for (const auto& c : cases) {
    auto quoted = quote_connection_value("Pwd", c.value);
    ASSERT_TRUE(quoted) << c.value;
    EXPECT_EQ(*quoted, c.expected) << c.value;
  }
}

TEST(ConnectionValue, NulIsRefusedWithoutShowingTheValue) {
  auto quoted = quote_connection_value("Pwd", std::string("se\0cret", 7));
  ASSERT_FALSE(quoted);
  EXPECT_EQ(quoted.error(), "Připojení: hodnota Pwd obsahuje znak NUL");
  auto built = build_connection_string(kDriver, "srv", "db", SqlCredentials{"u", std::string("p\0", 2)});
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error(), "Připojení: hodnota Pwd obsahuje znak NUL");
}

// A value that needs braces cannot hold a '}': FreeTDS ends the braces at the
// first '}' whether or not it is doubled, and reads the rest as new keys.
TEST(ConnectionValue, BraceInABracedValueIsRefusedWithoutShowingTheValue) {
  const std::vector<std::string> values = {
      "a;b}c", "{a}", "{}", "{x};Uid=sa", " x}", "x} ", "\tx}", "x}\n",
      "x};Database=EVIL;Uid=sa;", "DB1};Database=OTHER", "}};Uid=sa", "};",
  };
  for (const std::string key : {"Server", "Database", "Uid", "Pwd"}) {
    for (const auto& value : values) {
      SCOPED_TRACE(key + " " + value);
      auto quoted = quote_connection_value(key, value);
      ASSERT_FALSE(quoted);
      EXPECT_EQ(quoted.error(), "Připojení: hodnota " + key + kBraceRefusalTail);
    }
  }
  // Every value of both forms is checked, each under its own key.
  struct Case {
    std::string server, database, user, password, key;
  };
  const std::vector<Case> cases = {
      {"srv};Database=EVIL", "DB1", "u", "p", "Server"},
      {"srv", "DB1};Database=OTHER", "u", "p", "Database"},
      {"srv", "DB1", "{sa}", "p", "Uid"},
      {"srv", "DB1", "u", "x};Database=EVIL;Uid=sa;", "Pwd"},
  };
  for (const auto& c : cases) {
    auto built = build_connection_string(kDriver, c.server, c.database, SqlCredentials{c.user, c.password});
    ASSERT_FALSE(built) << *built;
    EXPECT_EQ(built.error(), "Připojení: hodnota " + c.key + kBraceRefusalTail);
    EXPECT_EQ(built.error().find("EVIL"), std::string::npos);
    EXPECT_EQ(built.error().find("OTHER"), std::string::npos);
  }
  auto windows = build_connection_string(kDriver, "srv", " {DB1}", std::nullopt);
  ASSERT_FALSE(windows);
  EXPECT_EQ(windows.error(), "Připojení: hodnota Database" + std::string(kBraceRefusalTail));
  auto driver = build_connection_string({"SQL}Server"}, "srv", "DB1", std::nullopt);
  ASSERT_FALSE(driver);
  EXPECT_EQ(driver.error(), "Připojení: hodnota Driver" + std::string(kBraceRefusalTail));
}

// A port is plain digits from 1 to 65535 after the server's comma; anything
// else would reach a port the value does not name (drivers read it with
// atoi, and FreeTDS keeps its low 16 bits), so it is refused naming the key.
TEST(ConnectionString, ServerPortIsPlainDigitsInRange) {
  const std::vector<std::string> refused = {
      "127.0.0.1,0",      "127.0.0.1,65536",    "127.0.0.1,67969",   "127.0.0.1,99999999999999999999",
      "127.0.0.1,1433x",  "127.0.0.1,x1433",    "127.0.0.1,",        "127.0.0.1,-1433",
      "127.0.0.1,+1433",  "127.0.0.1,14 33",    "127.0.0.1,0x59a",   "127.0.0.1,1433,1434",
      "db,1433\\INST,",  "127.0.0.1,１４３３",
  };
  for (const auto& server : refused) {
    SCOPED_TRACE(server);
    for (const auto& login : {std::optional<SqlCredentials>{}, std::optional<SqlCredentials>{SqlCredentials{"u", "p"}}}) {
      auto built = build_connection_string(kDriver, server, "DB1", login);
      ASSERT_FALSE(built) << *built;
      EXPECT_EQ(built.error(), "Připojení: hodnota Server má za čárkou port, který není celé číslo od 1 do 65535");
    }
  }
  for (const std::string server : {"db.firma.cz,1433", "127.0.0.1,1", "127.0.0.1,65535", "127.0.0.1,01433",
                                   "db.firma.cz", "db\\TRAMOR", "db\\TRAMOR,1433", "", " db , 1433 "}) {
    SCOPED_TRACE(server);
    EXPECT_TRUE(build_connection_string(kDriver, server, "DB1", SqlCredentials{"u", "p"}));
  }
}

// No SQL Server login holds a backslash; FreeTDS takes DOMAIN\user for a
// Windows login and sends neither the name nor the password as typed. The SQL
// form refuses such a name; the Windows form has none.
TEST(ConnectionString, SqlLoginWithABackslashIsRefused) {
  for (const std::string user : {"DOMENA\\sa", "\\sa", "sa\\", "a\\b\\c"}) {
    SCOPED_TRACE(user);
    auto built = build_connection_string(kDriver, "srv", "DB1", SqlCredentials{user, "tajne"});
    ASSERT_FALSE(built) << *built;
    EXPECT_EQ(built.error(), "Připojení: hodnota Uid obsahuje zpětné lomítko; přihlašovací jméno SQL Serveru ho "
                             "obsahovat nemůže (jméno ve tvaru DOMÉNA\\uživatel je účet Windows)");
    EXPECT_EQ(built.error().find("tajne"), std::string::npos);
  }
  EXPECT_TRUE(build_connection_string(kDriver, "srv", "DB1", SqlCredentials{"sa", "pa\\ss"}));  // a password may
}

TEST(ConnectionString, BothForms) {
  auto windows = build_connection_string(kDriver, "srv\\inst", "DB1", std::nullopt);
  ASSERT_TRUE(windows);
  EXPECT_EQ(*windows,
            "Driver={ODBC Driver 18 for SQL Server};Server=srv\\inst;Database=DB1;Trusted_Connection=yes;"
            "TrustServerCertificate=yes;AutoTranslate=no;");
  auto sql = build_connection_string(kDriver, "srv", "DB1", SqlCredentials{"lumra_0badc0de", "Eabc"});
  ASSERT_TRUE(sql);
  EXPECT_EQ(*sql,
            "Driver={ODBC Driver 18 for SQL Server};Server=srv;Database=DB1;Uid=lumra_0badc0de;Pwd=Eabc;"
            "TrustServerCertificate=yes;AutoTranslate=no;");
  auto quoted = build_connection_string({"SQL Server"}, " srv", "my;db", SqlCredentials{"u}", "p;w{d"});
  ASSERT_TRUE(quoted);
  EXPECT_EQ(*quoted,
            "Driver={SQL Server};Server={ srv};Database={my;db};Uid=u};Pwd={p;w{d};"
            "TrustServerCertificate=yes;AutoTranslate=no;");
  auto empty = build_connection_string(kDriver, "", "", SqlCredentials{"", ""});
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, "Driver={ODBC Driver 18 for SQL Server};Server=;Database=;Uid=;Pwd=;"
                    "TrustServerCertificate=yes;AutoTranslate=no;");
}

TEST(ConnectionSummary, KeepsDriverServerDatabaseOnly) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"Driver={ODBC Driver 18 for SQL Server};Server=srv;Database=DB1;Trusted_Connection=yes;"
       "TrustServerCertificate=yes;AutoTranslate=no;",
       "[Driver={ODBC Driver 18 for SQL Server};Server=srv;Database=DB1]"},
      {"Driver={D};Server=s;Database=d;Uid=u;Pwd=secret;TrustServerCertificate=yes;", "[Driver={D};Server=s;Database=d]"},
      // A quoted password never leaks, not even a piece that reads like a key.
      {"Driver={D};Server=s;Database=d;Uid=u;Pwd={x;Server=evil;y}}z};", "[Driver={D};Server=s;Database=d]"},
      {"Driver={D};Server=s;Database={a;b};Pwd=p", "[Driver={D};Server=s;Database={a;b}]"},
      {"  SERVER = s ; database=d;DRIVER={D}", "[SERVER = s;database=d;DRIVER={D}]"},
      {"Uid=u;Pwd=p;", "[]"},
      {"", "[]"},
      {"Server;Database", "[]"},  // pieces without '=' are dropped
      {"Server=a{b;Database=c", "[Server=a{b;Database=c]"},  // a brace opens only at the value's start
      {"Pwd={unclosed;Server=x", "[]"},
  };
  for (const auto& c : cases) EXPECT_EQ(connection_summary(c.input), c.expected) << c.input;
}

TEST(BatchInserts, ChunksOf900) {
  EXPECT_EQ(batch_inserts("INSERT INTO t (a) VALUES", {}), "");
  EXPECT_EQ(batch_inserts("INSERT INTO t (a) VALUES", {"(1)"}), "INSERT INTO t (a) VALUES (1);");
  EXPECT_EQ(batch_inserts("H", {"(1)", "(2)"}), "H (1), (2);");

  std::vector<std::string> rows;
  for (int i = 0; i < 901; ++i) rows.push_back("(" + std::to_string(i) + ")");
  std::vector<std::string> first(rows.begin(), rows.begin() + 900);
  std::string one = batch_inserts("H", first);
  EXPECT_EQ(one.find('\n'), std::string::npos);
  EXPECT_TRUE(one.ends_with("(899);"));

  std::string two = batch_inserts("H", rows);
  auto lf = two.find('\n');
  ASSERT_NE(lf, std::string::npos);
  EXPECT_EQ(two.substr(0, lf), one);
  EXPECT_EQ(two.substr(lf + 1), "H (900);");
}

TEST(SplitFields, UnitSeparator) {
  EXPECT_EQ(split_fields("a\x1f" "b\x1f"), (std::vector<std::string>{"a", "b", ""}));
  EXPECT_EQ(split_fields(""), (std::vector<std::string>{""}));
  EXPECT_EQ(split_fields("only"), (std::vector<std::string>{"only"}));
}

}  // namespace
}  // namespace lumra
