#pragma once
// Readers of brush files made by other programs: GIMP brushes (.gbr), image pipes (.gih) and
// parametric brushes (.vbr), and Krita presets (.kpp). These parsers turn bytes into plain data;
// the import functions of brush_import.hpp turn that data into presets.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kyr_brush/preset.hpp"

namespace kyr_brush {

// One lower-case sentence saying why a brush file cannot be imported.
struct BrushFileError {
  std::string text;
  const std::string& message() const { return text; }
  friend bool operator==(const BrushFileError&, const BrushFileError&) = default;
};

template <class T>
using BrushFileResult = std::expected<T, BrushFileError>;

// True for the extensions that are imported as brushes instead of opened as images:
// gbr, gih, vbr, kpp and json, in any letter case.
bool is_brush_file(std::string_view path);

// The file's name without its directory and without its last extension.
std::string file_stem(std::string_view path);

// One brush of a .gbr file (or of a pipe), its colour reduced to coverage.
struct GimpBrush {
  std::vector<std::uint8_t> pixels;  // width × height coverage bytes, row-major
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string name;
  std::uint64_t consumed = 0;  // header and pixel bytes, where the next brush of a pipe starts
  float spacing = 0.25f;       // a fraction of the brush size
  bool had_color = false;
};

// Reads the brush at the start of the bytes; anything after it is ignored.
BrushFileResult<GimpBrush> read_gimp_brush(std::span<const std::uint8_t> bytes);

struct GimpPipe {
  std::string name;  // empty when the file names none
  std::vector<GimpBrush> brushes;
  TipSelect select = TipSelect::Incremental;
  std::vector<std::string> warnings;
};

BrushFileResult<GimpPipe> read_gimp_pipe(std::span<const std::uint8_t> bytes);

enum class VbrShape : std::uint8_t { Circle, Square, Diamond };

struct GimpParametric {
  std::string name;  // empty when the file names none
  VbrShape shape = VbrShape::Circle;
  float spacing = 0;  // percent
  float radius = 0;
  float spikes = 2;
  float hardness = 0;
  float aspect_ratio = 1;
  float angle = 0;  // degrees
};

BrushFileResult<GimpParametric> read_gimp_parametric(std::span<const std::uint8_t> bytes);

// Largest preset text a .kpp's compressed chunk may inflate to; beyond it the preset is damaged.
inline constexpr std::size_t kpp_text_limit = std::size_t{16} << 20;

// The preset XML of a .kpp file: the text of its first tEXt, zTXt or iTXt chunk named "preset".
BrushFileResult<std::string> read_krita_preset_text(std::span<const std::uint8_t> bytes);

// The raw value of the tag's attribute (entities not decoded).
std::optional<std::string_view> xml_attr(std::string_view tag, std::string_view name);
std::string xml_unescape(std::string_view text);
std::vector<std::pair<float, float>> parse_curve_points(std::string_view text);

// One <param name="…">value</param> of a preset, its value trimmed and decoded (CDATA kept raw).
struct KritaParam {
  std::string name;
  std::string value;
};
std::vector<KritaParam> collect_krita_params(std::string_view xml);

// A decimal floating-point number that fills the whole text (an optional leading "+" allowed).
std::optional<float> parse_f32(std::string_view text);
std::optional<double> parse_f64(std::string_view text);

}  // namespace kyr_brush
