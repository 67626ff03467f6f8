/*
 * Gives each kind of brush error its text, with a general message for other kinds.
 */
#include "kyr_brush/error.hpp"

namespace kyr_brush {

std::string BrushError::message() const {
  switch (kind) {
    case Kind::TipNotBase64:
      return "tip data is not base64";
    case Kind::TipSizeMismatch:
      return "tip size doesn't match its data";
  }
  return "tip data is not valid";
}

}  // namespace kyr_brush
