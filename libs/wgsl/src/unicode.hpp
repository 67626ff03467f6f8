#pragma once
// UTF-8 decoding and the identifier character classes of WGSL.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace wgsl::detail {

struct CodeRange {
  char32_t first;
  char32_t last;
};

extern const CodeRange kXidStart[];
extern const std::size_t kXidStart_size;
extern const CodeRange kXidContinue[];
extern const std::size_t kXidContinue_size;

// Source text for a message, in backquotes, cut at 40 bytes on a character
// boundary.
std::string quoted(std::string_view text);

bool is_xid_start(char32_t c);
bool is_xid_continue(char32_t c);

// The offset of the first byte that does not begin a well-formed UTF-8
// character, or text.size() when the whole text is valid.
std::size_t find_invalid_utf8(std::string_view text);

struct Decoded {
  char32_t code_point;
  std::uint32_t length;
};

// The character at text[pos], which must start a well-formed UTF-8 sequence.
Decoded decode_utf8(std::string_view text, std::size_t pos);

}  // namespace wgsl::detail
