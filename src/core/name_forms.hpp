// The forms a name may take when the server compares it with the names of its
// objects, and whether the guard can tell them all.
//
// SQL Server finds an object by comparing names under the database collation.
// A collation's sort table gives no weight to what it does not hold: control
// and format characters, and every character added to Unicode after the table
// was made (the subscript letters U+2095..U+209C came after the Czech tables
// of version 80 and 100, the modifier letters U+1D2C..U+1D6A after those of
// version 80). So «[ₘTabMzdy]» is TabMzdy under such a collation, while a
// newer table may weigh ₘ as the "m" it decomposes to. Accent-insensitive
// collations compare the letters alone, Windows collations weigh ß, æ and œ as
// two letters, and a stroked letter (đ, ł, ø, ħ, ŧ) may count as its base
// letter.
//
// name_forms answers every such form of a name:
//   - as written (canonically composed);
//   - without the characters no table weighs (controls, format and other
//     default-ignorable characters), and that compatibility-decomposed, as a
//     newer table reads it;
//   - with only the characters the oldest tables surely hold (ASCII, the
//     Latin-1 and Latin Extended-A letters and signs, combining accents), as
//     the oldest table reads it;
//   - the ASCII skeletons of the last two (decomposed, only printable ASCII
//     kept), and those with ß, æ, œ as two letters and stroked letters as
//     their base letters.
// Every form has its trailing blanks dropped (they never count). Judging by
// more forms can only refuse more.
//
// A name is placeable when each of its characters is one whose weight these
// forms cover: printable ASCII, a control or format character, a combining
// mark, a Latin-1 or Latin Extended-A character, or a character whose
// decomposition consists of such characters. Letters of other scripts,
// symbols and letters without a decomposition elsewhere (ᴀ, ꞯ), and
// unassigned or private-use code points are not: the read guard refuses a
// name that holds one rather than guess how a collation weighs it.
//
// Pure, thread-safe.
#pragma once
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace lumra {

struct NameForms {
  std::vector<std::string> forms;  // distinct; the name as written first
  bool placeable = true;
};

NameForms name_forms(std::string_view name);

// Whether every character of the name is placeable (as above), without
// building the forms.
bool name_placeable(std::string_view name);

// Whether `test` holds for the name in any of its forms (only a name outside
// printable ASCII has more than one, and only then are they built).
template <class Test>
bool any_name_form(std::string_view name, Test test) {
  if (test(name)) return true;
  if (std::all_of(name.begin(), name.end(), [](char c) { return c >= 0x20 && c <= 0x7E; })) return false;
  const NameForms forms = name_forms(name);
  return std::any_of(forms.forms.begin(), forms.forms.end(), [&](const std::string& f) { return test(f); });
}

}  // namespace lumra
