/*
 * Builds the skeleton in one pass. Text that is already all printable ASCII is copied unchanged.
 * Any other text is NFKD-decomposed through ICU, and its printable ASCII bytes are kept. Other
 * code points are dropped, unless `expand` turns one into two letters. Trailing blanks are cut
 * last.
 */
#include "core/name_skeleton.hpp"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <cstdint>

#include "core/sql_scan.hpp"

namespace lumra {

std::string ascii_skeleton(std::string_view text, bool expand) {
  std::string out;
  bool plain = true;
  for (char c : text) plain = plain && c >= 0x20 && c <= 0x7E;
  if (plain) {
    out.assign(text);
  } else {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(status);
    std::string decomposed;
    if (U_SUCCESS(status)) {
      icu::UnicodeString u =
          nfkd->normalize(icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size()))),
                          status);
      if (U_SUCCESS(status)) u.toUTF8String(decomposed);
    }
    // If ICU fails, the raw text is scanned instead, so an accented letter is dropped rather than
    // reduced to its base letter.
    if (!U_SUCCESS(status)) decomposed.assign(text);
    for (std::size_t i = 0; i < decomposed.size();) {
      auto b = static_cast<unsigned char>(decomposed[i]);
      if (b < 0x80) {
        if (b >= 0x20 && b <= 0x7E) out.push_back(static_cast<char>(b));
        ++i;
        continue;
      }
      std::int32_t c = sqlscan::next_cp(decomposed, i);
      if (!expand) continue;
      // For example, "Kaße" keeps "Kae" without expand and gives "Kasse" with it, since ß has no
      // decomposition.
      switch (c) {
        case 0xDF: out += "ss"; break;
        case 0x1E9E: out += "SS"; break;
        case 0xE6: out += "ae"; break;
        case 0xC6: out += "AE"; break;
        case 0x153: out += "oe"; break;
        case 0x152: out += "OE"; break;
        default: break;
      }
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace lumra
