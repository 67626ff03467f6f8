#pragma once
// Brush files into presets: GIMP brushes, image pipes and parametric brushes, Krita presets and
// the program's own JSON presets, and the JSON text a preset is exported as.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kyr_brush/brush_files.hpp"
#include "kyr_brush/preset.hpp"

namespace kyr_brush {

// What one brush file gave: its presets and short phrases naming what they leave out.
struct ImportedBrushes {
  std::vector<BrushPreset> presets;
  std::vector<std::string> warnings;
};

// The default preset with the tip, its name and size, spacing at least 0.01 and a linear
// Pressure → Opacity dynamic.
BrushPreset preset_from_imported_tip(std::string name, TipShape tip, float size, float spacing);

BrushFileResult<ImportedBrushes> import_gimp_brush_file(std::span<const std::uint8_t> bytes, std::string_view stem);
BrushFileResult<ImportedBrushes> import_gimp_pipe(std::span<const std::uint8_t> bytes, std::string_view stem);
BrushFileResult<ImportedBrushes> read_gimp_parametric_brush(std::span<const std::uint8_t> bytes,
                                                            std::string_view stem);
BrushFileResult<ImportedBrushes> read_krita_preset(std::span<const std::uint8_t> bytes, std::string_view stem);

// The preset as one pretty-printed JSON document. Numbers that are not finite are written as
// their sanitized values, so that an exported file always imports again.
std::string brush_preset_to_json(const BrushPreset& preset);
// One preset, unsanitized; errors end in " at line {} column {}".
BrushFileResult<BrushPreset> brush_preset_from_json(std::string_view text);

// A brush file of any kind the extension names (see is_brush_file), with the importing steps that
// every caller needs: each preset sanitized, the warnings sorted without repeats. A JSON file may
// hold an array of presets or one preset; an empty array gives no presets.
BrushFileResult<ImportedBrushes> import_brush_file(std::string_view path, std::span<const std::uint8_t> bytes);

// The most bytes of a brush file of the kind the extension names that are
// read: a GIMP brush or image pipe, and a JSON preset, hold at most the
// pixels of one largest tip (8192 × 8192 in colour); a Krita preset, its
// preset text and a small preview; a parametric brush, a few lines.
std::uint64_t brush_file_size_limit(std::string_view path);

// The file name the export proposes: the name with "/", ":" and "\" made "-", then ".json".
std::string brush_export_file_name(std::string_view preset_name);

}  // namespace kyr_brush
