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
#include <variant>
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
  // Who holds the clipboard now: a number that changes whenever a program
  // (this one's own writes included) takes it; 0 when nobody does or it
  // cannot be told. UI thread.
  virtual std::uint64_t owner() { return 0; }
  // A picture is copied and its PNG will follow through `write_png`: the
  // clipboard is taken now, and a program asking for the picture meanwhile
  // is answered once it comes. UI thread.
  virtual void claim_for_image() {}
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

// What a copy's worker sends, in this order: the pixels cut out of the
// layer (what a paste in this program takes), then the PNG made of them for
// other programs, or why none could be made.
struct ClipboardCopyStep {
  struct Png {
    std::vector<std::uint8_t> bytes;
  };
  struct Failed {
    std::string reason;
  };
  std::variant<kyr_core::Surface, Png, Failed> step;
};

// A copy, from the moment its pixels were taken until the clipboard moved on.
struct ClipboardCopy {
  // The clipboard's owner when the copy was asked for: while the PNG is
  // made, another program taking the clipboard makes this copy outdated.
  std::uint64_t owner_before = 0;
  // Once the PNG is on the clipboard: the owner serving it.
  std::optional<std::uint64_t> owner_after;
  std::optional<kyr_core::Surface> pixels;
  // The copy's worker, then the write's; none once the PNG is offered or given up.
  std::optional<kyr_core::Receiver<ClipboardCopyStep>> steps;
  std::optional<kyr_core::Receiver<std::optional<std::string>>> written;
  // Pastes asked for before the pixels were cut out.
  std::vector<kyr_core::Sender<ClipboardImageAnswer>> waiting;
};

}  // namespace brelva
