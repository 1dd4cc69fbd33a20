// The ASCII skeleton of a name: what is left of it for a server whose
// collation gives no weight to what it does not know.
//
// SQL Server finds a table by comparing names under the database collation,
// and the older collations (the version-80 ones, such as Czech_CI_AS) give many
// characters no weight at all: control characters and every character their
// tables do not know. So «[\u04d2TabMzdy]» or «[TabMzdy\u200b]» names TabMzdy
// there, and case and accents outside ASCII may not count either. A name is
// therefore judged by its ASCII skeleton as well: compatibility-decomposed,
// everything outside printable ASCII left out, trailing blanks dropped (they
// never count in a comparison). Judging by the skeleton can only refuse more.
// With `expand`, the letters Windows collations weigh as two (ß, æ, œ in both
// cases) become those two, so «TabKaßa» is also tried as «TabKassa».
//
// Pure, thread-safe.
#pragma once
#include <string>
#include <string_view>

namespace lumra {

std::string ascii_skeleton(std::string_view text, bool expand = false);

}  // namespace lumra
