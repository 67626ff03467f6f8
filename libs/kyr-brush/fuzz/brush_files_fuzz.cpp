// libFuzzer target for the brush file readers: any bytes read as a GIMP brush, image pipe and
// parametric brush, a Krita preset and a JSON preset file end in sanitized presets or in an error
// that says why, never in a crash, a hang or an allocation the file cannot justify. A preset read
// from JSON also writes back to text that reads as the same preset.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "kyr_brush/brush_import.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  for (const char* path : {"f.gbr", "f.gih", "f.vbr", "f.kpp", "f.json"}) {
    const auto result = kyr_brush::import_brush_file(path, bytes);
    if (!result) {
      if (result.error().message().empty()) __builtin_trap();
      continue;
    }
    for (const kyr_brush::BrushPreset& preset : result->presets) {
      // Compared as text: a curve point may be NaN, which no preset equals.
      const std::string text = kyr_brush::brush_preset_to_json(preset);
      if (kyr_brush::brush_preset_to_json(preset.sanitize()) != text) __builtin_trap();
      const auto back = kyr_brush::brush_preset_from_json(text);
      if (!back) __builtin_trap();
      if (path[2] == 'j' && !(*back == preset)) __builtin_trap();
    }
  }
  return 0;
}
