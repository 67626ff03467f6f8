#include "app/field_text.hpp"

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

bool needs_stand_in(char32_t cp) { return cp > 0xFFFF || (cp >= first_stand_in && cp <= last_stand_in); }

}  // namespace

std::string to_field_text(std::string_view text) {
  StandIns& table = stand_ins();
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const kyr_core::DecodedChar c = kyr_core::decode_utf8(text, i);
    i += c.length;
    if (!needs_stand_in(c.cp)) {
      kyr_core::append_utf8(out, c.cp);
      continue;
    }
    // The first such character gets U+E000, the next U+E001. After 6400 of them the range is used
    // up, and further new ones stay U+FFFD.
    auto [at, fresh] = table.by_char.try_emplace(c.cp, 0xFFFD);
    if (fresh && table.chars.size() <= last_stand_in - first_stand_in) {
      at->second = first_stand_in + static_cast<char32_t>(table.chars.size());
      table.chars.push_back(c.cp);
    }
    kyr_core::append_utf8(out, at->second);
  }
  return out;
}

std::string from_field_text(std::string_view field) {
  field = field.substr(0, field.find('\0'));
  const StandIns& table = stand_ins();
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size();) {
    const kyr_core::DecodedChar c = kyr_core::decode_utf8(field, i);
    i += c.length;
    // Below U+E000 the subtraction wraps, so the range test must come first.
    const std::size_t slot = c.cp - first_stand_in;
    kyr_core::append_utf8(out, c.cp >= first_stand_in && slot < table.chars.size() ? table.chars[slot] : c.cp);
  }
  return out;
}

}  // namespace brelva
