/*
 * Maps byte offsets in UTF-8 text to lines, columns and slices. The constructor records where each
 * line begins, and both location and line_text depend on that table. Out-of-range offsets are
 * clamped to the text.
 */
#include "wgsl/source.hpp"

#include <algorithm>

namespace wgsl {

namespace {

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

Span Span::to(Span other) const { return {std::min(start, other.start), std::max(end, other.end)}; }

Source::Source(std::string name, std::string text) : name_(std::move(name)), text_(std::move(text)) {
  line_starts_.push_back(0);
  for (std::size_t i = 0; i < text_.size(); ++i) {
    if (text_[i] == '\n') line_starts_.push_back(static_cast<std::uint32_t>(i + 1));
  }
}

std::string_view Source::slice(Span span) const {
  const std::size_t start = std::min<std::size_t>(span.start, text_.size());
  // Using start as the lower bound makes a reversed span empty instead of underflowing the length.
  const std::size_t end = std::clamp<std::size_t>(span.end, start, text_.size());
  return std::string_view(text_).substr(start, end - start);
}

Location Source::location(std::uint32_t offset) const {
  std::size_t p = std::min<std::size_t>(offset, text_.size());
  while (p > 0 && p < text_.size() && is_continuation(text_[p])) --p;
  const auto it = std::upper_bound(line_starts_.begin(), line_starts_.end(), p);
  const std::uint32_t line = static_cast<std::uint32_t>(it - line_starts_.begin());
  std::uint32_t column = 1;
  for (std::size_t i = line_starts_[line - 1]; i < p; ++i) column += is_continuation(text_[i]) ? 0 : 1;
  return {line, column};
}

std::string_view Source::line_text(std::uint32_t line) const {
  if (line == 0 || line > line_starts_.size()) return {};
  const std::size_t start = line_starts_[line - 1];
  // Subtracting one drops the newline; the last line has no successor and runs to the text's end.
  std::size_t end = line < line_starts_.size() ? line_starts_[line] - 1 : text_.size();
  if (end > start && text_[end - 1] == '\r') --end;
  return std::string_view(text_).substr(start, end - start);
}

}  // namespace wgsl
