#pragma once
// The toolkit's text fields hold only characters of the Basic Multilingual
// Plane: an emoji would come back as U+FFFD. A text goes into a field with
// each such character (and each character of the stand-in range itself)
// replaced by a stand-in from the Private Use Area, and comes back with the
// characters restored. The stand-ins are given out once per character for
// the program's life, so a field being edited across frames keeps them.
// UI thread only.

#include <string>
#include <string_view>

namespace brelva {

std::string to_field_text(std::string_view text);
// A character beyond the plane, or one of the stand-ins' own range.
bool needs_field_stand_in(char32_t c);
// The character a field takes for one the user typed: the character itself,
// or its stand-in, which from_field_text turns back into it.
char32_t to_field_character(char32_t typed);
// The field's text up to its first NUL, with the stand-ins put back.
std::string from_field_text(std::string_view field);

}  // namespace brelva
