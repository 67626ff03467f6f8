#pragma once
// The JSON form of the editable sources of text and vector layers and of
// vector masks: one form for the native manifest (pretty) and the OpenRaster
// side files (compact).

#include <expected>

#include "kyr_content/content.hpp"
#include "kyr_core/json.hpp"

namespace kyr_io {

namespace json = kyr_core::json;

// The bounds under which a document's manifest and side files are read. No
// document the editor writes comes near them (a layer takes about twenty
// values and a vector shape about as many, its path being one string), while
// the few kilobytes of `,0` that would build a tree of gigabytes are refused
// at about 150 MB.
inline constexpr json::Limits document_json_limits{.values = std::size_t{1} << 20, .depth = 32};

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
