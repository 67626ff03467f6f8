#pragma once
// The error of the front end: one user-facing sentence and labelled spans
// that point at the source (the first label is the primary one).

#include <string>
#include <string_view>
#include <vector>

#include "wgsl/source.hpp"

namespace wgsl {

// A span with a short note on what is there; the note may be empty.
struct Label {
  Span span;
  std::string message;

  friend bool operator==(const Label&, const Label&) = default;
};

class Error {
 public:
  // An error whose primary label is (primary, note).
  Error(std::string message, Span primary, std::string note = {});

  // Adds a secondary label, e.g. the opening bracket of an unclosed list.
  Error& with_label(Span span, std::string note);

  // One sentence, starting in lower case, without a final full stop.
  const std::string& message() const { return message_; }
  const std::vector<Label>& labels() const { return labels_; }
  // The primary label's span.
  Span span() const { return labels_.front().span; }

  // "name:line:column: error: message", then every label's line with a caret
  // line under its span and the label's note.
  std::string render(const Source& source) const;

 private:
  std::string message_;
  std::vector<Label> labels_;
};

}  // namespace wgsl
