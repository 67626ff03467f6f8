#pragma once

#include <cstdint>
#include <string>

namespace kyr_brush {

// What went wrong reading a stored brush value; `message()` is the lower-case
// sentence the readers report as their own.
struct BrushError {
  enum class Kind : std::uint8_t {
    // The tip's data text is not base64.
    TipNotBase64,
    // A tip side is 0, or the decoded bytes are not width × height.
    TipSizeMismatch,
  };
  Kind kind;

  std::string message() const;
  friend bool operator==(BrushError, BrushError) = default;
};

}  // namespace kyr_brush
