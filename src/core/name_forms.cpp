#include "core/name_forms.hpp"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "core/sql_scan.hpp"

namespace lumra {

namespace {

bool printable_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

// No sort table weighs it: controls, format and other default-ignorable
// characters.
bool ignorable(std::int32_t c) {
  if (c < 0x80) return c < 0x20 || c == 0x7F;
  return (U_GET_GC_MASK(c) & (U_GC_CC_MASK | U_GC_CF_MASK)) != 0 ||
         u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT);
}

// Held, with a weight, by the oldest sort tables: printable ASCII, the
// Latin-1 and Latin Extended-A characters, the combining accents of
// Unicode 1.1. The no-break space is left out: a table may weigh it as a
// blank or not at all.
bool in_oldest_tables(std::int32_t c) {
  if (ignorable(c)) return false;
  return (c >= 0x20 && c <= 0x7E) || (c >= 0xA1 && c <= 0x17F) || (c >= 0x300 && c <= 0x345);
}

bool is_mark(std::int32_t c) { return (U_GET_GC_MASK(c) & (U_GC_MN_MASK | U_GC_MC_MASK | U_GC_ME_MASK)) != 0; }

// The four normalisers, looked up once: ICU finds an instance by name under
// a lock, which costs more than normalising a short name.
const icu::Normalizer2* normalizer(UNormalization2Mode mode, bool compatibility) {
  static const std::array<const icu::Normalizer2*, 4> instances = [] {
    std::array<const icu::Normalizer2*, 4> out{};
    for (int k = 0; k < 4; ++k) {
      UErrorCode status = U_ZERO_ERROR;
      const icu::Normalizer2* n = icu::Normalizer2::getInstance(
          nullptr, (k & 1) ? "nfkc" : "nfc", (k & 2) ? UNORM2_DECOMPOSE : UNORM2_COMPOSE, status);
      out[k] = U_SUCCESS(status) ? n : nullptr;
    }
    return out;
  }();
  if (mode != UNORM2_COMPOSE && mode != UNORM2_DECOMPOSE) return nullptr;
  return instances[(compatibility ? 1 : 0) | (mode == UNORM2_DECOMPOSE ? 2 : 0)];
}

// A character the forms account for without decomposing it.
bool placeable_as_is(std::int32_t c) {
  if (c < 0) return false;
  std::uint32_t category = U_GET_GC_MASK(c);
  if (category & (U_GC_CN_MASK | U_GC_CO_MASK | U_GC_CS_MASK)) return false;
  return ignorable(c) || in_oldest_tables(c) || c == 0xA0 || is_mark(c);
}

bool placeable(std::int32_t c) {
  if (placeable_as_is(c)) return true;
  if (c < 0) return false;
  const icu::Normalizer2* nfkd = normalizer(UNORM2_DECOMPOSE, true);
  icu::UnicodeString decomposition;
  if (nfkd == nullptr || !nfkd->getDecomposition(c, decomposition)) return false;
  for (int32_t i = 0; i < decomposition.length();) {
    UChar32 d = decomposition.char32At(i);
    if (!placeable_as_is(d)) return false;
    i += U16_LENGTH(d);
  }
  return true;
}

icu::UnicodeString to_unicode(std::string_view s) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

std::string normalized(const icu::Normalizer2* n, std::string_view s) {
  if (n == nullptr) return std::string(s);
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString u = n->normalize(to_unicode(s), status);
  if (U_FAILURE(status)) return std::string(s);
  std::string out;
  u.toUTF8String(out);
  return out;
}

// The characters of `s` that `keep` keeps.
template <class Keep>
std::string filtered(std::string_view s, Keep keep) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t from = i;
    std::int32_t c = sqlscan::next_cp(s, i);
    if (c >= 0 && keep(c)) out.append(s.substr(from, i - from));
  }
  return out;
}

// The two letters Windows collations weigh some letters as, and the base
// letter an accent-insensitive one may read a stroked letter as.
std::string_view spelled(std::int32_t c) {
  switch (c) {
    case 0xDF: return "ss";
    case 0x1E9E: return "SS";
    case 0xE6: return "ae";
    case 0xC6: return "AE";
    case 0x153: return "oe";
    case 0x152: return "OE";
    case 0xDE: return "TH";
    case 0xFE: return "th";
    case 0xD0: case 0x110: return "D";
    case 0xF0: case 0x111: return "d";
    case 0xD8: return "O";
    case 0xF8: return "o";
    case 0x141: return "L";
    case 0x142: return "l";
    case 0x126: return "H";
    case 0x127: return "h";
    case 0x166: return "T";
    case 0x167: return "t";
    case 0x131: return "i";
    default: return {};
  }
}

// Compatibility-decomposed, only printable ASCII kept; and the same with
// the letters above written as their ASCII letters.
struct Skeletons {
  std::string plain;
  std::string spelled;
};
Skeletons skeletons(std::string_view s) {
  std::string decomposed = normalized(normalizer(UNORM2_DECOMPOSE, true), s);
  Skeletons out;
  for (std::size_t i = 0; i < decomposed.size();) {
    auto b = static_cast<unsigned char>(decomposed[i]);
    if (b < 0x80) {
      if (b >= 0x20 && b <= 0x7E) {
        out.plain.push_back(static_cast<char>(b));
        out.spelled.push_back(static_cast<char>(b));
      }
      ++i;
      continue;
    }
    out.spelled += spelled(sqlscan::next_cp(decomposed, i));
  }
  return out;
}

void add(NameForms& out, std::string form) {
  while (!form.empty() && form.back() == ' ') form.pop_back();
  if (std::find(out.forms.begin(), out.forms.end(), form) == out.forms.end()) out.forms.push_back(std::move(form));
}


// The letters U+00C0..U+017F that are their own compatibility form (most of
// the Latin-1 and Latin Extended-A ones: Czech, Slovak, German, Polish ...),
// with their skeletons, taken once from the general rules above: a name made
// of them and ASCII needs no normalisation (it is its own NFC and NFKC form).
struct LatinLetters {
  static constexpr std::int32_t kFirst = 0xC0;
  static constexpr std::int32_t kLast = 0x17F;
  std::array<bool, kLast - kFirst + 1> own{};
  std::array<std::string, kLast - kFirst + 1> skeleton;
  std::array<std::string, kLast - kFirst + 1> spelled;
};

const LatinLetters& latin_letters() {
  static const LatinLetters table = [] {
    LatinLetters t;
    const icu::Normalizer2* nfkd = normalizer(UNORM2_DECOMPOSE, true);
    const icu::Normalizer2* nfd = normalizer(UNORM2_DECOMPOSE, false);
    for (std::int32_t c = LatinLetters::kFirst; c <= LatinLetters::kLast; ++c) {
      std::string text;
      icu::UnicodeString(static_cast<UChar32>(c)).toUTF8String(text);
      std::size_t k = static_cast<std::size_t>(c - LatinLetters::kFirst);
      t.own[k] = nfkd != nullptr && nfd != nullptr && normalized(nfkd, text) == normalized(nfd, text) &&
                 !ignorable(c);
      Skeletons both = skeletons(text);
      t.skeleton[k] = std::move(both.plain);
      t.spelled[k] = std::move(both.spelled);
    }
    return t;
  }();
  return table;
}

// The forms of a name of printable ASCII and such letters, without ICU:
// as written, and its two skeletons. Answers false for any other name.
bool latin_forms(std::string_view name, NameForms& out) {
  const LatinLetters& letters = latin_letters();
  std::string plain;
  std::string spelled;
  for (std::size_t i = 0; i < name.size();) {
    auto b = static_cast<unsigned char>(name[i]);
    if (b >= 0x20 && b <= 0x7E) {
      plain.push_back(static_cast<char>(b));
      spelled.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    std::int32_t c = sqlscan::next_cp(name, i);
    if (c < LatinLetters::kFirst || c > LatinLetters::kLast) return false;
    std::size_t k = static_cast<std::size_t>(c - LatinLetters::kFirst);
    if (!letters.own[k]) return false;
    plain += letters.skeleton[k];
    spelled += letters.spelled[k];
  }
  add(out, std::string(name));
  add(out, std::move(plain));
  add(out, std::move(spelled));
  return true;
}

}  // namespace

bool name_placeable(std::string_view name) {
  if (printable_ascii(name)) return true;
  for (std::size_t i = 0; i < name.size();) {
    if (!placeable(sqlscan::next_cp(name, i))) return false;
  }
  return true;
}

NameForms name_forms(std::string_view name) {
  NameForms out;
  if (printable_ascii(name)) {
    add(out, std::string(name));
    return out;
  }
  if (latin_forms(name, out)) return out;
  out.placeable = name_placeable(name);
  std::string written = normalized(normalizer(UNORM2_COMPOSE, false), name);
  std::string weighed = filtered(written, [](std::int32_t c) { return !ignorable(c); });
  std::string newest = normalized(normalizer(UNORM2_COMPOSE, true), weighed);
  std::string oldest = normalized(normalizer(UNORM2_COMPOSE, false),
                                  filtered(normalized(normalizer(UNORM2_DECOMPOSE, false), name), in_oldest_tables));
  add(out, written);
  add(out, weighed);
  add(out, newest);
  add(out, oldest);
  Skeletons of_newest = skeletons(newest);
  Skeletons of_oldest = skeletons(oldest);
  add(out, std::move(of_newest.plain));
  add(out, std::move(of_oldest.plain));
  add(out, std::move(of_newest.spelled));
  add(out, std::move(of_oldest.spelled));
  return out;
}

}  // namespace lumra
