#pragma once
// Source text and byte spans. Every node, token and error of the front end
// points into the text it was parsed from through a Span.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace wgsl {

// A half-open byte range [start, end) of a source text. The span (0, 0) marks
// something no source text produced, such as a node a rewriting pass inserted.
struct Span {
  std::uint32_t start = 0;
  std::uint32_t end = 0;

  std::uint32_t size() const { return end - start; }
  bool empty() const { return start == end; }
  // The smallest span that covers this one and other.
  Span to(Span other) const;

  friend bool operator==(Span, Span) = default;
};

// A 1-based line and a 1-based column that counts characters (Unicode scalar
// values), not bytes.
struct Location {
  std::uint32_t line = 1;
  std::uint32_t column = 1;

  friend bool operator==(Location, Location) = default;
};

// A named text with an index of its line starts, to turn byte offsets into
// lines and columns. Lines end at line feeds.
class Source {
 public:
  Source(std::string name, std::string text);

  const std::string& name() const { return name_; }
  const std::string& text() const { return text_; }

  // The bytes of span, clamped to the text.
  std::string_view slice(Span span) const;
  // The line and column of a byte offset; an offset past the end is placed
  // just after the last character, an offset inside a multi-byte character
  // at that character.
  Location location(std::uint32_t offset) const;
  // The text of a 1-based line without its line break (and without a
  // carriage return before it); empty past the last line.
  std::string_view line_text(std::uint32_t line) const;

 private:
  std::string name_;
  std::string text_;
  std::vector<std::uint32_t> line_starts_;
};

}  // namespace wgsl
