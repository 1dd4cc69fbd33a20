#include "core/sql_functions.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <string_view>
#include <unordered_map>

namespace lumra {

namespace {

// The built-in functions of the T-SQL reference, by its categories. Only
// names a reader calls with parentheses are listed; those written without
// (CURRENT_TIMESTAMP, SESSION_USER, @@ROWCOUNT ...) never reach here.
constexpr std::string_view kBuiltins[] = {
    // Aggregate
    "approx_count_distinct", "approx_percentile_cont", "approx_percentile_disc", "avg", "checksum_agg", "count",
    "count_big", "grouping", "grouping_id", "max", "min", "product", "stdev", "stdevp", "string_agg", "sum", "var",
    "varp",
    "json_arrayagg", "json_objectagg",
    // Analytic and ranking
    "cume_dist", "first_value", "lag", "last_value", "lead", "percentile_cont", "percentile_disc", "percent_rank",
    "dense_rank", "ntile", "rank", "row_number",
    // Bit manipulation
    "bit_count", "get_bit", "left_shift", "right_shift", "set_bit",
    // Collation
    "collationproperty", "tertiary_weights",
    // Configuration
    "sessionproperty",
    // Conversion
    "cast", "convert", "parse", "try_cast", "try_convert", "try_parse",
    // Cryptographic: identifiers and properties of keys, hashes, random bytes
    // and verification, which hand out nothing secret.
    "asymkey_id", "asymkeyproperty", "cert_id", "certproperty", "crypt_gen_random", "hashbytes", "is_objectsigned",
    "key_guid", "key_id", "key_name", "symkeyproperty", "verifysignedbyasymkey", "verifysignedbycert",
    // Cursor
    "cursor_status",
    // Data type
    "datalength", "ident_current", "ident_incr", "ident_seed", "identity", "sql_variant_property",
    // Date and time
    "current_timezone", "current_timezone_id", "date_bucket", "dateadd", "datediff", "datediff_big",
    "datefromparts", "datename", "datepart", "datetime2fromparts", "datetimefromparts", "datetimeoffsetfromparts",
    "datetrunc", "day", "eomonth", "getdate", "getutcdate", "isdate", "month", "smalldatetimefromparts",
    "switchoffset", "sysdatetime", "sysdatetimeoffset", "sysutcdatetime", "timefromparts", "todatetimeoffset", "year",
    // Graph
    "edge_id_from_parts", "graph_id_from_edge_id", "graph_id_from_node_id", "node_id_from_parts",
    "object_id_from_edge_id", "object_id_from_node_id", "last_node", "shortest_path",
    // JSON
    "isjson", "json_array", "json_modify", "json_object", "json_path_exists", "json_query", "json_value",
    "json_contains",
    // Logical
    "choose", "greatest", "iif", "least",
    // Mathematical
    "abs", "acos", "asin", "atan", "atn2", "ceiling", "cos", "cot", "degrees", "exp", "floor", "log", "log10", "pi",
    "power", "radians", "rand", "round", "sign", "sin", "sqrt", "square", "tan",
    // Metadata
    "app_name", "applock_mode", "applock_test", "assemblyproperty", "col_length", "col_name", "columnproperty",
    "database_principal_id", "databaseproperty", "databasepropertyex", "db_id", "db_name", "file_id", "file_idex",
    "file_name", "filegroup_id", "filegroup_name", "filegroupproperty", "fileproperty", "filepropertyex",
    "fulltextcatalogproperty", "fulltextserviceproperty", "index_col", "indexkey_property", "indexproperty",
    "object_definition", "object_id", "object_name", "object_schema_name", "objectproperty", "objectpropertyex",
    "original_db_name", "parsename", "schema_id", "schema_name", "scope_identity", "serverproperty", "stats_date",
    "type_id", "type_name", "typeproperty",
    // Security
    "has_dbaccess", "has_perms_by_name", "is_member", "is_rolemember", "is_srvrolemember", "original_login",
    "permissions", "suser_id", "suser_name", "suser_sid", "suser_sname", "user_id", "user_name",
    // String
    "ascii", "char", "charindex", "concat", "concat_ws", "difference", "format", "left", "len", "lower", "ltrim",
    "nchar", "patindex", "quotename", "replace", "replicate", "reverse", "right", "rtrim", "soundex", "space", "str",
    "string_escape", "stuff", "substring", "translate", "trim", "unicode", "unistr", "upper", "base64_encode",
    "base64_decode", "edit_distance", "edit_distance_similarity", "jaro_winkler_distance", "jaro_winkler_similarity",
    "regexp_like", "regexp_replace", "regexp_substr", "regexp_instr", "regexp_count",
    // System
    "binary_checksum", "checksum", "compress", "connectionproperty", "context_info", "current_request_id",
    "current_transaction_id", "decompress", "error_line", "error_message", "error_number", "error_procedure",
    "error_severity", "error_state", "formatmessage", "get_filestream_transaction_context", "getansinull",
    "host_id", "host_name", "isnull", "isnumeric", "min_active_rowversion", "newid", "newsequentialid",
    "rowcount_big", "session_context", "xact_state", "coalesce", "nullif",
    // Trigger
    "columns_updated", "eventdata", "trigger_nestlevel",
    // Text and image
    "textptr", "textvalid",
    // Replication
    "publishingservername",
    // Change tracking
    "change_tracking_current_version", "change_tracking_is_column_in_mask", "change_tracking_min_valid_version",
    // Full-text predicates, written like calls
    "contains", "freetext",
    // Vectors
    "vector_distance", "vector_norm", "vector_normalize", "vectorproperty",
};

// Built-ins left out, each for what it hands out. A reader needs none of them.
constexpr std::string_view kWithheld[] = {
    // The password hash of a login, and the means to test passwords against
    // such hashes.
    "loginproperty", "pwdcompare", "pwdencrypt",
    // Key material of certificates (the private key, and the certificate with
    // its key as a blob).
    "certprivatekey", "certencoded",
    // Decrypting stored content with the database's keys hands out that
    // content; encrypting and signing with them lets the page forge what only
    // the database's own code may produce.
    "decryptbyasymkey", "decryptbycert", "decryptbykey", "decryptbykeyautoasymkey", "decryptbykeyautocert",
    "decryptbypassphrase", "encryptbyasymkey", "encryptbycert", "encryptbykey", "encryptbypassphrase",
    "signbyasymkey", "signbycert",
    // Sends data to an external endpoint.
    "ai_generate_embeddings", "ai_generate_chunks",
};

// Words of the query's own syntax that may stand right before "(", and the
// built-in types whose length or precision stands in parentheses. None of
// them calls anything.
constexpr std::string_view kSyntax[] = {
    // Clauses, operators and predicates followed by a parenthesised list,
    // query or expression.
    "select", "from", "join", "apply", "where", "having", "on", "and", "or", "not", "in", "exists", "any", "some",
    "all", "when", "then", "else", "case", "by", "between", "like", "escape", "is", "distinct", "as", "values",
    "with", "union", "except", "intersect", "top", "percent", "ties", "option", "over", "group", "pivot", "unpivot",
    "tablesample", "system", "repeatable", "index", "forceseek", "rollup", "cube", "sets", "hint", "for", "path",
    "root", "raw", "xmlschema", "xmlnamespaces", "match", "offset", "next", "first", "zone", "return",
    // The full-text predicates' property argument: CONTAINS(PROPERTY(col, 'Title'), ...).
    "property",
    // Types with a length, precision or schema collection.
    "char", "varchar", "nchar", "nvarchar", "binary", "varbinary", "decimal", "dec", "numeric", "float", "datetime2",
    "datetimeoffset", "time", "xml", "vector", "character", "varying",
};

// The built-in functions that return rows, where each finds a table of the
// database among its arguments, and the forms of its positional arguments
// (builtin_rowset's quick test knows their lengths and first letters).
// Each that reads a table reads exactly one in its documented forms; the
// full-text search condition, the language and the top count, the semantic
// keys and CHANGETABLE's last version are constants or variables.
struct Rowset {
  std::string_view name;
  RowsetTable table;
  std::string_view forms;
};
constexpr Rowset kRowsets[] = {
    {"openjson", RowsetTable::None, ""},
    {"openxml", RowsetTable::None, ""},
    {"string_split", RowsetTable::None, ""},
    {"generate_series", RowsetTable::None, ""},
    {"regexp_matches", RowsetTable::None, ""},
    {"regexp_split_to_table", RowsetTable::None, ""},
    // (table, columns, condition [, LANGUAGE term] [, top])
    {"containstable", RowsetTable::FirstArgument, "TCK|TCKK|TCKKK"},
    {"freetexttable", RowsetTable::FirstArgument, "TCK|TCKK|TCKKK"},
    // (table, columns [, key]); (table, columns, key); (table, column, key, column, key)
    {"semantickeyphrasetable", RowsetTable::FirstArgument, "TC|TCK"},
    {"semanticsimilaritytable", RowsetTable::FirstArgument, "TCK"},
    {"semanticsimilaritydetailstable", RowsetTable::FirstArgument, "TCKCK"},
    // (CHANGES table, version [, FORCESEEK]); (VERSION table, (columns), (values) [, FORCESEEK])
    {"changetable", RowsetTable::ChangeTable, "VK|VKK|VKKK"},
    {"predict", RowsetTable::Named, ""},
    {"vector_search", RowsetTable::Named, ""},
};

// The families the server's row-set built-ins come in: a name of one of them
// that the table above does not hold is a built-in the guard does not know.
constexpr std::string_view kRowsetFamilies[] = {"open", "vector_", "ai_", "regexp_", "json_", "semantic",
                                                "string_", "generate_", "change"};

struct Entry {
  SqlCallee callee = SqlCallee::Unknown;
  const Rowset* rowset = nullptr;
};
using Table = std::unordered_map<std::string_view, Entry>;

const Table& table() {
  static const Table t = [] {
    Table out;
    for (std::string_view n : kBuiltins) out[n].callee = SqlCallee::Builtin;
    for (std::string_view n : kWithheld) out[n].callee = SqlCallee::Withheld;
    // A name that is both a type and a function (CHAR, NCHAR) calls the
    // function: it stays a built-in.
    for (std::string_view n : kSyntax) out.emplace(n, Entry{SqlCallee::Syntax, nullptr});
    // A row-set function without a table among its arguments may also stand
    // in an expression (STRING_SPLIT in IN (...)); one with a table is
    // syntax there, and its table argument is judged wherever it stands.
    for (const Rowset& r : kRowsets) {
      out[r.name] = Entry{r.table == RowsetTable::None ? SqlCallee::Builtin : SqlCallee::Syntax, &r};
    }
    return out;
  }();
  return t;
}

constexpr std::size_t kLongest = 64;

// The name in ASCII lower case, into `buf`; empty when too long.
std::string_view lowered(std::string_view name, std::array<char, kLongest>& buf) {
  if (name.empty() || name.size() > buf.size()) return {};
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    buf[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
  }
  return {buf.data(), name.size()};
}

const Entry* find(std::string_view name) {
  std::array<char, kLongest> buf;
  std::string_view key = lowered(name, buf);
  if (key.empty()) return nullptr;
  auto it = table().find(key);
  return it == table().end() ? nullptr : &it->second;
}

}  // namespace

SqlCallee classify_callee(std::string_view name) {
  const Entry* e = find(name);
  return e == nullptr ? SqlCallee::Unknown : e->callee;
}

std::optional<RowsetFunction> builtin_rowset(std::string_view name) {
  // Most names before "(" are no row-set function: the names' lengths and
  // first letters tell most of them apart without a lookup.
  if (name.size() < 7 || name.size() > 30) return std::nullopt;
  switch (name[0] | 0x20) {
    case 'c': case 'f': case 'g': case 'o': case 'p': case 'r': case 's': case 'v': break;
    default: return std::nullopt;
  }
  const Entry* e = find(name);
  if (e == nullptr || e->rowset == nullptr) return std::nullopt;
  return RowsetFunction{e->rowset->table, e->rowset->forms};
}

bool looks_like_builtin_rowset(std::string_view name) {
  std::array<char, kLongest> buf;
  std::string_view key = lowered(name, buf);
  if (key.empty()) return false;
  if (find(name) != nullptr) return true;
  return std::any_of(std::begin(kRowsetFamilies), std::end(kRowsetFamilies),
                     [&](std::string_view family) { return key.starts_with(family); });
}

bool is_builtin_clr_type(std::string_view name) {
  std::array<char, kLongest> buf;
  std::string_view key = lowered(name, buf);
  return key == "geography" || key == "geometry" || key == "hierarchyid";
}

}  // namespace lumra
