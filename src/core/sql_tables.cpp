#include "core/sql_tables.hpp"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <span>
#include <cctype>
#include <cstdint>

#include "base/index_set.hpp"
#include "core/name_forms.hpp"
#include "core/sql_functions.hpp"
#include "core/sql_scan.hpp"
#include "base/text.hpp"

namespace lumra {

namespace {

using sqlscan::next_cp;

// Keywords the reference scan reacts to (unquoted words only).
enum class Kw : std::uint8_t {
  None, From, Join, Apply, Select, Values, With, As, Where, Group, Having, Order, Union, Except, Intersect,
  Option, For, ForEnd, All, Continuation, XmlNamespaces, TableHint, Oj, Into
};

enum class Kind : std::uint8_t { Word, Quoted, Open, Close, Comma, Dot, Other };

// How the reference scan sees each kind of lexer token.
constexpr Kind kind_of(SqlTokenKind k) {
  switch (k) {
    case SqlTokenKind::Word: case SqlTokenKind::Variable: case SqlTokenKind::TempName: return Kind::Word;
    case SqlTokenKind::QuotedName: case SqlTokenKind::BracketName: return Kind::Quoted;
    case SqlTokenKind::Open: return Kind::Open;
    case SqlTokenKind::Close: return Kind::Close;
    case SqlTokenKind::Comma: return Kind::Comma;
    case SqlTokenKind::Dot: return Kind::Dot;
    default: return Kind::Other;
  }
}

// The same as a table: the scan asks for the kinds of a token and its
// neighbours at every step, and a load costs less than a branch on each.
constexpr auto kKinds = [] {
  std::array<Kind, static_cast<std::size_t>(SqlTokenKind::Stray) + 1> kinds{};
  for (std::size_t k = 0; k < kinds.size(); ++k) kinds[k] = kind_of(static_cast<SqlTokenKind>(k));
  return kinds;
}();

const WordTable<Kw>& keyword_table() {
  static const WordTable<Kw> table{
      {"from", Kw::From}, {"join", Kw::Join}, {"apply", Kw::Apply}, {"select", Kw::Select},
      {"values", Kw::Values}, {"with", Kw::With}, {"as", Kw::As}, {"where", Kw::Where},
      {"group", Kw::Group}, {"having", Kw::Having}, {"order", Kw::Order}, {"union", Kw::Union},
      {"except", Kw::Except}, {"intersect", Kw::Intersect}, {"option", Kw::Option}, {"for", Kw::For},
      {"xml", Kw::ForEnd}, {"json", Kw::ForEnd}, {"browse", Kw::ForEnd}, {"all", Kw::All},
      // Words after which a parenthesised query is part of the same statement.
      {"in", Kw::Continuation}, {"exists", Kw::Continuation}, {"any", Kw::Continuation},
      {"some", Kw::Continuation}, {"and", Kw::Continuation}, {"or", Kw::Continuation},
      {"not", Kw::Continuation}, {"on", Kw::Continuation}, {"when", Kw::Continuation},
      {"then", Kw::Continuation}, {"else", Kw::Continuation}, {"case", Kw::Continuation},
      {"by", Kw::Continuation}, {"top", Kw::Continuation}, {"between", Kw::Continuation},
      {"like", Kw::Continuation}, {"is", Kw::Continuation}, {"distinct", Kw::Continuation},
      {"xmlnamespaces", Kw::XmlNamespaces},
      // Table hints that may stand in parentheses right after a table name.
      {"nolock", Kw::TableHint}, {"readuncommitted", Kw::TableHint}, {"readcommitted", Kw::TableHint},
      {"repeatableread", Kw::TableHint}, {"serializable", Kw::TableHint}, {"snapshot", Kw::TableHint},
      {"holdlock", Kw::TableHint}, {"updlock", Kw::TableHint}, {"xlock", Kw::TableHint},
      {"rowlock", Kw::TableHint}, {"paglock", Kw::TableHint}, {"tablock", Kw::TableHint},
      {"tablockx", Kw::TableHint}, {"nowait", Kw::TableHint}, {"readpast", Kw::TableHint},
      {"index", Kw::TableHint}, {"forceseek", Kw::TableHint}, {"forcescan", Kw::TableHint},
      {"noexpand", Kw::TableHint}, {"fastfirstrow", Kw::TableHint},
      {"oj", Kw::Oj}, {"into", Kw::Into},
  };
  return table;
}

// The lexer's tokens without stray characters; copied only when there are
// any.
struct RefTokens {
  RefTokens(const std::vector<SqlToken>& lexed) : all(lexed) {
    auto counts = [](const SqlToken& t) { return t.kind != SqlTokenKind::Stray; };
    if (std::all_of(lexed.begin(), lexed.end(), counts)) return;
    kept.reserve(lexed.size());
    for (const SqlToken& t : lexed) {
      if (counts(t)) kept.push_back(t);
    }
    all = kept;
  }
  std::vector<SqlToken> kept;
  std::span<const SqlToken> all;
};

// The text of a name part: a bare word as written, a quoted name with its
// doubled closers resolved.
std::string part_text(std::string_view sql, const SqlToken& t) {
  std::size_t begin = t.begin;
  std::size_t end = t.end;
  if (t.kind == SqlTokenKind::Variable || t.kind == SqlTokenKind::TempName) {
    while (begin < end && (sql[begin] == '@' || sql[begin] == '#')) ++begin;
  }
  if (t.kind != SqlTokenKind::QuotedName && t.kind != SqlTokenKind::BracketName) {
    return std::string(sql.substr(begin, end - begin));
  }
  char closer = t.kind == SqlTokenKind::QuotedName ? '"' : ']';
  std::string_view raw = sql.substr(begin + 1, end - begin - 2);
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    out.push_back(raw[i]);
    if (raw[i] == closer && i + 1 < raw.size() && raw[i + 1] == closer) ++i;
  }
  return out;
}

// A name as every collation compares it: width-folded (a full-width or
// half-width form is its plain character) and without trailing blanks. The
// other forms a collation may give it are the rights' and the guard's to
// judge (name_forms.hpp).
std::string normalize_name(std::string text) {
  if (std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
      std::size_t from = i;
      std::int32_t c = next_cp(text, i);
      auto type = c < 0 ? U_DT_NONE : u_getIntPropertyValue(c, UCHAR_DECOMPOSITION_TYPE);
      if (U_SUCCESS(status) && (type == U_DT_WIDE || type == U_DT_NARROW)) {
        icu::UnicodeString folded;
        nfkc->normalize(icu::UnicodeString(static_cast<UChar32>(c)), folded, status);
        if (U_SUCCESS(status)) {
          folded.toUTF8String(out);
          continue;
        }
      }
      out.append(text, from, i - from);
    }
    text = std::move(out);
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// The name a CTE defines or a one-part reference names, for matching the two:
// exactly as spelled, delimiters and doubled closers resolved. On a
// case-sensitive database «tabmzdy» and «TabMzdy» are two objects, so only the
// exact spelling is surely the CTE; any other is judged as a table (at worst a
// false refusal). A sigil belongs to the name (#T, @T and T are three names).
// A view into the text, or into `resolved` when a doubled closer needs
// resolving.
std::string_view cte_key(std::string_view sql, const SqlToken& t, std::string& resolved) {
  std::string_view raw = sql.substr(t.begin, t.end - t.begin);
  if (t.kind != SqlTokenKind::QuotedName && t.kind != SqlTokenKind::BracketName) return raw;
  std::string_view inner = raw.substr(1, raw.size() - 2);
  if (inner.find(t.kind == SqlTokenKind::QuotedName ? '"' : ']') == std::string_view::npos) return inner;
  resolved = part_text(sql, t);
  return resolved;
}

struct CteDef {
  std::size_t visible_from;  // index of the "(" that opens its body
  std::string key;  // cte_key of its name
};

class ReferenceScan {
 public:
  // The scan always finds the sources it cannot name and the calls the guard
  // refuses; with `names` it builds the references, with `parts` it collects
  // the name parts that name objects.
  ReferenceScan(std::string_view sql, const std::vector<SqlToken>& tokens, bool names, bool parts)
      : sql_(sql), own_(tokens), t_(own_.all), table_(keyword_table()), names_(names), parts_(parts) {}

  TableScan run() {
    // The clause also marks the column lists of its headers, which call nothing.
    std::size_t main_start = read_cte_clause();
    std::size_t next_def = 0;
    bool main_select_seen = false;
    levels_.push_back(Level{});
    for (std::size_t i = 0; i < t_.size(); ++i) {
      while (next_def < defs_.size() && defs_[next_def].visible_from <= i) {
        const std::string& key = defs_[next_def].key;
        if (!cte_in_reach(key)) cte_names_.insert(hash_text(key), static_cast<std::uint32_t>(next_def));
        ++next_def;
      }
      const Kind tok_kind = kind(i);
      bool depth0 = levels_.size() == 1;

      // CTE names reach only to the end of their statement; T-SQL needs no ";",
      // so a query that may begin a statement of its own ends their reach.
      if (depth0 && i >= main_start && cte_names_.size() != 0) {
        if (is_kw(i, Kw::Select)) {
          if (main_select_seen && !(i > 0 && (is_kw(i - 1, Kw::Union) || is_kw(i - 1, Kw::All) ||
                                              is_kw(i - 1, Kw::Except) || is_kw(i - 1, Kw::Intersect)))) {
            cte_names_.clear();
          }
          main_select_seen = true;
        } else if (tok_kind == Kind::Open && i + 1 < t_.size() &&
                   (is_kw(i + 1, Kw::Select) || is_kw(i + 1, Kw::With)) && !continues_statement(i, main_start)) {
          cte_names_.clear();
        }
      }

      if (expect_source_) {
        expect_source_ = false;
        bool object = object_arg_;
        object_arg_ = false;
        bool after_open = after_open_;
        after_open_ = false;
        if (tok_kind == Kind::Open) {
          Level level;
          level.list = true;
          level.source = true;
          levels_.push_back(level);
          expect_source_ = true;
          after_open_ = true;
          continue;
        }
        // The ODBC escape for outer joins: «FROM {oj A LEFT OUTER JOIN B ON ...}».
        if ((tok_kind == Kind::Other && ch(i) == '{') || is_kw(i, Kw::Oj)) {
          expect_source_ = true;
          continue;
        }
        // The legacy form of a system function: «FROM ::fn_helpcollations()».
        if (t_[i].kind == SqlTokenKind::Operator && t_[i].end - t_[i].begin == 2 && i + 1 < t_.size() &&
            t_[i + 1].kind == SqlTokenKind::Word) {
          i = take_reference(i + 1, object);
          continue;
        }
        bool query = tok_kind == Kind::Word && (kw(i) == Kw::Select || kw(i) == Kw::Values || kw(i) == Kw::With);
        if (tok_kind == Kind::Quoted || tok_kind == Kind::Dot || (tok_kind == Kind::Word && !query)) {
          i = take_reference(i, object);
          continue;
        }
        // A derived table or VALUES list opens with "("; anything else in
        // the place of a table source is a source we cannot name.
        if (!(query && after_open)) unrecognised_ = true;
      }

      if (levels_.back().rowset && (tok_kind == Kind::Word || tok_kind == Kind::Quoted)) {
        if (std::optional<std::size_t> last = rowset_argument(i)) {
          i = *last;
          continue;
        }
      }

      // After a source its alias may follow, and after the alias a column
      // list or old-style table hints in parentheses: the alias calls nothing
      // (what stands inside is judged as anywhere else).
      if (alias_pending_ && !is_kw(i, Kw::As)) {
        alias_pending_ = false;
        if ((tok_kind == Kind::Word || tok_kind == Kind::Quoted) && i + 1 < t_.size() && kind(i + 1) == Kind::Open &&
            !(t_[i].kind == SqlTokenKind::Word && classify_callee(word_text(i)) == SqlCallee::Syntax)) {
          alias_open_ = i + 1;
        }
        if (parts_ && (tok_kind == Kind::Quoted || (t_[i].kind == SqlTokenKind::Word && t_[i].word == 0))) {
          add_own_source(i);
        }
      }
      if (parts_ && (tok_kind == Kind::Word || tok_kind == Kind::Quoted) && i + 1 < t_.size() &&
          kind(i + 1) == Kind::Dot && !(i > 0 && kind(i - 1) == Kind::Dot)) {
        note_dotted_name(i);
      }

      switch (tok_kind) {
        case Kind::Open: {
          // Whatever the parentheses are, the calls inside them are judged:
          // only the name right before them may be no call.
          Level level;
          if (i == source_call_open_) {
            // A table-valued function's arguments, or table hints after a
            // name (take_reference has judged the name).
            level.source = true;
            table_argument(i, level);
          } else if (!(i == alias_open_ || cte_column_list(i) || names_no_call(i))) {
            table_argument(i, level);
            judge_call(i, level);
          }
          levels_.push_back(level);
          break;
        }
        case Kind::Close:
          if (levels_.size() > 1) {
            if (levels_.back().source) alias_pending_ = true;
            if (levels_.back().rowset) judge_rowset_arguments();
            levels_.pop_back();
          }
          break;
        case Kind::Comma:
          if (levels_.back().list) expect_source_ = true;
          if (levels_.back().rowset) ++rowsets_.back().argument;
          break;
        case Kind::Word:
          i = on_keyword(i);
          break;
        default: break;
      }
    }
    if (parts_) judge_dotted_names();
    return TableScan{std::move(out_), unrecognised_, std::move(calls_), std::move(object_parts_)};
  }

 private:
  struct Level {
    bool list = false;         // inside the table-source list of a FROM
    bool source = false;       // a parenthesised source or a function's arguments there: an alias may follow
    bool option = false;       // OPTION ( ... ): JOIN, UNION and GROUP name strategies there
    bool trim = false;         // TRIM ( ... ): FROM separates the characters from the text
    bool rowset = false;       // a row-set built-in's arguments, which read a table: rowsets_.back()
    bool index_names = false;  // FORCESEEK ( ... ): a name before "(" names an index
    bool node_names = false;   // SHORTEST_PATH ( ... ): a name before "(-" or "(<" names a node
  };

  Kind kind(std::size_t i) const { return kKinds[static_cast<std::size_t>(t_[i].kind)]; }
  // A word's meaning for this scan; quoted names and sigilled names are no keywords.
  Kw kw(std::size_t i) const {
    const SqlToken& t = t_[i];
    if (t.kind != SqlTokenKind::Word) return Kw::None;
    return table_[t.word];
  }
  char ch(std::size_t i) const { return sql_[t_[i].begin]; }
  std::string_view word_text(std::size_t i) const { return sql_.substr(t_[i].begin, t_[i].end - t_[i].begin); }
  bool word_is(std::size_t i, std::string_view lower) const {
    return t_[i].kind == SqlTokenKind::Word && iequals_ascii(word_text(i), lower);
  }
  // A table hint, also when written as a quoted name («[NOLOCK]»): the server
  // may take either for the hint, so either makes the name before it a table.
  bool is_hint(std::size_t i) const {
    if (kind(i) != Kind::Quoted) return is_kw(i, Kw::TableHint);
    std::string name = sql_name_part(sql_, t_[i]);
    return name.size() <= sqlscan::kMaxKeyword && table_[sql_word_id(name)] == Kw::TableHint;
  }
  bool is_kw(std::size_t i, Kw k) const { return kw(i) == k; }

  // SELECT ... INTO names the object it makes (the guard refuses all but a
  // local temporary table): the parts of its dotted name name an object.
  void take_into_target(std::size_t i) {
    std::size_t j = i + 1;
    while (j < t_.size() && (kind(j) == Kind::Dot || (is_name(j) && (j == i + 1 || kind(j - 1) == Kind::Dot)))) {
      if (is_name(j)) add_part(j, j + 1 < t_.size() && kind(j + 1) == Kind::Dot);
      ++j;
    }
  }

  // Answers the index of the last token it consumed. Runs for every word:
  // kept small enough to be inlined.
  std::size_t on_keyword(std::size_t i) {
    switch (kw(i)) {
      case Kw::From:
        if (!from_is_source(i)) break;
        levels_.back().list = true;
        expect_source_ = true;
        break;
      case Kw::Join:
        // «OPTION (HASH JOIN)» names a join strategy, not a source.
        if (!levels_.back().option) expect_source_ = true;
        break;
      case Kw::Apply: expect_source_ = true; break;
      case Kw::Into: take_into_target(i); break;
      case Kw::Select: case Kw::Values: case Kw::Where: case Kw::Group: case Kw::Having: case Kw::Order:
      case Kw::Union: case Kw::Except: case Kw::Intersect: case Kw::Option:
        levels_.back().list = false;
        break;
      case Kw::For:
        // FOR XML/JSON/BROWSE ends the query; FOR SYSTEM_TIME belongs to a table.
        if (i + 1 < t_.size() && is_kw(i + 1, Kw::ForEnd)) levels_.back().list = false;
        break;
      default: break;
    }
    return i;
  }

  // Whether "(" at index i, followed by a query, continues the statement
  // (a subquery) rather than possibly beginning a new one.
  bool continues_statement(std::size_t i, std::size_t main_start) const {
    if (i == 0 || i <= main_start) return false;
    switch (kind(i - 1)) {
      case Kind::Open: case Kind::Comma: return true;
      case Kind::Other: {
        SqlTokenKind k = t_[i - 1].kind;
        return k == SqlTokenKind::Operator && ch(i - 1) != ';';
      }
      case Kind::Word:
        switch (kw(i - 1)) {
          case Kw::From: case Kw::Join: case Kw::Apply: case Kw::Select: case Kw::Where: case Kw::Having:
          case Kw::Union: case Kw::Except: case Kw::Intersect: case Kw::All: case Kw::As:
          case Kw::Continuation:
            return true;
          default: return false;
        }
      default: return false;
    }
  }

  // The leading WITH clause: each "name AS (" defines a name that hides
  // unqualified references from its body on (so a recursive reference is
  // hidden, a reference before the definition is not), with or without a
  // column list. Answers the index where the main
  // query begins (or the end of the tokens when there is no WITH clause).
  std::size_t read_cte_clause() {
    std::size_t k = 0;
    while (k < t_.size() && kind(k) == Kind::Other && ch(k) == ';') ++k;
    if (k >= t_.size() || !is_kw(k, Kw::With)) return t_.size();
    ++k;
    // The index after the ")" that closes the "(" at `open`. The clause is
    // read strictly forward, so this stays linear.
    auto after_group = [&](std::size_t open) -> std::optional<std::size_t> {
      std::size_t depth = 0;
      for (std::size_t j = open; j < t_.size(); ++j) {
        if (kind(j) == Kind::Open) {
          ++depth;
        } else if (kind(j) == Kind::Close && --depth == 0) {
          return j + 1;
        }
      }
      return std::nullopt;
    };
    while (k < t_.size()) {
      if (is_kw(k, Kw::XmlNamespaces) && k + 1 < t_.size() && kind(k + 1) == Kind::Open) {
        auto next = after_group(k + 1);
        if (!next) return t_.size();
        k = *next;
      } else if (kind(k) == Kind::Word || kind(k) == Kind::Quoted) {
        std::size_t name = k++;
        if (k < t_.size() && kind(k) == Kind::Open) {  // the column list
          cte_columns_.push_back(k);
          auto next = after_group(k);
          if (!next) return t_.size();
          k = *next;
        }
        if (!(k + 1 < t_.size() && is_kw(k, Kw::As) && kind(k + 1) == Kind::Open)) return k;
        std::string resolved;
        defs_.push_back(CteDef{k + 1, std::string(cte_key(sql_, t_[name], resolved))});
        if (parts_) add_own_source(name);
        auto next = after_group(k + 1);
        if (!next) return t_.size();
        k = *next;
      } else {
        return k;
      }
      if (k < t_.size() && kind(k) == Kind::Comma) {
        ++k;
        continue;
      }
      return k;
    }
    return k;
  }

  bool is_name(std::size_t j) const { return kind(j) == Kind::Word || kind(j) == Kind::Quoted; }

  // Whether the FROM at i begins a table source. It does not inside TRIM's
  // own parentheses («TRIM(' ' FROM x)»), in «FOR SYSTEM_TIME FROM a TO b»
  // or in «IS [NOT] DISTINCT FROM». Inside any other function's parentheses
  // it stays a source: at worst a false refusal.
  bool from_is_source(std::size_t i) const {
    if (levels_.back().trim) return false;
    if (i == 0) return true;
    // Only after a table of the FROM list: «SELECT 1 AS system_time FROM T» reads T.
    if (i >= 2 && levels_.back().list && word_is(i - 1, "system_time") && word_is(i - 2, "for")) return false;
    return !(i >= 2 && word_is(i - 1, "distinct") && (word_is(i - 2, "is") || word_is(i - 2, "not")));
  }

  // A dotted name: the indices of its parts (SIZE_MAX for an empty one), and
  // the index after it.
  struct Chain {
    std::size_t part[4] = {};
    std::size_t parts = 0;
    std::size_t end = 0;
    bool too_long = false;
    // Up to four parts, the last not empty.
    bool complete() const { return !too_long && part[parts - 1] != SIZE_MAX; }
    std::size_t last() const { return part[parts - 1]; }
    // The part `back` places before the last (0: the last), or SIZE_MAX.
    std::size_t before(std::size_t back) const { return back < parts ? part[parts - 1 - back] : SIZE_MAX; }
  };

  // Reads the dotted name that begins at index i: names separated by dots,
  // any part may be empty. A fifth part makes it too long; `end` is then the
  // index after its fourth dot.
  Chain read_chain(std::size_t i) const {
    Chain chain;
    std::size_t j = i;
    for (;;) {
      if (chain.parts == 4) {
        chain.too_long = true;
        break;
      }
      chain.part[chain.parts] = SIZE_MAX;
      if (j < t_.size() && is_name(j)) chain.part[chain.parts] = j++;
      ++chain.parts;
      if (j < t_.size() && kind(j) == Kind::Dot) {
        ++j;
        continue;
      }
      break;
    }
    chain.end = j;
    return chain;
  }

  // Reads the dotted name that begins at index i (a name or a dot), records
  // it, and answers the index of the last token it consumed. A name has up to
  // four parts and any part but the last may be empty («..T», «.s.T»,
  // «a..T»): it is one reference, judged by its last part, whatever follows
  // it (arguments, empty parentheses, hints). `object` marks the table
  // argument of a row-set function, which the server resolves to a database
  // object and never to a CTE.
  std::size_t take_reference(std::size_t i, bool object) {
    const Chain chain = read_chain(i);
    if (!chain.complete()) {
      unrecognised_ = true;  // five parts, «FROM a.» or a lone dot
      return chain.end - 1;
    }
    const std::size_t parts = chain.parts;
    const std::size_t* part = chain.part;
    std::size_t last = chain.last();
    std::size_t before_last = chain.before(1);
    // A name followed by "(" is a function call, unless the parentheses hold
    // old-style table hints alone: «CROSS APPLY T (NOLOCK)» and «FROM
    // ChangeLog (NOLOCK)» read the tables T and ChangeLog. A built-in's name
    // is a call whatever its arguments look like. Either way the parentheses
    // belong to the source, and an alias may follow.
    bool paren = last + 1 < t_.size() && kind(last + 1) == Kind::Open;
    bool call = paren && (!hint_list(last + 1) || (parts == 1 && t_[last].kind == SqlTokenKind::Word &&
                                                   is_builtin_function(word_text(last))));
    if (paren) {
      source_call_open_ = last + 1;
    } else {
      alias_pending_ = true;
    }
    // A name of one part spelled exactly as a CTE in reach is that CTE, and
    // names no object. A CTE takes neither arguments nor hints, and a
    // row-set built-in's table argument is always an object of the database.
    if (parts == 1 && !object && !paren && cte_names_.size() != 0) {
      std::string resolved;
      if (cte_in_reach(cte_key(sql_, t_[last], resolved))) return last;
    }
    // A method of an xml variable («FROM @x.nodes('/r') n(c)») reads no object.
    if (call && parts >= 2 && part[0] != SIZE_MAX && t_[part[0]].kind == SqlTokenKind::Variable) return last;
    for (std::size_t k = 0; k < parts; ++k) {
      if (part[k] != SIZE_MAX) add_part(part[k], k + 1 < parts);
    }
    // An unqualified call is a built-in row-set function (whose table
    // argument, if any, is judged as the scan reaches it), a built-in the
    // guard does not know as one, or a function of the database's own. A
    // quoted name may be either the built-in or a function of that name: it
    // is judged as both.
    if (call && parts == 1 && (t_[last].kind == SqlTokenKind::Word || kind(last) == Kind::Quoted)) {
      bool word = t_[last].kind == SqlTokenKind::Word;
      std::string quoted = word ? std::string() : sql_name_part(sql_, t_[last]);
      std::string_view name = word ? word_text(last) : std::string_view(quoted);
      if (rowset_of(last)) {
        if (word) return last;
      } else if (any_form(name, looks_like_builtin_rowset)) {
        calls_.push_back(CallProblem{std::string(name), classify_callee(name) == SqlCallee::Withheld});
        return last;
      }
    }
    if (names_) add_reference(last, before_last);
    return last;
  }

  void add_part(std::size_t j, bool qualifier, bool loose = false) {
    if (parts_) object_parts_.push_back(ObjectPart{t_[j], qualifier, loose});
  }

  // A name the query gives a source (a table's alias, a derived table's, a
  // CTE's).
  void add_own_source(std::size_t i) {
    std::string resolved;
    std::string_view key = cte_key(sql_, t_[i], resolved);
    std::uint32_t h = hash_text(key);
    if (own_sources_.find(h, [&](std::uint32_t k) { return own_source_keys_[k] == key; })) return;
    own_sources_.insert(h, static_cast<std::uint32_t>(own_source_keys_.size()));
    own_source_keys_.emplace_back(key);
  }

  // A dotted name that begins at i (empty parts included: «a..b»), outside
  // a source: when no call follows it, it is kept for judge_dotted_names.
  void note_dotted_name(std::size_t i) {
    if (t_[i].kind == SqlTokenKind::Variable || t_[i].kind == SqlTokenKind::TempName) return;  // the session's own
    std::size_t end = i;
    while (end + 1 < t_.size() && (kind(end + 1) == Kind::Dot || (kind(end) == Kind::Dot && is_name(end + 1)))) {
      ++end;
    }
    if (end + 1 < t_.size() && kind(end + 1) == Kind::Open) return;
    dotted_.push_back({i, end});
  }

  // A dotted name outside a source and a call is mostly a column of a table
  // («o.Nazev»). Where its first part spells a name the query gives a source
  // or a CTE, it is that column; otherwise the scan cannot tell it from an
  // object in a place it does not know, and its parts are judged as an
  // object's by the stores of content.
  void judge_dotted_names() {
    for (const auto& [first, end] : dotted_) {
      std::string resolved;
      std::string_view key = cte_key(sql_, t_[first], resolved);
      if (own_sources_.find(hash_text(key), [&](std::uint32_t k) { return own_source_keys_[k] == key; })) continue;
      std::size_t last = end;
      while (last > first && !is_name(last)) --last;
      for (std::size_t j = first; j <= last; ++j) {
        if (is_name(j)) add_part(j, j < last, true);
      }
    }
  }

  // Whether a CTE of that name is in reach.
  bool cte_in_reach(std::string_view key) const {
    return cte_names_.find(hash_text(key), [&](std::uint32_t k) { return defs_[k].key == key; }).has_value();
  }

  // Whether an unqualified name before "(" calls a built-in function of the
  // server (which then reads no table, whatever stands in its parentheses).
  static bool is_builtin_function(std::string_view name) {
    SqlCallee callee = classify_callee(name);
    return callee == SqlCallee::Builtin || callee == SqlCallee::Withheld || builtin_rowset(name).has_value();
  }

  // Whether the parentheses opened at `open` hold old-style table hints and
  // nothing else: hint words (also quoted, as the server may read them),
  // INDEX (names or numbers) and INDEX = name, separated by commas.
  bool hint_list(std::size_t open) const {
    std::size_t j = open + 1;
    auto index_item = [&](std::size_t k) { return is_name(k) || t_[k].kind == SqlTokenKind::Number; };
    for (;;) {
      if (j >= t_.size() || !is_hint(j)) return false;
      bool index = word_is(j, "index");
      ++j;
      if (index && j < t_.size() && kind(j) == Kind::Open) {
        ++j;
        while (j < t_.size() && (index_item(j) || kind(j) == Kind::Comma)) ++j;
        if (j >= t_.size() || kind(j) != Kind::Close) return false;
        ++j;
      } else if (index && j + 1 < t_.size() && kind(j) == Kind::Other && ch(j) == '=' && index_item(j + 1)) {
        j += 2;
      }
      if (j < t_.size() && kind(j) == Kind::Comma) {
        ++j;
        continue;
      }
      return j < t_.size() && kind(j) == Kind::Close;
    }
  }

  // Whether the name before the "(" at i, a name of one part, names an index
  // inside FORCESEEK (the parentheses then hold column names only) or a node
  // inside SHORTEST_PATH (an arrow follows), and so calls nothing.
  bool names_no_call(std::size_t i) const {
    if (i == 0 || !is_name(i - 1) || (i >= 2 && kind(i - 2) == Kind::Dot)) return false;
    const Level& outer = levels_.back();
    if (outer.index_names) {
      std::size_t j = i + 1;
      while (j < t_.size() && (is_name(j) || kind(j) == Kind::Comma)) ++j;
      return j < t_.size() && kind(j) == Kind::Close;
    }
    return outer.node_names && i + 1 < t_.size() && t_[i + 1].kind == SqlTokenKind::Operator &&
           (ch(i + 1) == '-' || ch(i + 1) == '<');
  }

  // The parentheses at i follow a built-in row-set function with a table
  // among its arguments: its first argument is that table, or the level
  // notes which function's arguments it holds.
  void table_argument(std::size_t i, Level& level) {
    if (i == 0) return;
    std::optional<RowsetFunction> rowset = rowset_of(i - 1);
    if (!rowset || rowset->table == RowsetTable::None) return;
    if (rowset->table == RowsetTable::FirstArgument) expect_source_ = object_arg_ = true;
    level.rowset = true;
    rowsets_.push_back(RowsetCall{*rowset, 0, lone_names_.size()});
  }

  // A name at i, at the top of the arguments of a built-in row-set function
  // that reads a table, that may name a table. Answers the index of the last
  // token it took, or none. The words that say where the table stands count
  // in every spelling the server may take for them («[DATA]», «"TABLE"», in
  // another case or width, with what a collation ignores), as hint words do.
  //   - PREDICT's DATA = takes a table source (a CTE too), VECTOR_SEARCH's
  //     TABLE = an object; CHANGES and VERSION, at the start of any of
  //     CHANGETABLE's arguments, an object.
  //   - An argument that is a name alone (of up to four parts, perhaps with
  //     an alias) is noted, to be judged when the arguments are counted
  //     (judge_rowset_arguments).
  std::optional<std::size_t> rowset_argument(std::size_t i) {
    if (t_[i].kind == SqlTokenKind::Variable) return std::nullopt;
    const RowsetCall& call = rowsets_.back();
    const bool equals = i + 1 < t_.size() && kind(i + 1) == Kind::Other && ch(i + 1) == '=';
    if (call.function.table == RowsetTable::Named && equals) {
      const bool table = spelled(i, "table");
      if (!table && !spelled(i, "data")) return std::nullopt;
      expect_source_ = true;
      object_arg_ = table;
      return i + 1;
    }
    if (kind(i - 1) != Kind::Open && kind(i - 1) != Kind::Comma) return std::nullopt;
    if (call.function.table == RowsetTable::ChangeTable && i + 1 < t_.size() &&
        (is_name(i + 1) || kind(i + 1) == Kind::Open) &&
        (spelled(i, "changes") || spelled(i, "version"))) {
      expect_source_ = object_arg_ = true;
      return i;
    }
    const Chain chain = read_chain(i);
    if (!chain.complete()) return std::nullopt;
    std::size_t end = chain.end;
    if (end < t_.size() && word_is(end, "as")) ++end;
    if (end < t_.size() && is_name(end) && t_[end].kind != SqlTokenKind::Variable) ++end;
    if (end >= t_.size() || (kind(end) != Kind::Comma && kind(end) != Kind::Close)) return std::nullopt;
    // NULL and DEFAULT are values, FORCESEEK a hint of CHANGETABLE's.
    if (chain.parts == 1 && (word_is(i, "null") || word_is(i, "default") || word_is(i, "forceseek"))) {
      return std::nullopt;
    }
    lone_names_.push_back(LoneName{i, call.argument});
    return end - 1;
  }

  // Whether the name at i, in any form, is `word` (ASCII letters, any case).
  bool spelled(std::size_t i, std::string_view word) const {
    std::string quoted = t_[i].kind == SqlTokenKind::Word ? std::string() : sql_name_part(sql_, t_[i]);
    std::string_view name = t_[i].kind == SqlTokenKind::Word ? word_text(i) : std::string_view(quoted);
    return any_form(name, [&](std::string_view form) { return iequals_ascii(form, word); });
  }

  // At the ")" that closes a built-in row-set function's arguments: judges
  // those that were names alone. In a form the documentation gives, a name
  // in the place of a constant or variable is judged as a table, and a
  // column's qualifier (a column is written like any column, qualifier
  // included) as the table it names; in any other form the server's reading
  // is unknown, and every name alone is judged as a table, and as a column
  // of the table its qualifier names. A column named like a denied table is
  // then refused: at worst a false refusal, of a form nobody documents.
  void judge_rowset_arguments() {
    const RowsetCall& call = rowsets_.back();
    const std::string_view form = documented_form(call.function.forms, call.argument + 1);
    for (std::size_t n = call.lone_from; n < lone_names_.size(); ++n) {
      const LoneName& lone = lone_names_[n];
      const Chain chain = read_chain(lone.token);
      const char role = lone.argument < form.size() ? form[lone.argument] : '?';
      if (role != 'C') judge_part_as_table(chain, 0);
      if (chain.parts >= 2) judge_part_as_table(chain, 1);
    }
    lone_names_.resize(call.lone_from);
    rowsets_.pop_back();
  }

  // The form of `count` arguments among "|"-separated forms, or empty.
  static std::string_view documented_form(std::string_view forms, std::size_t count) {
    while (!forms.empty()) {
      std::size_t bar = forms.find('|');
      std::string_view form = forms.substr(0, bar);
      if (form.size() == count) return form;
      forms = bar == std::string_view::npos ? std::string_view() : forms.substr(bar + 1);
    }
    return {};
  }

  // Judges the part of a name `back` places before its last as a table,
  // with the part before it as its schema.
  void judge_part_as_table(const Chain& chain, std::size_t back) {
    std::size_t name = chain.before(back);
    if (name == SIZE_MAX) return;
    std::size_t schema = chain.before(back + 1);
    add_part(name, false);
    if (schema != SIZE_MAX) add_part(schema, true);
    if (names_) add_reference(name, schema);
  }

  // Whether `test` holds for the name in any form a collation may compare it
  // as (only a name outside printable ASCII has more than one).
  template <class Test>
  static bool any_form(std::string_view name, Test test) {
    return any_name_form(name, test);
  }

  // The built-in row-set function a name before "(" at j names: a word as
  // written, a quoted name in any of its forms.
  std::optional<RowsetFunction> rowset_of(std::size_t j) const {
    if (t_[j].kind == SqlTokenKind::Word) return builtin_rowset(word_text(j));
    if (kind(j) != Kind::Quoted) return std::nullopt;
    std::optional<RowsetFunction> found;
    any_form(sql_name_part(sql_, t_[j]), [&](std::string_view form) {
      found = builtin_rowset(form);
      return found.has_value();
    });
    return found;
  }

  // Records the reference whose last part is at `last` and whose schema part
  // is at `before_last` (SIZE_MAX for none), unless it repeats one.
  void add_reference(std::size_t last, std::size_t before_last) {
    TableRef ref;
    ref.name = normalize_name(part_text(sql_, t_[last]));
    if (before_last != SIZE_MAX) ref.schema = normalize_name(part_text(sql_, t_[before_last]));
    std::uint32_t h = hash_text_ascii_ci(ref.name) * 31u + (ref.schema ? hash_text_ascii_ci(*ref.schema) + 1u : 0u);
    auto same = [&](std::uint32_t k) {
      const TableRef& seen = out_[k];
      return iequals_ascii(seen.name, ref.name) && seen.schema.has_value() == ref.schema.has_value() &&
             (!ref.schema || iequals_ascii(*seen.schema, *ref.schema));
    };
    if (seen_.find(h, same)) return;
    seen_.insert(h, static_cast<std::uint32_t>(out_.size()));
    out_.push_back(std::move(ref));
  }

  // Whether the "(" at i opens the column list of a CTE's header. Asked for
  // increasing i.
  bool cte_column_list(std::size_t i) {
    while (next_cte_columns_ < cte_columns_.size() && cte_columns_[next_cte_columns_] < i) ++next_cte_columns_;
    return next_cte_columns_ < cte_columns_.size() && cte_columns_[next_cte_columns_] == i;
  }

  // The "(" at i follows a name: decides what kind of call it opens. A
  // dotted name is a schema-qualified function, judged like a table (a
  // method of a variable or of an expression reads no object); a bare name
  // must be a built-in the reader may call, or a word of the syntax. Sets
  // what the parentheses mean for the scan inside them on `level`.
  void judge_call(std::size_t i, Level& level) {
    if (i == 0) return;
    std::size_t p = i - 1;
    if (kind(p) != Kind::Word && kind(p) != Kind::Quoted) return;
    SqlTokenKind pk = t_[p].kind;
    if (pk == SqlTokenKind::Variable || pk == SqlTokenKind::TempName) return;  // no call the server makes
    // The dotted chain that ends at p, walked back; k ends at its first token
    // (a name, or a dot when the first part is empty).
    std::size_t k = p;
    bool qualified = false;
    while (k > 0 && kind(k - 1) == Kind::Dot) {
      qualified = true;
      std::size_t dot = k - 1;
      k = (dot > 0 && is_name(dot - 1) && t_[dot - 1].kind != SqlTokenKind::Variable) ? dot - 1 : dot;
      if (k == dot && !(dot > 0 && kind(dot - 1) == Kind::Dot)) break;
    }
    if (qualified) {
      if (kind(k) == Kind::Dot) {
        // «CAST(x AS xml).query(...)», «@x.value(...)», «N'x'.f(...)»: a method of a value.
        if (k == 0) return;
        SqlTokenKind before = t_[k - 1].kind;
        if (before == SqlTokenKind::Close || before == SqlTokenKind::Variable || before == SqlTokenKind::String ||
            before == SqlTokenKind::NString || before == SqlTokenKind::Number || before == SqlTokenKind::Binary ||
            before == SqlTokenKind::Money) {
          return;
        }
        // «$PARTITION.pf(x)» with the lexer's pseudo-column token: a partition function.
        if (before == SqlTokenKind::PseudoColumn && k + 1 == p &&
            iequals_ascii(std::string_view(sql_).substr(t_[k - 1].begin, t_[k - 1].end - t_[k - 1].begin),
                          "$partition")) {
          return;
        }
      }
      // A withheld built-in stays withheld behind any schema («sys.LOGINPROPERTY(...)»),
      // also under a name a collation folds to it (name_forms.hpp).
      std::string quoted = pk == SqlTokenKind::Word ? std::string() : sql_name_part(sql_, t_[p]);
      std::string_view name = pk == SqlTokenKind::Word ? word_text(p) : std::string_view(quoted);
      bool withheld = any_form(name, [](std::string_view form) { return classify_callee(form) == SqlCallee::Withheld; });
      for (std::size_t j = k; j <= p; ++j) {
        if (is_name(j)) add_part(j, j < p);
      }
      if (withheld) calls_.push_back(CallProblem{std::string(name), true});
      if (names_) {
        std::size_t schema = p >= 2 && kind(p - 1) == Kind::Dot && is_name(p - 2) ? p - 2 : SIZE_MAX;
        add_reference(p, schema);
      }
      return;
    }
    std::string quoted = pk == SqlTokenKind::Word ? std::string() : sql_name_part(sql_, t_[p]);
    std::string_view name = pk == SqlTokenKind::Word ? word_text(p) : std::string_view(quoted);
    // A static method: «geography::Point(...)»; the legacy «::fn_x()» form
    // names a system function.
    if (p > 0 && t_[p - 1].kind == SqlTokenKind::Operator && t_[p - 1].end - t_[p - 1].begin == 2) {
      // After a keyword («FROM ::fn_helpcollations()») it is the legacy form.
      if (p < 2 || !is_name(p - 2) || (t_[p - 2].kind == SqlTokenKind::Word && t_[p - 2].word != 0)) {
        add_part(p, false);
        return;
      }
      std::string type = t_[p - 2].kind == SqlTokenKind::Word ? std::string(word_text(p - 2))
                                                                : sql_name_part(sql_, t_[p - 2]);
      if (!is_builtin_clr_type(type)) calls_.push_back(CallProblem{type + "::" + std::string(name), false});
      return;
    }
    SqlCallee callee = classify_callee(name);
    if (callee == SqlCallee::Syntax && pk != SqlTokenKind::Word) callee = SqlCallee::Unknown;
    switch (callee) {
      case SqlCallee::Syntax:
        if (is_kw(p, Kw::Option)) level.option = true;
        if (word_is(p, "forceseek")) level.index_names = true;
        break;
      case SqlCallee::Builtin:
        if (word_is(p, "trim")) level.trim = true;
        if (word_is(p, "shortest_path")) level.node_names = true;
        break;
      // Neither is a built-in the reader may call: the name may be an
      // object's, and is judged as one besides.
      case SqlCallee::Withheld: case SqlCallee::Unknown:
        calls_.push_back(CallProblem{std::string(name), callee == SqlCallee::Withheld});
        add_part(p, false);
        break;
    }
  }

  std::string_view sql_;
  RefTokens own_;
  std::span<const SqlToken> t_;
  const WordTable<Kw>& table_;
  bool names_;
  bool parts_;
  std::vector<CteDef> defs_;
  IndexSet cte_names_;  // over defs_: the CTEs in reach
  std::vector<Level> levels_;
  bool expect_source_ = false;
  bool after_open_ = false;
  bool object_arg_ = false;
  bool alias_pending_ = false;
  std::size_t alias_open_ = SIZE_MAX;
  std::size_t source_call_open_ = SIZE_MAX;
  std::vector<std::size_t> cte_columns_;  // in increasing order
  // An argument of a built-in row-set function that is a name alone: where
  // it begins and which argument it is.
  struct LoneName {
    std::size_t token;
    std::size_t argument;
  };
  std::vector<LoneName> lone_names_;  // of the row-set functions whose arguments are open
  // A built-in row-set function that reads a table, whose arguments are
  // open: what it is, which argument is being read (commas so far), and
  // where its arguments that are names alone begin in lone_names_.
  struct RowsetCall {
    RowsetFunction function;
    std::size_t argument;
    std::size_t lone_from;
  };
  std::vector<RowsetCall> rowsets_;  // innermost last; one for each Level with `rowset`
  std::size_t next_cte_columns_ = 0;
  std::vector<CallProblem> calls_;
  std::vector<ObjectPart> object_parts_;
  std::vector<std::string> own_source_keys_;  // cte_key of each, once
  IndexSet own_sources_;                     // over own_source_keys_
  std::vector<std::pair<std::size_t, std::size_t>> dotted_;  // first and last part
  bool unrecognised_ = false;
  std::vector<TableRef> out_;
  IndexSet seen_;  // over out_
};

}  // namespace

std::string sql_name_part(std::string_view sql, const SqlToken& token) {
  return normalize_name(part_text(sql, token));
}

TableScan scan_tables(std::string_view sql, const std::vector<SqlToken>& tokens) {
  return ReferenceScan(sql, tokens, true, true).run();
}

TableScan check_sources(std::string_view sql, const std::vector<SqlToken>& tokens) {
  return ReferenceScan(sql, tokens, false, true).run();
}

std::vector<TableRef> extract_tables(std::string_view sql) {
  SqlLex lex = lex_sql(sql);
  return ReferenceScan(sql, lex.tokens, true, false).run().tables;
}

}  // namespace lumra
