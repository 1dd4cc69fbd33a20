// The value reader against a driver that misstates the lengths of a value's
// parts. No driver here does that on demand, so this executable has a
// stand-in for SQLGetData linked in front of the driver manager
// (--wrap=SQLGetData, see tests/CMakeLists.txt): every call goes on to the
// real driver (FreeTDS against the scripted server, or SQLite), which writes
// the part as it always does, and the stand-in then changes only the length
// the reader is told. Whatever the length says, a value is read whole or the
// read fails: it is never cut short or padded with what the driver did not
// write.
#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <string>
#include <vector>

#include "base/text.hpp"
#include "core/database.hpp"
#include "core/db_prava.hpp"
#include "core/odbc.hpp"
#include "support/command_fixture.hpp"
#include "support/odbc_env.hpp"
#include "support/tds_server.hpp"

LUMRA_ODBC_TEST_ENVIRONMENT();

namespace {

// How the stand-in misstates a part's length: only lengths the driver gave,
// of text (SQL_C_WCHAR) and byte (SQL_C_BINARY) parts with room for data. The
// last part is the one whose true length fits its room.
enum class Lie {
  none,
  more,       // every length one unit (a character or a byte) more than the driver's
  less,       // every length one unit less
  more_last,  // the last part's length one unit more
  less_last,  // the last part's length one unit less
  no_total,   // SQL_NO_TOTAL for every length, the last part's too
  warn_full,  // honest lengths, but a last part that fills its room comes with a warning, as a cut one does
};

const char* name_of(Lie lie) {
  switch (lie) {
    case Lie::none: return "honest";
    case Lie::more: return "one more every part";
    case Lie::less: return "one less every part";
    case Lie::more_last: return "one more in the last part";
    case Lie::less_last: return "one less in the last part";
    case Lie::no_total: return "SQL_NO_TOTAL every part";
    case Lie::warn_full: return "a warning with a full last part";
  }
  return "?";
}

struct StandIn {
  Lie lie = Lie::none;
  SQLUSMALLINT column = 0;                 // the column it lies about; 0: every column
  std::vector<SQLSMALLINT> types_asked;    // the C type of every call since the last clear
};
StandIn g_stand_in;

}  // namespace

extern "C" SQLRETURN __real_SQLGetData(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN*);

extern "C" SQLRETURN __wrap_SQLGetData(SQLHSTMT statement, SQLUSMALLINT column, SQLSMALLINT type,
                                       SQLPOINTER target, SQLLEN room, SQLLEN* indicator) {
  const SQLRETURN rc = __real_SQLGetData(statement, column, type, target, room, indicator);
  g_stand_in.types_asked.push_back(type);
  if (!SQL_SUCCEEDED(rc) || indicator == nullptr || *indicator < 0 || room <= 0) return rc;
  if (type != SQL_C_WCHAR && type != SQL_C_BINARY) return rc;
  if (g_stand_in.column != 0 && column != g_stand_in.column) return rc;
  const SQLLEN unit = type == SQL_C_WCHAR ? 2 : 1;
  const SQLLEN terminator = type == SQL_C_WCHAR ? 2 : 0;
  const bool last = *indicator + terminator <= room;
  const bool full = *indicator + terminator == room;
  switch (g_stand_in.lie) {
    case Lie::none: break;
    case Lie::more: *indicator += unit; break;
    case Lie::less: if (*indicator > 0) *indicator -= unit; break;
    case Lie::more_last: if (last) *indicator += unit; break;
    case Lie::less_last: if (last && *indicator > 0) *indicator -= unit; break;
    case Lie::no_total: *indicator = SQL_NO_TOTAL; break;
    case Lie::warn_full: if (full) return SQL_SUCCESS_WITH_INFO; break;
  }
  return rc;
}

namespace lumra {
namespace {

using nlohmann::json;

// A text of `units` UTF-16 units, none of them NUL, that shows where it was cut.
std::string text_of(std::size_t units) {
  static const std::u16string kLetters = u"Příliš žluťoučký kůň úpěl ďábelské ódy 0123456789";
  std::u16string s;
  for (std::size_t i = 0; i < units; ++i) s += kLetters[i % kLetters.size()];
  return utf16_to_utf8(s);
}

// `count` bytes that change from one to the next, as "0x…" for the scripted
// server and as the lowercase hexadecimal the reader writes. None of the
// lengths below ends in 0xA5, the mark of the reader's room: a driver that
// hid a last byte equal to it would go unseen.
std::string bytes_hex(std::size_t count) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (std::size_t i = 0; i < count; ++i) {
    const unsigned byte = static_cast<unsigned>((i * 37 + 11) % 251);
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0x0F];
  }
  return hex;
}

enum class Driver { freetds, sqlite };

struct Case {
  Driver driver;
  bool bytes;          // a varbinary(max) value, read as bytes; else text
  std::size_t length;  // UTF-16 units of the text, or bytes
  Lie lie;
  bool whole;          // read whole; otherwise the read fails
};

// Lengths at the ends of the reader's parts: the first part holds 255 units
// of text and its terminator, or 256 bytes; the parts after it hold the rest.
const std::vector<std::size_t> kTextLengths = {1, 254, 255, 256, 300, 600};
const std::vector<std::size_t> kByteLengths = {1, 255, 256, 257, 300, 600};

std::vector<Case> cases() {
  std::vector<Case> out;
  // Text ends with its terminator: a length that does not end where the
  // terminator stands fails the read, and without a length the terminator
  // tells where each part ends. A part that fills its room with a warning
  // may have been cut where its room ends whatever its length says (a
  // driver that understates does so): the next answer tells.
  for (Driver driver : {Driver::freetds, Driver::sqlite}) {
    for (std::size_t n : kTextLengths) {
      for (Lie lie : {Lie::none, Lie::more, Lie::less, Lie::more_last, Lie::less_last, Lie::no_total, Lie::warn_full}) {
        out.push_back({driver, false, n, lie, lie == Lie::none || lie == Lie::no_total || lie == Lie::warn_full});
      }
    }
  }
  // Bytes have no terminator: fewer bytes told than written show in the room
  // after them, or in the next answer when they fill their room. Without a
  // length the end cannot be told, so the read fails.
  for (std::size_t n : kByteLengths) {
    for (Lie lie : {Lie::none, Lie::less, Lie::less_last, Lie::no_total, Lie::warn_full}) {
      out.push_back({Driver::freetds, true, n, lie, lie == Lie::none || lie == Lie::warn_full});
    }
  }
  // More bytes told than written cannot be told from bytes the driver wrote;
  // it shows only where the length passes the room or disagrees with what the
  // earlier parts left.
  out.push_back({Driver::freetds, true, 256, Lie::more, false});
  for (std::size_t n : {256, 257, 300, 600}) out.push_back({Driver::freetds, true, n, Lie::more_last, false});
  return out;
}

std::string sql_for(bool bytes, std::size_t length) {
  return std::string("SELECT v FROM ") + (bytes ? "b" : "t") + std::to_string(length);
}

class ValueParts : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    json rules = json::array();
    std::string sqlite_script = "CREATE TABLE values_ (n INTEGER, v TEXT);";
    for (std::size_t n : kTextLengths) {
      rules.push_back({{"sql", sql_for(false, n)},
                       {"replies", {{{"columns", {{{"name", "v"}, {"type", "nvarchar(max)"}}}},
                                     {"rows", {{text_of(n)}}}}}}});
      sqlite_script += "INSERT INTO values_ VALUES (" + std::to_string(n) + ", '" + text_of(n) + "');";
    }
    for (std::size_t n : kByteLengths) {
      rules.push_back({{"sql", sql_for(true, n)},
                       {"replies", {{{"columns", {{{"name", "v"}, {"type", "varbinary(max)"}}}},
                                     {"rows", {{"0x" + bytes_hex(n)}}}}}}});
    }
    rules.push_back({{"sql", "SELECT a, b FROM dva"},
                     {"replies", {{{"columns", {{{"name", "a"}, {"type", "nvarchar(max)"}},
                                                {{"name", "b"}, {"type", "nvarchar(max)"}}}},
                                   {"rows", json::array({json::array({"ano", text_of(300)})})}}}}});
    server_ = new test::ScriptedServer({{"rules", rules}});
    auto tds = session_connection_string(test::explicit_session(server_->address()));
    ASSERT_TRUE(tds) << tds.error();
    tds_ = new std::string(*tds);
    sqlite_ = new std::string(test::sqlite_connection_string(test::make_sqlite_database(sqlite_script)));
  }
  static void TearDownTestSuite() {
    delete server_;
    delete tds_;
    delete sqlite_;
    server_ = nullptr;
    tds_ = sqlite_ = nullptr;
  }
  void TearDown() override { g_stand_in = {}; }

  static std::string sql_of(const Case& c) {
    if (c.driver == Driver::sqlite) return "SELECT v FROM values_ WHERE n = " + std::to_string(c.length);
    return sql_for(c.bytes, c.length);
  }

  static test::ScriptedServer* server_;
  static std::string* tds_;
  static std::string* sqlite_;
};
test::ScriptedServer* ValueParts::server_ = nullptr;
std::string* ValueParts::tds_ = nullptr;
std::string* ValueParts::sqlite_ = nullptr;

TEST_F(ValueParts, MisstatedLengthsNeverCutOrPadAValue) {
  auto tds = odbc::Connection::open(*tds_);
  ASSERT_TRUE(tds) << tds.error();
  auto sqlite = odbc::Connection::open(*sqlite_);
  ASSERT_TRUE(sqlite) << sqlite.error();
  odbc::WideValue value;  // reused, as the runner reuses it row after row
  for (const Case& c : cases()) {
    SCOPED_TRACE(std::string(c.driver == Driver::sqlite ? "SQLite " : "FreeTDS ") + (c.bytes ? "bytes " : "text ") +
                 std::to_string(c.length) + ", " + name_of(c.lie));
    auto statement = (c.driver == Driver::sqlite ? *sqlite : *tds).execute(sql_of(c));
    ASSERT_TRUE(statement) << statement.error();
    auto row = statement->fetch();
    ASSERT_TRUE(row && *row);
    g_stand_in.lie = c.lie;
    auto read = statement->read(1, value);
    g_stand_in.lie = Lie::none;
    const std::string expected = c.bytes ? bytes_hex(c.length) : text_of(c.length);
    if (c.whole) {
      EXPECT_TRUE(read) << read.error();
      EXPECT_TRUE(utf16_to_utf8(value.view()) == expected) << "read as " << value.view().size() << " units";
    } else {
      EXPECT_FALSE(read) << "read as " << value.view().size() << " units against " << c.length
                         << (utf16_to_utf8(value.view()) == expected ? " (whole)" : " (not the value)");
      if (!read) {
        EXPECT_TRUE(read.error().starts_with("ODBC emitted an error calling 'SQLGetData':")) << read.error();
      }
      EXPECT_EQ(value.view().size(), 0u);
    }
  }
}

// The runner names the column whose value could not be read whole.
TEST_F(ValueParts, TheRunnerNamesTheColumnThatCouldNotBeRead) {
  g_stand_in.lie = Lie::less;
  g_stand_in.column = 2;
  auto run = run_query_at(*tds_, "SELECT a, b FROM dva");
  ASSERT_TRUE(run.error);
  EXPECT_TRUE(run.error->starts_with("read col 2: ODBC emitted an error calling 'SQLGetData':")) << *run.error;
  EXPECT_EQ(run.result, "");

  g_stand_in.lie = Lie::none;
  run = run_query_at(*tds_, "SELECT a, b FROM dva");
  ASSERT_FALSE(run.error) << *run.error;
  EXPECT_EQ(run.result, "a\tb\nano\t" + text_of(300) + "\n");
}

// Text is asked for as UTF-16 and as nothing else; binary values as their
// bytes.
TEST_F(ValueParts, TextIsAskedForAsUtf16BytesAsBytes) {
  for (Driver driver : {Driver::freetds, Driver::sqlite}) {
    for (bool bytes : {false, true}) {
      if (bytes && driver == Driver::sqlite) continue;  // SQLite's driver describes blobs as text
      for (std::size_t n : bytes ? kByteLengths : kTextLengths) {
        const Case c{driver, bytes, n, Lie::none, true};
        SCOPED_TRACE(sql_of(c));
        g_stand_in.types_asked.clear();
        auto rows = query_rows(driver == Driver::sqlite ? *sqlite_ : *tds_, sql_of(c));
        ASSERT_TRUE(rows) << rows.error();
        EXPECT_EQ(*rows, std::vector<std::string>{bytes ? bytes_hex(n) : text_of(n)});
        ASSERT_FALSE(g_stand_in.types_asked.empty());
        for (SQLSMALLINT type : g_stand_in.types_asked) EXPECT_EQ(type, bytes ? SQL_C_BINARY : SQL_C_WCHAR);
      }
    }
  }
}

}  // namespace
}  // namespace lumra
