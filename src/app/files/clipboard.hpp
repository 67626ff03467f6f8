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

#include "kyr_core/channel.hpp"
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
  // The clipboard's image, PNG preferred over TIFF; none without one. The
  // error is the sentence the user is told when the clipboard could not be
  // read (its owner gave no answer in time). Called on a worker, one read at
  // a time.
  virtual std::expected<std::optional<ClipboardImageData>, std::string> read_image() = 0;
  // Offers the PNG bytes as the clipboard's image. The error is the text
  // shown after "Copy failed: ".
  virtual std::expected<void, std::string> write_png(std::vector<std::uint8_t> png) = 0;
  virtual std::optional<std::string> text() = 0;
  virtual void set_text(const std::string& text) = 0;
};

// The clipboard's image decoded by the program's decoders, within their
// decode limit; none when there is none or it cannot be decoded.
std::optional<kyr_core::Surface> read_clipboard_image(Clipboard& clipboard);

// What the clipboard's image is read for.
enum class ClipboardImageUse : std::uint8_t { Paste, PasteIntoNewLayer, PasteIntoNewImage, NewImageSheet };

// The clipboard's image as a worker read and decoded it: the image, none
// without one, or the sentence telling why the clipboard could not be read.
struct ClipboardImageAnswer {
  std::optional<kyr_core::Surface> image;
  std::optional<std::string> failure;
};

// A read of the clipboard's image under way: another program answers it,
// which may take seconds, so it runs beside the frames.
struct ClipboardImageRead {
  kyr_core::Receiver<ClipboardImageAnswer> answer;
  ClipboardImageUse use = ClipboardImageUse::Paste;
};

}  // namespace brelva
