#pragma once
// The JSON form of presets at the level of the shared JSON reader and writer, for records that
// hold presets (the settings store) as well as the preset files.

#include <expected>

#include "kyr_brush/preset.hpp"
#include "kyr_core/json.hpp"

namespace kyr_brush {

void write_brush_preset_json(const BrushPreset& preset, kyr_core::json::Writer& writer);
// Object or array form; members may come in any order, absent ones take the defaults.
std::expected<BrushPreset, kyr_core::json::Error> read_brush_preset_json(const kyr_core::json::Value& value);

void write_stored_tip_json(const StoredTip& tip, kyr_core::json::Writer& writer);
std::expected<TipImage, kyr_core::json::Error> read_stored_tip_json(const kyr_core::json::Value& value);

}  // namespace kyr_brush
