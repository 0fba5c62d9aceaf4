// Which characters a cleaned file name keeps.
#pragma once

namespace qor {

// ASCII letters and digits, and every other code point that Unicode classes as
// Alphabetic or as a number (general category Nd, Nl or No).
bool is_letter_or_number(char32_t c);

}  // namespace qor
