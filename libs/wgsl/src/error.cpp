/*
 * Builds an error from a message and labelled source spans, and renders it as a `name:line:column:
 * error:` header followed, for each label, by the quoted source line and a row of carets. The
 * constructor stores the primary span as the first label and with_label appends more, which are
 * rendered in that order.
 */
#include "wgsl/error.hpp"

#include <algorithm>

namespace wgsl {

namespace {

// Counts code points by skipping UTF-8 continuation bytes (10xxxxxx), so a two-byte letter counts
// once.
std::size_t char_count(std::string_view text) {
  return static_cast<std::size_t>(
      std::ranges::count_if(text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

Error::Error(std::string message, Span primary, std::string note) : message_(std::move(message)) {
  labels_.push_back({primary, std::move(note)});
}

Error& Error::with_label(Span span, std::string note) {
  labels_.push_back({span, std::move(note)});
  return *this;
}

std::string Error::render(const Source& source) const {
  const Location at = source.location(span().start);
  std::string out =
      source.name() + ":" + std::to_string(at.line) + ":" + std::to_string(at.column) + ": error: " + message_ + "\n";
  for (const Label& label : labels_) {
    const Location start = source.location(label.span.start);
    const std::string_view line = source.line_text(start.line);
    const std::string number = std::to_string(start.line);
    // Blanks as wide as the line number keep both bars in one column.
    const std::string gutter(number.size(), ' ');
    // The caret runs to the span's end or the end of its first line, at least one wide.
    const std::size_t line_chars = char_count(line);
    const Location end = source.location(label.span.end);
    // The min stops the unsigned subtraction from wrapping when the start column lies beyond the
    // line.
    std::size_t width = end.line == start.line && end.column > start.column
                            ? end.column - start.column
                            : line_chars + 1 - std::min<std::size_t>(line_chars + 1, start.column - 1);
    width = std::max<std::size_t>(width, 1);
    out += " " + number + " | " + std::string(line) + "\n";
    out += " " + gutter + " | " + std::string(start.column - 1, ' ') + std::string(width, '^');
    if (!label.message.empty()) out += " " + label.message;
    out += "\n";
  }
  return out;
}

}  // namespace wgsl
