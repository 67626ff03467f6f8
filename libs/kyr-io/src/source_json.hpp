#pragma once
// The JSON form of the editable sources of text and vector layers and of
// vector masks: one form for the native manifest (pretty) and the OpenRaster
// side files (compact).

#include <expected>

#include "kyr_content/content.hpp"
#include "kyr_core/json.hpp"

namespace kyr_io {

namespace json = kyr_core::json;

// Every member name of the manifest's records and of the sources in it.
inline constexpr std::string_view document_json_keys[] = {
    // The manifest, its layers and masks
    "version", "width", "height", "dpi", "layers", "name", "visible", "opacity", "blend_mode", "is_background", "data",
    "mask", "text", "vector", "kind", "enabled", "linked", "render_key",
    // Text and vector sources, and the side files that hold one
    "source", "transform", "font", "installed", "family", "file_hash", "size_px", "line_height", "alignment",
    "underline", "bold", "italic", "outline", "fill", "antialias", "origin", "shapes", "path", "stroke", "color",
    "rule", "join", "cap", "miter_limit", "dash"};

// The bounds under which a document's manifest and side files are read. A
// layer takes about twenty values and a vector shape about as many (its path
// is one string), so a document of as many layers as a document may have,
// with a dozen shapes a layer, stays within them; the few kilobytes of `,0`
// that would build a tree of gigabytes are refused at about 40 MB. Members of
// other names build no tree at all.
inline constexpr json::Limits document_json_limits{
    .values = std::size_t{1} << 18, .depth = 32, .keys = document_json_keys};

// Each writer appends one value; a number or path coordinate that is not
// finite leaves the writer failed (`Writer::ok`).
void write_text_source(json::Writer& out, const kyr_content::TextSource& source);
void write_vector_source(json::Writer& out, const kyr_content::VectorSource& source);
// The six numbers a, b, c, d, e, f.
void write_transform(json::Writer& out, const kyr_content::Affine& transform);

std::expected<kyr_content::TextSource, json::Error> read_text_source(const json::Value& value);
std::expected<kyr_content::VectorSource, json::Error> read_vector_source(const json::Value& value);
std::expected<kyr_content::Affine, json::Error> read_transform(const json::Value& value);

}  // namespace kyr_io
