#include "core/name_forms.hpp"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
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

const icu::Normalizer2* normalizer(UNormalization2Mode mode, bool compatibility) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n = icu::Normalizer2::getInstance(nullptr, compatibility ? "nfkc" : "nfc", mode, status);
  return U_SUCCESS(status) ? n : nullptr;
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

// Compatibility-decomposed, only printable ASCII kept; with `spell`, the
// letters above written as their ASCII letters.
std::string skeleton(std::string_view s, bool spell) {
  std::string decomposed = normalized(normalizer(UNORM2_DECOMPOSE, true), s);
  std::string out;
  for (std::size_t i = 0; i < decomposed.size();) {
    auto b = static_cast<unsigned char>(decomposed[i]);
    if (b < 0x80) {
      if (b >= 0x20 && b <= 0x7E) out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    std::int32_t c = sqlscan::next_cp(decomposed, i);
    if (spell) out += spelled(c);
  }
  return out;
}

void add(NameForms& out, std::string form) {
  while (!form.empty() && form.back() == ' ') form.pop_back();
  if (std::find(out.forms.begin(), out.forms.end(), form) == out.forms.end()) out.forms.push_back(std::move(form));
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
  for (bool spell : {false, true}) {
    add(out, skeleton(newest, spell));
    add(out, skeleton(oldest, spell));
  }
  return out;
}

}  // namespace lumra
