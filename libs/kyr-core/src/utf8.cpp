#include "kyr_core/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace kyr_core {

namespace {

// Length of the valid UTF-8 sequence at text[i], or 0 when there is none.
std::size_t sequence_length(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
  const std::uint8_t lead = byte(i);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  }
  return length;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    // Stored tips are base64, megabytes of ASCII: eight bytes at a time
    // while none has its high bit.
    for (std::uint64_t word = 0; i + 8 <= text.size(); i += 8) {
      std::memcpy(&word, text.data() + i, 8);
      if (word & 0x8080808080808080u) break;
    }
    if (i == text.size()) break;
    const std::size_t n = sequence_length(text, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string utf8_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = sequence_length(text, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string escape_controls(std::string_view text) {
  const auto is_c1_lead = [&](std::size_t i) {
    return static_cast<std::uint8_t>(text[i]) == 0xC2 && i + 1 < text.size() &&
           static_cast<std::uint8_t>(text[i + 1]) >= 0x80 && static_cast<std::uint8_t>(text[i + 1]) <= 0x9F;
  };
  std::string out;
  out.reserve(text.size());
  constexpr char hex[] = "0123456789abcdef";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<std::uint8_t>(text[i]);
    if (is_c1_lead(i)) {
      const auto code = static_cast<std::uint8_t>(text[++i]);
      out += "\\u00";
      out += hex[code >> 4];
      out += hex[code & 0xF];
    } else if (byte == '\n') {
      out += "\\n";
    } else if (byte == '\r') {
      out += "\\r";
    } else if (byte == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte == 0x7F) {
      out += "\\x";
      out += hex[byte >> 4];
      out += hex[byte & 0xF];
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string utf8_middle_cut(std::string_view text, std::size_t limit) {
  // The byte after the first `count` characters, or npos when the text has no more than `count`.
  const auto after_head = [&](std::size_t count) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (is_utf8_continuation(text[i])) continue;
      if (seen == count) return i;
      ++seen;
    }
    return std::string_view::npos;
  };
  if (limit == 0 || after_head(limit) == std::string_view::npos) return std::string(text);
  const std::size_t tail = (limit - 1) / 2, head = (limit - 1) - tail;
  std::size_t tail_start = text.size();
  for (std::size_t taken = 0; taken < tail && tail_start > 0;) {
    --tail_start;
    if (!is_utf8_continuation(text[tail_start])) ++taken;
  }
  std::string out(text.substr(0, after_head(head)));
  out.append("\u2026");
  out.append(text.substr(tail_start));
  return out;
}

}  // namespace kyr_core
