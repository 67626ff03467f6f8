/*
 * Checks UTF-8 text and produces repaired, escaped or shortened copies of it. Checking and
 * repairing both step through the text with utf8_sequence_length, whose 0 marks a position where
 * no valid sequence starts. The shortening counts characters by their non-continuation bytes, so
 * it does not split one.
 */
#include "kyr_core/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace kyr_core {

std::size_t find_invalid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    // Stored tips are base64, megabytes of ASCII: eight bytes at a time
    // while none has its high bit.
    for (std::uint64_t word = 0; i + 8 <= text.size(); i += 8) {
      // memcpy allows a read at an unaligned position; byte order is irrelevant because the mask
      // is the same for every byte.
      std::memcpy(&word, text.data() + i, 8);
      if (word & 0x8080808080808080u) break;
    }
    // The fast loop can stop exactly at the end, where no sequence is left to measure.
    if (i == text.size()) break;
    const std::size_t n = utf8_sequence_length(text, i);
    if (n == 0) return i;
    i += n;
  }
  return std::string_view::npos;
}

bool is_valid_utf8(std::string_view text) { return find_invalid_utf8(text) == std::string_view::npos; }

std::string utf8_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = utf8_sequence_length(text, i);
    // Each offending byte becomes its own U+FFFD, and moving on by one byte lets a valid sequence
    // right after it survive.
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
  // A limit of 0 means no limit.
  if (limit == 0 || after_head(limit) == std::string_view::npos) return std::string(text);
  // The ellipsis takes one of the characters: limit 6 gives tail 2 and head 3. With limit 1 only
  // the ellipsis remains.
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
