/*
 * Converts text sources, vector sources and transforms to JSON and back, with a matching writer
 * and reader for each. Writers return nothing and leave a failure on the json::Writer, while
 * readers return the first error they meet and drop the partly built value. A reader of a record
 * fetches the required members before it converts them, then goes down into colors, strokes, fills
 * and shapes as the record nests. Member names stand in the writer, in the reader and in
 * document_json_keys of the header, and the three have to change together.
 */
#include "source_json.hpp"

#include <fmt/format.h>

#include <array>
#include <string>

#include "kyr_core/try.hpp"
#include "svg_path.hpp"

namespace kyr_io {

using kyr_content::Affine;
using kyr_content::Fill;
using kyr_content::InstalledFont;
using kyr_content::Shape;
using kyr_content::StrokeStyle;
using kyr_content::TextSource;
using kyr_content::VectorSource;
using kyr_core::ColorBgra;

namespace {

// In these tables the position of a name is the numeric value of its enumerator: name_of indexes
// by the value and read_variant casts the position back. Reordering a table or its enum changes
// the meaning of stored documents.
constexpr std::array<std::string_view, 3> alignment_names{"Left", "Center", "Right"};
constexpr std::array<std::string_view, 1> font_names{"NotoSans"};
constexpr std::array<std::string_view, 3> join_names{"Miter", "Round", "Bevel"};
constexpr std::array<std::string_view, 3> cap_names{"Butt", "Round", "Square"};
constexpr std::array<std::string_view, 2> rule_names{"NonZero", "EvenOdd"};

// A value past the end of the table is written as the first name, so a join of value 3 would come
// out as Miter. The cast to size_t makes a negative value huge, which takes the same way out.
template <typename E, std::size_t N>
std::string_view name_of(const std::array<std::string_view, N>& names, E value) {
  const auto index = static_cast<std::size_t>(value);
  return index < N ? names[index] : names[0];
}

// Variant names match exactly, case included.
template <typename E, std::size_t N>
std::expected<E, json::Error> read_variant(const json::Value& value, const std::array<std::string_view, N>& names) {
  auto text = json::read_string(value);
  if (!text) return std::unexpected(text.error());
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == *text) return static_cast<E>(i);
  }
  // The message lists what would have been accepted: an unknown join ends in "expected one of
  // `Miter`, `Round`, `Bevel`", while a table with a single name gives just that name.
  std::string expected;
  if (N == 1) {
    expected = fmt::format("`{}`", names[0]);
  } else {
    expected = "one of ";
    for (std::size_t i = 0; i < N; ++i) expected += fmt::format("{}`{}`", i ? ", " : "", names[i]);
  }
  return std::unexpected(json::error_at(value, fmt::format("unknown variant `{}`, expected {}", *text, expected)));
}

// The order is blue, green, red, alpha, so opaque pure red is written as [0,0,255,255]. read_color
// depends on the same order.
void write_color(json::Writer& out, ColorBgra color) {
  out.begin_array();
  out.number(color.b);
  out.number(color.g);
  out.number(color.r);
  out.number(color.a);
  out.end_array();
}

std::expected<ColorBgra, json::Error> read_color(const json::Value& value) {
  auto items = json::read_array(value, 4);
  if (!items) return std::unexpected(items.error());
  std::array<std::uint8_t, 4> bytes{};
  for (std::size_t i = 0; i < 4; ++i) {
    // The limit of 255 is what makes the narrowing cast below lossless.
    auto byte = json::read_unsigned((*items)[i], 255, "u8");
    if (!byte) return std::unexpected(byte.error());
    bytes[i] = static_cast<std::uint8_t>(*byte);
  }
  // The bytes are placed by position, so this line relies on the member order of ColorBgra
  // matching the order write_color uses.
  return ColorBgra{bytes[0], bytes[1], bytes[2], bytes[3]};
}

// Every member is written, even an empty dash array, because read_stroke requires all six.
void write_stroke(json::Writer& out, const StrokeStyle& stroke) {
  out.begin_object();
  out.key("color");
  write_color(out, stroke.color);
  out.key("width");
  out.number(stroke.width);
  out.key("join");
  out.string(name_of(join_names, stroke.join));
  out.key("cap");
  out.string(name_of(cap_names, stroke.cap));
  out.key("miter_limit");
  out.number(stroke.miter_limit);
  out.key("dash");
  out.begin_array();
  for (double length : stroke.dash) out.number(length);
  out.end_array();
  out.end_object();
}

std::expected<StrokeStyle, json::Error> read_stroke(const json::Value& value) {
  auto fields =
      json::Fields::read(value, {"color", "width", "join", "cap", "miter_limit", "dash"}, "struct StrokeStyle");
  if (!fields) return std::unexpected(fields.error());
  // All six members are looked up before the first is converted, so a missing member is reported
  // ahead of a malformed one.
  const json::Value *color, *width, *join, *cap, *miter, *dash;
  KYR_TRY_ASSIGN(color, fields->required("color"));
  KYR_TRY_ASSIGN(width, fields->required("width"));
  KYR_TRY_ASSIGN(join, fields->required("join"));
  KYR_TRY_ASSIGN(cap, fields->required("cap"));
  KYR_TRY_ASSIGN(miter, fields->required("miter_limit"));
  KYR_TRY_ASSIGN(dash, fields->required("dash"));
  StrokeStyle stroke;
  KYR_TRY_ASSIGN(stroke.color, read_color(*color));
  KYR_TRY_ASSIGN(stroke.width, json::read_f64(*width));
  KYR_TRY_ASSIGN(stroke.join, (read_variant<kyr_content::LineJoin>(*join, join_names)));
  KYR_TRY_ASSIGN(stroke.cap, (read_variant<kyr_content::StrokeCap>(*cap, cap_names)));
  KYR_TRY_ASSIGN(stroke.miter_limit, json::read_f64(*miter));
  // The dash list may have any length, unlike the fixed arrays of colors and transforms; an empty
  // one leaves the stroke with no dash lengths.
  std::span<const json::Value> lengths;
  KYR_TRY_ASSIGN(lengths, json::read_array(*dash));
  stroke.dash.reserve(lengths.size());
  for (const json::Value& length : lengths) {
    double d;
    KYR_TRY_ASSIGN(d, json::read_f64(length));
    stroke.dash.push_back(d);
  }
  return stroke;
}

// An absent fill or stroke is written as null and its key is kept, whereas write_text_source
// leaves out the keys of its absent parts.
void write_shape(json::Writer& out, const Shape& shape) {
  out.begin_object();
  out.key("path");
  const std::optional<std::string> path = write_svg_path(shape.path);
  // write_svg_path gives nothing when a coordinate is infinite or not a number. The failure is
  // recorded on the writer, and the empty string below only gives the key a value, so the output
  // must not be used without checking the writer.
  if (!path) out.fail();
  out.string(path.value_or(""));
  out.key("fill");
  if (shape.fill) {
    out.begin_object();
    out.key("color");
    write_color(out, shape.fill->color);
    out.key("rule");
    out.string(name_of(rule_names, shape.fill->rule));
    out.end_object();
  } else {
    out.null();
  }
  out.key("stroke");
  if (shape.stroke) {
    write_stroke(out, *shape.stroke);
  } else {
    out.null();
  }
  out.key("antialias");
  out.boolean(shape.antialias);
  out.end_object();
}

std::expected<Fill, json::Error> read_fill(const json::Value& value) {
  auto fields = json::Fields::read(value, {"color", "rule"}, "struct Fill");
  if (!fields) return std::unexpected(fields.error());
  const json::Value *color, *rule;
  KYR_TRY_ASSIGN(color, fields->required("color"));
  KYR_TRY_ASSIGN(rule, fields->required("rule"));
  Fill fill;
  KYR_TRY_ASSIGN(fill.color, read_color(*color));
  KYR_TRY_ASSIGN(fill.rule, (read_variant<kyr_content::FillRule>(*rule, rule_names)));
  return fill;
}

// Only path and antialias are required. When optional() yields nothing for fill or stroke, the
// shape keeps the value it was constructed with.
std::expected<Shape, json::Error> read_shape(const json::Value& value) {
  auto fields = json::Fields::read(value, {"path", "fill", "stroke", "antialias"}, "struct Shape");
  if (!fields) return std::unexpected(fields.error());
  const json::Value *path, *antialias;
  KYR_TRY_ASSIGN(path, fields->required("path"));
  KYR_TRY_ASSIGN(antialias, fields->required("antialias"));
  Shape shape;
  std::string_view text;
  KYR_TRY_ASSIGN(text, json::read_string(*path));
  auto elements = parse_svg_path(text);
  // The path parser knows nothing of JSON, so its plain message is tied here to the value that
  // held the path.
  if (!elements) return std::unexpected(json::error_at(*path, elements.error()));
  shape.path = std::move(*elements);
  if (const json::Value* fill = fields->optional("fill")) {
    KYR_TRY_ASSIGN(shape.fill, read_fill(*fill));
  }
  if (const json::Value* stroke = fields->optional("stroke")) {
    KYR_TRY_ASSIGN(shape.stroke, read_stroke(*stroke));
  }
  KYR_TRY_ASSIGN(shape.antialias, json::read_bool(*antialias));
  return shape;
}

std::expected<InstalledFont, json::Error> read_installed(const json::Value& value) {
  auto fields = json::Fields::read(value, {"family", "file_hash"}, "struct InstalledFont");
  if (!fields) return std::unexpected(fields.error());
  const json::Value *family, *hash;
  KYR_TRY_ASSIGN(family, fields->required("family"));
  KYR_TRY_ASSIGN(hash, fields->required("file_hash"));
  InstalledFont font;
  std::string_view text;
  KYR_TRY_ASSIGN(text, json::read_string(*family));
  font.family = std::string(text);
  // The hash is read as an integer over the full 64-bit range. Going through a double would alter
  // large hashes, since a double holds every integer exactly only up to 2^53.
  KYR_TRY_ASSIGN(font.file_hash, json::read_unsigned(*hash, UINT64_MAX, "u64"));
  return font;
}

}  // namespace

void write_transform(json::Writer& out, const Affine& transform) {
  out.begin_array();
  // read_transform fills Affine by position from this same order, so the two lists have to stay
  // aligned.
  for (double v : {transform.a, transform.b, transform.c, transform.d, transform.e, transform.f}) out.number(v);
  out.end_array();
}

std::expected<Affine, json::Error> read_transform(const json::Value& value) {
  // The loop below indexes up to 5 and relies on the length of 6 asked for here.
  auto items = json::read_array(value, 6);
  if (!items) return std::unexpected(items.error());
  std::array<double, 6> v{};
  for (std::size_t i = 0; i < 6; ++i) {
    KYR_TRY_ASSIGN(v[i], json::read_f64((*items)[i]));
  }
  return Affine{v[0], v[1], v[2], v[3], v[4], v[5]};
}

// The font name is written even when an installed font is present, because read_text_source
// requires it in both cases.
void write_text_source(json::Writer& out, const TextSource& source) {
  out.begin_object();
  out.key("text");
  out.string(source.text);
  out.key("font");
  out.string(name_of(font_names, source.font));
  // Without an installed font the key is left out altogether, which the reader accepts as an
  // optional member; outline is treated the same way.
  if (source.installed) {
    out.key("installed");
    out.begin_object();
    out.key("family");
    out.string(source.installed->family);
    out.key("file_hash");
    out.number(source.installed->file_hash);
    out.end_object();
  }
  out.key("size_px");
  out.number(source.size_px);
  out.key("line_height");
  out.number(source.line_height);
  out.key("alignment");
  out.string(name_of(alignment_names, source.alignment));
  out.key("underline");
  out.boolean(source.underline);
  out.key("bold");
  out.boolean(source.bold);
  out.key("italic");
  out.boolean(source.italic);
  if (source.outline) {
    out.key("outline");
    write_stroke(out, *source.outline);
  }
  out.key("fill");
  write_color(out, source.fill);
  out.key("antialias");
  out.boolean(source.antialias);
  out.key("origin");
  out.begin_array();
  out.number(source.origin.x);
  out.number(source.origin.y);
  out.end_array();
  out.end_object();
}

std::expected<TextSource, json::Error> read_text_source(const json::Value& value) {
  auto fields = json::Fields::read(value,
                                   {"text", "font", "installed", "size_px", "line_height", "alignment", "underline",
                                    "bold", "italic", "outline", "fill", "antialias", "origin"},
                                   "struct TextSource");
  if (!fields) return std::unexpected(fields.error());
  // These nine members must be present. The other four, installed, bold, italic and outline, are
  // looked up later and may be missing.
  const json::Value *text, *font, *size, *line_height, *alignment, *underline, *fill, *antialias, *origin;
  KYR_TRY_ASSIGN(text, fields->required("text"));
  KYR_TRY_ASSIGN(font, fields->required("font"));
  KYR_TRY_ASSIGN(size, fields->required("size_px"));
  KYR_TRY_ASSIGN(line_height, fields->required("line_height"));
  KYR_TRY_ASSIGN(alignment, fields->required("alignment"));
  KYR_TRY_ASSIGN(underline, fields->required("underline"));
  KYR_TRY_ASSIGN(fill, fields->required("fill"));
  KYR_TRY_ASSIGN(antialias, fields->required("antialias"));
  KYR_TRY_ASSIGN(origin, fields->required("origin"));

  TextSource source;
  std::string_view string;
  KYR_TRY_ASSIGN(string, json::read_string(*text));
  source.text = std::string(string);
  KYR_TRY_ASSIGN(source.font, (read_variant<kyr_content::TextFont>(*font, font_names)));
  if (const json::Value* installed = fields->optional("installed")) {
    KYR_TRY_ASSIGN(source.installed, read_installed(*installed));
  }
  // Size and line height are read as 32-bit floats, while the origin and the stroke measures are
  // read as doubles.
  KYR_TRY_ASSIGN(source.size_px, json::read_f32(*size));
  KYR_TRY_ASSIGN(source.line_height, json::read_f32(*line_height));
  KYR_TRY_ASSIGN(source.alignment, (read_variant<kyr_content::TextAlignment>(*alignment, alignment_names)));
  KYR_TRY_ASSIGN(source.underline, json::read_bool(*underline));
  // The writer puts bold and italic into every text source, yet a source without them is still
  // read and keeps the defaults of TextSource.
  if (const json::Value* bold = fields->optional("bold")) {
    KYR_TRY_ASSIGN(source.bold, json::read_bool(*bold));
  }
  if (const json::Value* italic = fields->optional("italic")) {
    KYR_TRY_ASSIGN(source.italic, json::read_bool(*italic));
  }
  if (const json::Value* outline = fields->optional("outline")) {
    KYR_TRY_ASSIGN(source.outline, read_stroke(*outline));
  }
  KYR_TRY_ASSIGN(source.fill, read_color(*fill));
  KYR_TRY_ASSIGN(source.antialias, json::read_bool(*antialias));
  std::span<const json::Value> xy;
  // The origin is the pair x, y; asking for a length of 2 is what the two index accesses below
  // rest on.
  KYR_TRY_ASSIGN(xy, json::read_array(*origin, 2));
  KYR_TRY_ASSIGN(source.origin.x, json::read_f64(xy[0]));
  KYR_TRY_ASSIGN(source.origin.y, json::read_f64(xy[1]));
  return source;
}

void write_vector_source(json::Writer& out, const VectorSource& source) {
  out.begin_object();
  out.key("shapes");
  out.begin_array();
  // Shapes are written in the order of the vector and read back in that order.
  for (const Shape& shape : source.shapes) write_shape(out, shape);
  out.end_array();
  out.end_object();
}

std::expected<VectorSource, json::Error> read_vector_source(const json::Value& value) {
  auto fields = json::Fields::read(value, {"shapes"}, "struct VectorSource");
  if (!fields) return std::unexpected(fields.error());
  const json::Value* shapes;
  KYR_TRY_ASSIGN(shapes, fields->required("shapes"));
  std::span<const json::Value> items;
  KYR_TRY_ASSIGN(items, json::read_array(*shapes));
  VectorSource source;
  source.shapes.reserve(items.size());
  for (const json::Value& item : items) {
    Shape shape;
    // One malformed shape fails the whole source; the shapes read before it are discarded with the
    // local vector.
    KYR_TRY_ASSIGN(shape, read_shape(item));
    source.shapes.push_back(std::move(shape));
  }
  return source;
}

}  // namespace kyr_io
