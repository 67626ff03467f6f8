#include "app/core/field_text.hpp"

#include <unordered_map>
#include <vector>

#include "kyr_core/utf8.hpp"

namespace brelva {

namespace {

constexpr char32_t first_stand_in = 0xE000;
constexpr char32_t last_stand_in = 0xF8FF;

struct StandIns {
  std::unordered_map<char32_t, char32_t> by_char;
  std::vector<char32_t> chars;  // index: stand-in − first_stand_in
};

StandIns& stand_ins() {
  static StandIns table;
  return table;
}

}  // namespace

bool needs_field_stand_in(char32_t c) { return c > 0xFFFF || (c >= first_stand_in && c <= last_stand_in); }

char32_t to_field_character(char32_t typed) {
  if (!needs_field_stand_in(typed)) return typed;
  StandIns& table = stand_ins();
  auto [at, fresh] = table.by_char.try_emplace(typed, 0xFFFD);
  // The range has 6,400 slots. Once they are used up, a new character stays at U+FFFD and cannot
  // be turned back.
  if (fresh && table.chars.size() <= last_stand_in - first_stand_in) {
    at->second = first_stand_in + static_cast<char32_t>(table.chars.size());
    table.chars.push_back(typed);
  }
  return at->second;
}

std::string to_field_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const kyr_core::DecodedChar c = kyr_core::decode_utf8(text, i);
    i += c.length;
    kyr_core::append_utf8(out, to_field_character(c.cp));
  }
  return out;
}

std::string from_field_text(std::string_view field) {
  // Text from the first NUL on is dropped; without one, `find` returns `npos` and everything
  // stays.
  field = field.substr(0, field.find('\0'));
  const StandIns& table = stand_ins();
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size();) {
    const kyr_core::DecodedChar c = kyr_core::decode_utf8(field, i);
    i += c.length;
    const std::size_t slot = c.cp - first_stand_in;
    kyr_core::append_utf8(out, c.cp >= first_stand_in && slot < table.chars.size() ? table.chars[slot] : c.cp);
  }
  return out;
}

}  // namespace brelva
