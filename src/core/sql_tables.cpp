#include "core/sql_tables.hpp"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <array>
#include <cctype>
#include <cstdint>
#include <unordered_set>

#include "core/sql_scan.hpp"
#include "core/text.hpp"

namespace lumra {

namespace {

using sqlscan::next_cp;

// Keywords the reference scan reacts to (unquoted words only).
enum class Kw : std::uint8_t {
  None, From, Join, Apply, Select, Values, With, As, Where, Group, Having, Order, Union, Except, Intersect,
  Option, For, ForEnd, All, Continuation, RowsetFn, ChangeTable, ChangeKind, Predict, Data, XmlNamespaces,
  TableHint, Oj
};

enum class Kind : std::uint8_t { Word, Quoted, Open, Close, Comma, Dot, Other };

struct RefToken {
  Kind kind;
  Kw kw;
  char ch;  // Other: the character; Quoted: the closer
  std::uint32_t begin;
  std::uint32_t end;
};

const sqlscan::KeywordMap<Kw>& keyword_table() {
  static const sqlscan::KeywordMap<Kw> table{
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
      {"containstable", Kw::RowsetFn}, {"freetexttable", Kw::RowsetFn},
      {"changetable", Kw::ChangeTable}, {"changes", Kw::ChangeKind}, {"version", Kw::ChangeKind},
      {"predict", Kw::Predict}, {"data", Kw::Data}, {"xmlnamespaces", Kw::XmlNamespaces},
      // Table hints that may stand in parentheses right after a table name.
      {"nolock", Kw::TableHint}, {"readuncommitted", Kw::TableHint}, {"readcommitted", Kw::TableHint},
      {"repeatableread", Kw::TableHint}, {"serializable", Kw::TableHint}, {"snapshot", Kw::TableHint},
      {"holdlock", Kw::TableHint}, {"updlock", Kw::TableHint}, {"xlock", Kw::TableHint},
      {"rowlock", Kw::TableHint}, {"paglock", Kw::TableHint}, {"tablock", Kw::TableHint},
      {"tablockx", Kw::TableHint}, {"nowait", Kw::TableHint}, {"readpast", Kw::TableHint},
      {"index", Kw::TableHint}, {"forceseek", Kw::TableHint}, {"forcescan", Kw::TableHint},
      {"noexpand", Kw::TableHint}, {"fastfirstrow", Kw::TableHint},
      {"oj", Kw::Oj},
  };
  return table;
}

Kw classify(const sqlscan::KeywordMap<Kw>& table, std::string_view text, std::size_t begin, std::size_t end) {
  std::string_view word = text.substr(begin, end - begin);
  if (word.size() < 2) return Kw::None;
  // Names longer than the table's words.
  static constexpr std::string_view kLong[] = {"semantickeyphrasetable", "semanticsimilaritytable",
                                               "semanticsimilaritydetailstable"};
  sqlscan::FoldedWord key;
  if (sqlscan::fold_keyword_in(text, begin, end, false, key)) {
    const Kw* kw = table.find(key);
    return kw == nullptr ? Kw::None : *kw;
  }
  if (word.size() >= 22 && word.size() <= 30) {
    std::string lower = ascii_lower(word);
    for (std::string_view l : kLong) {
      if (lower == l) return Kw::RowsetFn;
    }
  }
  return Kw::None;
}

// The lexer's tokens as the reference scan reads them: white space and
// comments dropped, literals and numbers as plain marks, the sigils of
// variables and temporary names left out («#tmp» names tmp).
std::vector<RefToken> ref_tokens(std::string_view sql, const std::vector<SqlToken>& lexed) {
  const auto& table = keyword_table();
  std::vector<RefToken> out;
  out.reserve(lexed.size() / 2 + 16);
  auto push = [&](Kind kind, Kw kw, char ch, std::size_t begin, std::size_t end) {
    out.push_back(RefToken{kind, kw, ch, static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(end)});
  };
  for (const SqlToken& t : lexed) {
    switch (t.kind) {
      case SqlTokenKind::Space: case SqlTokenKind::LineComment: case SqlTokenKind::BlockComment:
      case SqlTokenKind::Stray:
        break;
      case SqlTokenKind::Word: push(Kind::Word, classify(table, sql, t.begin, t.end), 0, t.begin, t.end); break;
      case SqlTokenKind::Variable: case SqlTokenKind::TempName: {
        std::size_t b = t.begin;
        while (b < t.end && (sql[b] == '@' || sql[b] == '#')) ++b;
        if (b < t.end) push(Kind::Word, Kw::None, 0, b, t.end);
        break;
      }
      case SqlTokenKind::QuotedName: push(Kind::Quoted, Kw::None, '"', t.begin + 1, t.end - 1); break;
      case SqlTokenKind::BracketName: push(Kind::Quoted, Kw::None, ']', t.begin + 1, t.end - 1); break;
      case SqlTokenKind::Open: push(Kind::Open, Kw::None, '(', t.begin, t.end); break;
      case SqlTokenKind::Close: push(Kind::Close, Kw::None, ')', t.begin, t.end); break;
      case SqlTokenKind::Comma: push(Kind::Comma, Kw::None, ',', t.begin, t.end); break;
      case SqlTokenKind::Dot: push(Kind::Dot, Kw::None, '.', t.begin, t.end); break;
      case SqlTokenKind::String: case SqlTokenKind::NString: push(Kind::Other, Kw::None, '\'', t.begin, t.end); break;
      case SqlTokenKind::Number: case SqlTokenKind::Money: case SqlTokenKind::Binary:
        push(Kind::Other, Kw::None, '0', t.begin, t.end);
        break;
      default: push(Kind::Other, Kw::None, sql[t.begin], t.begin, t.end); break;
    }
  }
  return out;
}

// The text of a name part: a bare word as written, a quoted name with its
// doubled closers resolved.
std::string part_text(std::string_view sql, const RefToken& t) {
  std::string_view raw = sql.substr(t.begin, t.end - t.begin);
  if (t.kind != Kind::Quoted) return std::string(raw);
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    out.push_back(raw[i]);
    if (raw[i] == t.ch && i + 1 < raw.size() && raw[i + 1] == t.ch) ++i;
  }
  return out;
}

// As SQL Server compares names: width-folded and without trailing blanks.
std::string normalize_name(std::string text) {
  bool ascii = true;
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (!ascii) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
    if (U_SUCCESS(status)) {
      icu::UnicodeString u =
          icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
      icu::UnicodeString folded = nfkc->normalize(u, status);
      if (U_SUCCESS(status)) {
        text.clear();
        folded.toUTF8String(text);
      }
    }
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// CTE names match as the server matches keywords and names of the query's
// own scope here: ASCII letters in any case, every other character exact (a
// Kelvin sign must not make a CTE name equal a real table's).
std::string lower_name(const std::string& s) { return ascii_lower(s); }

struct CteDef {
  std::size_t visible_from;  // index of the "(" that opens its body
  std::string lowered;
};

class ReferenceScan {
 public:
  ReferenceScan(std::string_view sql, std::vector<RefToken> tokens) : sql_(sql), t_(std::move(tokens)) {}

  TableScan run() {
    std::size_t main_start = read_cte_clause();
    std::size_t next_def = 0;
    bool main_select_seen = false;
    levels_.push_back(Level{});
    for (std::size_t i = 0; i < t_.size(); ++i) {
      while (next_def < defs_.size() && defs_[next_def].visible_from <= i) {
        cte_names_.insert(defs_[next_def].lowered);
        ++next_def;
      }
      const RefToken& tok = t_[i];
      bool depth0 = levels_.size() == 1;

      // CTE names reach only to the end of their statement; T-SQL needs no ";",
      // so a query that may begin a statement of its own ends their reach.
      if (depth0 && i >= main_start && !cte_names_.empty()) {
        if (is_kw(i, Kw::Select)) {
          if (main_select_seen && !(i > 0 && (is_kw(i - 1, Kw::Union) || is_kw(i - 1, Kw::All) ||
                                              is_kw(i - 1, Kw::Except) || is_kw(i - 1, Kw::Intersect)))) {
            cte_names_.clear();
          }
          main_select_seen = true;
        } else if (tok.kind == Kind::Open && i + 1 < t_.size() &&
                   (is_kw(i + 1, Kw::Select) || is_kw(i + 1, Kw::With)) && !continues_statement(i, main_start)) {
          cte_names_.clear();
        }
      }

      if (expect_source_) {
        expect_source_ = false;
        bool apply = apply_;
        apply_ = false;
        bool after_open = after_open_;
        after_open_ = false;
        if (tok.kind == Kind::Open) {
          levels_.push_back(Level{true, false});
          expect_source_ = true;
          after_open_ = true;
          continue;
        }
        // The ODBC escape for outer joins: «FROM {oj A LEFT OUTER JOIN B ON ...}».
        if ((tok.kind == Kind::Other && tok.ch == '{') || is_kw(i, Kw::Oj)) {
          expect_source_ = true;
          continue;
        }
        bool query = tok.kind == Kind::Word && (tok.kw == Kw::Select || tok.kw == Kw::Values || tok.kw == Kw::With);
        if (tok.kind == Kind::Quoted || tok.kind == Kind::Dot || (tok.kind == Kind::Word && !query)) {
          i = take_reference(i, apply);
          continue;
        }
        // A derived table or VALUES list opens with "("; anything else in
        // the place of a table source is a source we cannot name.
        if (!(query && after_open)) unrecognised_ = true;
      }

      switch (tok.kind) {
        case Kind::Open: {
          Level level;
          if (i > 0 && is_kw(i - 1, Kw::RowsetFn)) expect_source_ = true;
          if (i > 0 && is_kw(i - 1, Kw::Predict)) level.predict = true;
          levels_.push_back(level);
          break;
        }
        case Kind::Close:
          if (levels_.size() > 1) levels_.pop_back();
          break;
        case Kind::Comma:
          if (levels_.back().list) expect_source_ = true;
          break;
        case Kind::Word:
          i = on_keyword(i);
          break;
        default: break;
      }
    }
    return TableScan{std::move(out_), unrecognised_};
  }

 private:
  struct Level {
    bool list = false;     // inside the table-source list of a FROM
    bool predict = false;  // inside PREDICT( ... )
  };

  bool is_kw(std::size_t i, Kw kw) const { return t_[i].kind == Kind::Word && t_[i].kw == kw; }

  // Answers the index of the last token it consumed.
  std::size_t on_keyword(std::size_t i) {
    switch (t_[i].kw) {
      case Kw::From:
        levels_.back().list = true;
        expect_source_ = true;
        break;
      case Kw::Join: expect_source_ = true; break;
      case Kw::Apply:
        expect_source_ = true;
        apply_ = true;
        break;
      case Kw::Select: case Kw::Values: case Kw::Where: case Kw::Group: case Kw::Having: case Kw::Order:
      case Kw::Union: case Kw::Except: case Kw::Intersect: case Kw::Option:
        levels_.back().list = false;
        break;
      case Kw::For:
        // FOR XML/JSON/BROWSE ends the query; FOR SYSTEM_TIME belongs to a table.
        if (i + 1 < t_.size() && is_kw(i + 1, Kw::ForEnd)) levels_.back().list = false;
        break;
      case Kw::ChangeKind:
        if (i >= 2 && t_[i - 1].kind == Kind::Open && is_kw(i - 2, Kw::ChangeTable)) expect_source_ = true;
        break;
      case Kw::Data:
        if (levels_.back().predict && i + 1 < t_.size() && t_[i + 1].kind == Kind::Other && t_[i + 1].ch == '=') {
          expect_source_ = true;
          return i + 1;
        }
        break;
      default: break;
    }
    return i;
  }

  // Whether "(" at index i, followed by a query, continues the statement
  // (a subquery) rather than possibly beginning a new one.
  bool continues_statement(std::size_t i, std::size_t main_start) const {
    if (i == 0 || i <= main_start) return false;
    const RefToken& p = t_[i - 1];
    switch (p.kind) {
      case Kind::Open: case Kind::Comma: return true;
      case Kind::Other: return p.ch != '\'' && p.ch != '0' && p.ch != ';';
      case Kind::Word:
        switch (p.kw) {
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
    while (k < t_.size() && t_[k].kind == Kind::Other && t_[k].ch == ';') ++k;
    if (k >= t_.size() || !is_kw(k, Kw::With)) return t_.size();
    ++k;
    // The index after the ")" that closes the "(" at `open`. The clause is
    // read strictly forward, so this stays linear.
    auto after_group = [&](std::size_t open) -> std::optional<std::size_t> {
      std::size_t depth = 0;
      for (std::size_t j = open; j < t_.size(); ++j) {
        if (t_[j].kind == Kind::Open) {
          ++depth;
        } else if (t_[j].kind == Kind::Close && --depth == 0) {
          return j + 1;
        }
      }
      return std::nullopt;
    };
    while (k < t_.size()) {
      if (is_kw(k, Kw::XmlNamespaces) && k + 1 < t_.size() && t_[k + 1].kind == Kind::Open) {
        auto next = after_group(k + 1);
        if (!next) return t_.size();
        k = *next;
      } else if (t_[k].kind == Kind::Word || t_[k].kind == Kind::Quoted) {
        std::size_t name = k++;
        if (k < t_.size() && t_[k].kind == Kind::Open) {  // the column list
          auto next = after_group(k);
          if (!next) return t_.size();
          k = *next;
        }
        if (!(k + 1 < t_.size() && is_kw(k, Kw::As) && t_[k + 1].kind == Kind::Open)) return k;
        defs_.push_back(CteDef{k + 1, lower_name(part_text(sql_, t_[name]))});
        auto next = after_group(k + 1);
        if (!next) return t_.size();
        k = *next;
      } else {
        return k;
      }
      if (k < t_.size() && t_[k].kind == Kind::Comma) {
        ++k;
        continue;
      }
      return k;
    }
    return k;
  }

  bool is_name(std::size_t j) const { return t_[j].kind == Kind::Word || t_[j].kind == Kind::Quoted; }

  // Reads the dotted name that begins at index i (a name or a dot), records
  // it, and answers the index of the last token it consumed. A name has up to
  // four parts and any part but the last may be empty («..T», «.s.T»,
  // «a..T»): it is one reference, judged by its last part.
  std::size_t take_reference(std::size_t i, bool apply) {
    std::size_t part[4];
    std::size_t parts = 0;
    std::size_t j = i;
    for (;;) {
      if (parts == 4) {
        unrecognised_ = true;
        return j - 1;
      }
      part[parts] = SIZE_MAX;
      if (j < t_.size() && is_name(j)) part[parts] = j++;
      ++parts;
      if (j < t_.size() && t_[j].kind == Kind::Dot) {
        ++j;
        continue;
      }
      break;
    }
    if (part[parts - 1] == SIZE_MAX) {
      unrecognised_ = true;  // «FROM a.» or a lone dot
      return j - 1;
    }
    std::size_t last = part[parts - 1];
    std::size_t before_last = parts >= 2 ? part[parts - 2] : SIZE_MAX;
    // A name followed by "(" is a function call, unless a table hint opens
    // the parentheses: «CROSS APPLY T (NOLOCK)» reads the table T.
    bool call = last + 1 < t_.size() && t_[last + 1].kind == Kind::Open &&
                !(last + 2 < t_.size() && is_kw(last + 2, Kw::TableHint));
    // A table-valued function after APPLY is no table; neither is the
    // row-set keyword in front of its own argument list.
    if (call && (apply || (parts == 1 && (is_kw(last, Kw::RowsetFn) || is_kw(last, Kw::ChangeTable) ||
                                          is_kw(last, Kw::Predict))))) {
      return last;
    }
    if (parts == 1 && !cte_names_.empty() &&
        cte_names_.contains(lower_name(part_text(sql_, t_[last])))) {
      return last;
    }
    TableRef ref;
    ref.name = normalize_name(part_text(sql_, t_[last]));
    if (before_last != SIZE_MAX) ref.schema = normalize_name(part_text(sql_, t_[before_last]));
    std::string key = ascii_lower(ref.name);
    key.push_back('\0');
    if (ref.schema) {
      key.push_back('1');
      key += ascii_lower(*ref.schema);
    }
    if (seen_.insert(std::move(key)).second) out_.push_back(std::move(ref));
    return last;
  }

  std::string_view sql_;
  std::vector<RefToken> t_;
  std::vector<CteDef> defs_;
  std::unordered_set<std::string> cte_names_;
  std::vector<Level> levels_;
  bool expect_source_ = false;
  bool after_open_ = false;
  bool apply_ = false;
  bool unrecognised_ = false;
  std::vector<TableRef> out_;
  std::unordered_set<std::string> seen_;
};

}  // namespace

TableScan scan_tables(std::string_view sql, const std::vector<SqlToken>& tokens) {
  return ReferenceScan(sql, ref_tokens(sql, tokens)).run();
}

std::vector<TableRef> extract_tables(std::string_view sql) {
  SqlLex lex = lex_sql(sql);
  return scan_tables(sql, lex.tokens).tables;
}

}  // namespace lumra
