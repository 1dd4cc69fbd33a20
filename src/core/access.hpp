// Who may use the program and which tables a login may read, answered afresh
// from the current database for every question (nothing is cached).
//
// A login may use the program when dbo.Tabx_Lumra_Users lists it with
// IsActive = 1; a database without that table has no active users.
//
// The table rights of a login come in one of two kinds:
//   Vyber  the login's access mode is "vyber" (trimmed, lower case exactly):
//          an allow-list, the tables of its allowing profiles ("povolene")
//          that none of its denying profiles ("zakazane") names and that no
//          deny pattern matches. It governs only names beginning with "tab"
//          (any case); other names (the program's views, sys objects) pass.
//   Vse    every other login: the deny patterns set for the login and for
//          everybody (login "*") in dbo.Tabx_Lumra_Deny.
// A deny pattern, trimmed, that ends in "*" is a prefix (compared in full
// Unicode lower case); any other pattern names one table (compared ASCII
// case-insensitively) and the ledger view the server makes of its versions
// under the name it gives it («<table>_Ledger»); "*" alone matches every
// name. The allow-list query leaves out what the deny patterns so name.
//
// The plain lookups absorb every database failure into a default answer:
// no active users, no deny patterns, no allow-list (a failed allow-list query
// after mode "vyber": the empty allow-list). The *_checked forms are for the
// guarded query road, where a lookup that could not be read must not widen
// the rights: they report a failure, except a missing table or column (SQL
// Server errors 207 and 208), which keeps the default of a database without
// the program's tables.
//
// Logins are inserted into the SQL text as N'...' literals with their single
// quotes doubled once, and twice where the login stands inside a text given
// to EXEC. Every database function blocks; each opens and closes its own
// session connection of the given Config. Nothing here logs.
#pragma once
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/config.hpp"
#include "core/sql_tables.hpp"

namespace lumra {

// None: the login has no allow-list. A list (possibly empty): the complete set
// of tables whose names begin with "tab" that the login may read.
using AllowedTables = std::optional<std::vector<std::string>>;

struct TableAccess {
  struct Vyber {
    std::vector<std::string> tables;  // the allow-list
    friend bool operator==(const Vyber&, const Vyber&) = default;
  };
  struct Vse {
    std::vector<std::string> patterns;  // deny patterns of the login and of "*"
    friend bool operator==(const Vse&, const Vse&) = default;
  };
  std::variant<Vyber, Vse> rights;
  friend bool operator==(const TableAccess&, const TableAccess&) = default;
};

// The statements sent, exactly (also for tests and tools).
std::string active_user_sql(std::string_view login);
std::string denied_tables_sql(std::string_view login);
std::string access_mode_sql(std::string_view login);
std::string allowed_tables_sql(std::string_view login);

// True when the login is listed as an active user. Any failure: false.
bool is_active_user(const Config& config, std::string_view login);

// The deny patterns of the login and of "*", in the server's order.
// Any failure: the empty list.
std::vector<std::string> denied_tables(const Config& config, std::string_view login);

// The login's allow-list, or none when its access mode is not "vyber" or
// cannot be read.
AllowedTables allowed_tables(const Config& config, std::string_view login);

// Vyber with allowed_tables when it answers a list, else Vse with denied_tables.
// Takes its own copies so it can run as a job on the blocking pool.
TableAccess table_access(Config config, std::string login);

// is_active_user on owned copies, for the blocking pool.
bool is_active_user_task(Config config, std::string login);

// Why a checked lookup could not be read.
struct LookupFailure {
  std::string text;  // the database layer's failure text (no credentials)
  // Set when no connection could be made (the connection string or the
  // connect failed) or it was lost on the way (SQLSTATE 08xxx or HYT00, and
  // FreeTDS's forms for a closed or reset connection: 01000 / 20017
  // "Unexpected EOF from the server", HY000 / 0): the failure as the query
  // runner words a failed connect ("Připojení: …" or the connection string's
  // refusal, no credentials). The lookup then learnt nothing about rights.
  std::optional<std::string> connection;
};

// As the plain forms, but a lookup that fails for another reason than a
// missing table or column answers its failure.
std::expected<std::vector<std::string>, LookupFailure> denied_tables_checked(const Config& config,
                                                                             std::string_view login);
std::expected<AllowedTables, LookupFailure> allowed_tables_checked(const Config& config, std::string_view login);
std::expected<TableAccess, LookupFailure> table_access_checked(Config config, std::string login);

// is_active_user, except that a lookup without a connection (as above) answers
// its failure; every other failure is still "not active".
std::expected<bool, LookupFailure> is_active_user_checked(const Config& config, std::string_view login);

// True when a pattern of the list (tried in order) matches the table name in
// any form the server may compare it as (name_forms.hpp: without the
// characters a collation gives no weight, decomposed, by its ASCII skeleton,
// with ß, æ, œ as two letters). Only the name is folded: every pattern is
// compared as written, so «Č*» never reads as «C*». A pattern naming one
// table also matches «<table>_Ledger». The table catalogue's marks and
// table_refused under Vse both come from here.
bool matches_table_pattern(std::string_view name, const std::vector<std::string>& patterns);

// True when the rights refuse the referenced table. A reference in the schema
// sys or INFORMATION_SCHEMA (ASCII, any case) is never refused. Under Vse
// it is matches_table_pattern of the name; under Vyber the allow-list governs
// the name when any of its forms begins with "tab", and then only an entry
// equal to the name as written allows it.
bool table_refused(const TableAccess& access, const TableRef& table);

}  // namespace lumra
