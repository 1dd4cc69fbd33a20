// The guard's rules written as the regular expressions they were first stated
// in, run with PCRE2 (UTF, Unicode properties). The fuzz harnesses check the
// hand-written scanners against them: the scanners must find at least what
// the expressions find.
#pragma once
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace fuzzref {

class Pattern {
 public:
  explicit Pattern(const char* pattern) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED, PCRE2_UTF | PCRE2_UCP,
                          &error, &offset, nullptr);
    if (code_ == nullptr) std::abort();
  }
  ~Pattern() { pcre2_code_free(code_); }
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;

  // Every non-overlapping match, left to right (empty matches are skipped).
  std::vector<std::string_view> all(std::string_view s) const {
    std::vector<std::string_view> out;
    pcre2_match_data* md = pcre2_match_data_create_from_pattern(code_, nullptr);
    PCRE2_SIZE at = 0;
    while (at <= s.size()) {
      int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(s.data()), s.size(), at, 0, md, nullptr);
      if (rc < 0) break;
      PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
      if (ov[1] == ov[0]) {
        at = ov[1] + 1;
        continue;
      }
      out.push_back(s.substr(ov[0], ov[1] - ov[0]));
      at = ov[1];
    }
    pcre2_match_data_free(md);
    return out;
  }

  // Every match replaced by `with`.
  std::string replace_all(std::string_view s, const char* with) const {
    std::string out(s.size() + 64, '\0');
    for (;;) {
      PCRE2_SIZE size = out.size();
      int rc = pcre2_substitute(code_, reinterpret_cast<PCRE2_SPTR>(s.data()), s.size(), 0,
                                PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_LITERAL | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH,
                                nullptr, nullptr, reinterpret_cast<PCRE2_SPTR>(with), PCRE2_ZERO_TERMINATED,
                                reinterpret_cast<PCRE2_UCHAR*>(out.data()), &size);
      if (rc == PCRE2_ERROR_NOMEMORY) {
        out.resize(size);
        continue;
      }
      if (rc < 0) std::abort();
      out.resize(size);
      return out;
    }
  }

 private:
  pcre2_code* code_;
};

inline const Pattern& go_re() {
  static const Pattern p("(?im)^[ \\t]*GO(?:[ \\t]+\\d+)?[ \\t]*$");
  return p;
}
inline const Pattern& forbidden_re() {
  static const Pattern p(
      "(?i)\\b(INSERT|UPDATE|DELETE|MERGE|TRUNCATE|DROP|ALTER|CREATE|GRANT|REVOKE|DENY|EXEC|EXECUTE|OPENROWSET|"
      "OPENQUERY|OPENDATASOURCE|BULK|SHUTDOWN|RECONFIGURE|BACKUP|RESTORE)\\b");
  return p;
}
inline const Pattern& system_proc_re() {
  static const Pattern p("(?i)\\b(?:sp_|xp_)\\w+");
  return p;
}
inline const Pattern& into_re() {
  static const Pattern p("(?i)\\bINTO\\s+\\w");
  return p;
}

}  // namespace fuzzref
