#pragma once
// Stored brush presets: tip bitmaps, modes, colour jitter and dynamics, one
// preset, the brush library "brelva.brushes" and the brush tags
// "brelva.brush-tags".

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kyr_brush/preset.hpp"
#include "kyr_settings/notation.hpp"
#include "kyr_settings/store.hpp"

namespace kyr_settings {

inline constexpr std::string_view kBrushesKey = "brelva.brushes";
inline constexpr std::string_view kBrushTagsKey = "brelva.brush-tags";

// 0 to 16 in the preset's field order, 17 for any other name.
std::size_t brush_preset_field_id(std::string_view name);

// One preset straight from the stored text (the brush library). A finite
// number outside the range `sanitize` keeps takes the nearer end of it; a field
// whose value is no usable value (NaN, an infinity, a value of another type)
// keeps its default. Both are named in `losses`.
std::expected<kyr_brush::BrushPreset, SettingsError> read_brush_preset_text(const Value& record,
                                                                            ReadLosses* losses = nullptr);
// One preset from an already parsed value (the brush slots): also maps keyed by
// field index and positional lists.
std::expected<kyr_brush::BrushPreset, SettingsError> read_brush_preset(const Value& value,
                                                                       ReadLosses* losses = nullptr);
// The response curve of a dynamic, and the tablet pressure curve.
std::expected<std::vector<kyr_core::PointF>, SettingsError> read_curve_points(const Value& value);

void write_brush_preset(NotationWriter& writer, const kyr_brush::BrushPreset& preset);
void write_stored_tip(NotationWriter& writer, const kyr_brush::TipImage& image);
void write_points_field(NotationWriter& writer, std::string_view name, std::span<const kyr_core::PointF> points);

// "Classic Round…" becomes "Round Sweep…"; any other name is kept.
std::string migrate_brush_name(std::string_view name);

// The whole library entry: a list of presets, the fields named in `losses`
// as "preset N.field" with N counted from 1.
std::expected<std::vector<kyr_brush::BrushPreset>, SettingsError> read_brush_library(std::string_view text,
                                                                                     ReadLosses* losses = nullptr);
std::expected<std::string, SettingsError> write_brush_library(std::span<const kyr_brush::BrushPreset> presets);
// The library at start-up: empty without an entry or with an unreadable one (then set
// aside); else every preset with its name migrated and its numbers sanitized, and
// the text set aside when a field took its default or was brought into range.
std::vector<kyr_brush::BrushPreset> load_brush_library(KeyValueStore& store, Notices& notices);
bool save_brush_library(KeyValueStore& store, std::span<const kyr_brush::BrushPreset> presets);

// The most text a preset takes in a stored record, its tips' pixels above all:
// the five brush slots of the settings at this size stay within kMaxRecordBytes.
inline constexpr std::size_t kMaxStoredPresetBytes = std::size_t{4} << 20;
// The most presets the brush library keeps.
inline constexpr std::size_t kMaxLibraryPresets = 4096;
// About the text the preset takes in a stored record, never less.
std::size_t stored_preset_bytes(const kyr_brush::BrushPreset& preset);
// The sentence saying why the brush library cannot take `adding`: a preset past kMaxStoredPresetBytes,
// or a library that would pass kMaxLibraryPresets or kMaxRecordBytes; nothing
// when it can, so that no record is stored that could not be read back quickly.
std::optional<std::string> brush_library_refusal(std::span<const kyr_brush::BrushPreset> library,
                                                 std::span<const kyr_brush::BrushPreset> adding);

// Tags: names that hold ordered lists of brush names.
struct BrushTags {
  std::map<std::string, std::vector<std::string>, std::less<>> tags;
  std::string popup_tag;
  friend bool operator==(const BrushTags&, const BrushTags&) = default;
};

// The tag the popup always offers.
inline constexpr std::string_view kFavoritesTag = "Favorites";

// "Favorites" holding the names of the first eight built-in presets; the popup shows it.
BrushTags default_brush_tags(std::span<const kyr_brush::BrushPreset> builtin_presets);
// Missing fields take the values of `defaults`; a field given twice fails. A
// tag that cannot be used is left out, and those past the bound of tags
// (the last by name, never "Favorites" nor the popup's), each named in
// `losses` ("tags"); a popup tag that cannot be used keeps the default.
std::expected<BrushTags, SettingsError> read_brush_tags(std::string_view text, const BrushTags& defaults,
                                                        ReadLosses* losses = nullptr);
std::expected<std::string, SettingsError> write_brush_tags(const BrushTags& tags);
// The tags at start-up: the defaults without an entry or with an unreadable one (then set
// aside); brush names beginning "Classic Round" migrated.
BrushTags load_brush_tags(KeyValueStore& store, std::span<const kyr_brush::BrushPreset> builtin_presets,
                          Notices& notices);
bool save_brush_tags(KeyValueStore& store, const BrushTags& tags);

// The tag names to offer: every key, and "Favorites" when missing; "Favorites"
// first, the others by their lower-case forms, stably.
std::vector<std::string> brush_tag_names(const BrushTags& tags);
// Creates the tag when missing, then removes the brush's first entry from it
// or appends it. A new tag past the bound of tags or of a name's length, or a
// brush past the bound of a tag's, is refused with the sentence that says so.
std::optional<std::string> toggle_brush_tag(BrushTags& tags, std::string_view brush, std::string_view tag);

}  // namespace kyr_settings
