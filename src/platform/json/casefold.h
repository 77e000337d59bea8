#pragma once

#include <string_view>

// Member names match a field's key without regard to letter case the way Unicode simple case
// folding defines it (CaseFolding.txt, status C and S): "K" (U+212A KELVIN SIGN) equals "k" and
// "ſ" (U+017F LONG S) equals "s", while "ß" does not equal "ss".
namespace platform::json {

// The simple case folding of `cp`. The table covers ASCII, Latin-1, Latin Extended-A and -B,
// Greek and Coptic, Cyrillic and its supplement, Armenian, Latin Extended Additional, Greek
// Extended, the letterlike symbols that fold (Ohm, Kelvin, Angstrom, turned F), Roman numerals,
// circled letters and fullwidth Latin letters. Other code points fold to themselves.
char32_t SimpleFold(char32_t cp);

// True when the two UTF-8 texts are equal after simple case folding of every code point. Both
// must be valid UTF-8.
bool EqualFold(std::string_view a, std::string_view b);

}  // namespace platform::json
