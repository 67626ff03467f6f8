#pragma once
// UTF-8 helpers for the texts plugin authors write: character counts, Unicode
// white space and trimming. Positions stay byte offsets throughout.

#include <cstddef>
#include <string>
#include <string_view>

namespace kyr_plugins::text {

// The character that starts at byte i; i moves past it. A malformed sequence
// reads as U+FFFD and moves i by one byte, so any bytes can be walked.
char32_t decode(std::string_view s, std::size_t& i);

// Unicode White_Space.
bool is_white_space(char32_t c);
std::string_view trim(std::string_view s);

}  // namespace kyr_plugins::text
