#pragma once
// The interface's font atlas kept in a file between starts: rasterising its
// thousands of glyphs at every size is a few hundred milliseconds of a
// processor, taken from the window's own start on a machine of few cores,
// while reading the finished atlas back is a copy of a few megabytes. The
// file is this very program's: it is read only when the executable that
// wrote it (its build identifier) and the FreeType in use are the same, so
// the glyphs come back exactly as they would be rasterised.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

struct ImFontAtlas;

namespace brelva::ui {

// "$XDG_CACHE_HOME/brelva/font-atlas" (~/.cache when that is unset or not
// absolute); none when no home folder is known.
std::optional<std::filesystem::path> font_atlas_cache_file();

// What a kept atlas must have been made by: the running executable's build
// identifier and the FreeType in use. Empty when the executable carries no
// build identifier (nothing is then kept).
std::vector<std::uint8_t> font_atlas_maker_key();

// Keeping the built atlas, under `key`, in two steps, so that the file,
// synced to the disk, can be written later and elsewhere than the atlas was
// built: the atlas as the file's bytes, then those bytes written to `file`
// (through a temporary file beside it).
std::expected<std::vector<std::uint8_t>, std::string> encode_font_atlas(const ImFontAtlas& atlas,
                                                                        std::span<const std::uint8_t> key);
std::expected<void, std::string> write_font_atlas_file(std::span<const std::uint8_t> encoded,
                                                       const std::filesystem::path& file);

// Builds `atlas`, whose fonts and custom rectangles were added exactly as
// when the file was written, from the file instead of rasterising it: the
// texture, every font's glyphs and metrics, and what Dear ImGui derives from
// them (lookup tables, the white pixel, the line textures). False when the
// file is missing, was written under another key or for other fonts, or is
// damaged: the atlas is then as before but for the rectangles any build of it
// adds first, and is built as usual.
bool restore_font_atlas(ImFontAtlas& atlas, const std::filesystem::path& file, std::span<const std::uint8_t> key);
// The same from the file's bytes, as encode_font_atlas gave them.
bool restore_font_atlas(ImFontAtlas& atlas, std::span<const std::uint8_t> encoded, std::span<const std::uint8_t> key);

}  // namespace brelva::ui
