#pragma once
// The system clipboard as the commands see it. The platform layer serves it
// from the desktop's clipboard; tests put in their own. Images travel as
// encoded bytes so that every pasted image passes through the program's own
// decoders and their size limit.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kyr_core/surface.hpp"

namespace brelva {

struct ClipboardImageData {
  // "image/png" or "image/tiff".
  std::string mime_type;
  std::vector<std::uint8_t> bytes;
};

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // The clipboard's image, PNG preferred over TIFF; none without one.
  virtual std::optional<ClipboardImageData> read_image() = 0;
  // Offers the PNG bytes as the clipboard's image. The error is the text
  // shown after "Copy failed: ".
  virtual std::expected<void, std::string> write_png(std::vector<std::uint8_t> png) = 0;
  virtual std::optional<std::string> text() = 0;
  virtual void set_text(const std::string& text) = 0;
};

// The clipboard's image decoded by the program's decoders, within their
// decode limit; none when there is none or it cannot be decoded.
std::optional<kyr_core::Surface> read_clipboard_image(Clipboard& clipboard);

}  // namespace brelva
