// GIMP's brush files: one bitmap brush (.gbr), an image pipe of such brushes (.gih) and a
// parametric brush described by text lines (.vbr).

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>

#include "brush_text.hpp"
#include "kyr_brush/brush_files.hpp"
#include "kyr_core/utf8.hpp"

namespace kyr_brush {

namespace {

// File sizes and counts are held to the same bounds as the program's own tips, and tested before
// memory is set aside for them.
constexpr std::uint32_t max_side = max_tip_side;
constexpr std::uint64_t max_pipe_brushes = max_tip_images;

BrushFileError brush_damaged() { return {"the GIMP brush is damaged"}; }
BrushFileError pipe_damaged() { return {"the GIMP image pipe is damaged"}; }
BrushFileError parametric_damaged() { return {"the GIMP parametric brush is damaged"}; }

// A decimal count with an optional "+": digits only, as large as 64 bits hold.
std::optional<std::uint64_t> parse_count(std::string_view word) {
  if (word.starts_with('+')) word.remove_prefix(1);
  // Nineteen digits reach at most 9999999999999999999, which is below the 64-bit maximum of
  // 18446744073709551615, so the loop below cannot wrap. Leading zeros count toward the nineteen.
  if (word.empty() || word.size() > 19) return std::nullopt;
  std::uint64_t n = 0;
  for (const char c : word) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

// The words are views into `text`, so its string must outlive them. Runs of spaces give no empty
// words.
std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_space(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !is_space(text[i])) ++i;
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  return words;
}

}  // namespace

bool is_brush_file(std::string_view path) {
  const std::size_t dot = path.rfind('.');
  // A name ending in a dot has no extension. In "a.gbr/x" the part after the last dot is "gbr/x",
  // which matches nothing below.
  if (dot == std::string_view::npos || dot + 1 == path.size()) return false;
  std::string extension(path.substr(dot + 1));
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension == "gbr" || extension == "gih" || extension == "vbr" || extension == "kpp" || extension == "json";
}

// Turns "brushes/ink.v2.gbr" into "ink.v2": the folder goes first, so that a dot in a folder's
// name can't be taken for the extension's.
std::string file_stem(std::string_view path) {
  if (const std::size_t slash = path.rfind('/'); slash != std::string_view::npos) path.remove_prefix(slash + 1);
  // A leading dot starts a hidden name, not an extension.
  if (const std::size_t dot = path.rfind('.'); dot != std::string_view::npos && dot > 0) path = path.substr(0, dot);
  return std::string(path);
}

// Reads the brush at the start of `bytes` and accepts data after it. `consumed` tells where the
// brush ends, which lets read_gimp_pipe step through brushes stored back to back.
BrushFileResult<GimpBrush> read_gimp_brush(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 20) return std::unexpected(brush_damaged());
  const std::uint32_t header_size = be32(bytes, 0);
  const std::uint32_t version = be32(bytes, 4);
  const std::uint32_t width = be32(bytes, 8);
  const std::uint32_t height = be32(bytes, 12);
  const std::uint32_t depth = be32(bytes, 16);
  if (width < 1 || width > max_side || height < 1 || height > max_side) {
    return std::unexpected(BrushFileError{"the GIMP brush has an impossible size"});
  }
  if (depth != 1 && depth != 4) {
    return std::unexpected(BrushFileError{fmt::format("GIMP brushes with {} bytes per pixel aren't supported", depth)});
  }
  std::size_t name_start = 0;
  // Stays in force for version 1, whose header is read without a spacing field.
  float percent = 25;
  if (version == 2 || version == 3) {
    // The size tests run from left to right, each before the read that needs it: 24 bytes for the
    // tag, 28 for the spacing. A header size of at least 28 also keeps `header_size - name_start`
    // from wrapping below zero.
    if (bytes.size() < 24 || as_text(bytes.subspan(20, 4)) != "GIMP" || bytes.size() < 28 || header_size < 28 ||
        header_size > bytes.size()) {
      return std::unexpected(brush_damaged());
    }
    percent = static_cast<float>(be32(bytes, 24));
    name_start = 28;
  } else if (version == 1) {
    if (header_size < 20 || header_size > bytes.size()) return std::unexpected(brush_damaged());
    name_start = 20;
  } else {
    return std::unexpected(BrushFileError{fmt::format("GIMP brush version {} isn't supported", version)});
  }

  GimpBrush brush;
  // The name fills the header from its fixed fields to `header_size`, so a version 2 header of
  // exactly 28 bytes gives an empty name.
  std::string_view raw_name = as_text(bytes.subspan(name_start, header_size - name_start));
  std::string name = kyr_core::utf8_lossy(raw_name);
  while (!name.empty() && name.back() == '\0') name.pop_back();
  brush.name = std::string(trim(name));

  // 64 bits: a header size near 4 GiB plus the pixels would wrap 32.
  const std::uint64_t pixel_bytes = std::uint64_t{width} * height * depth;
  const std::uint64_t end = std::uint64_t{header_size} + pixel_bytes;
  // A 28-byte header with 10 by 10 pixels of one byte ends at 128; a shorter file is refused here,
  // before `subspan` reaches past its end.
  if (end > bytes.size()) return std::unexpected(brush_damaged());
  const auto stored = bytes.subspan(header_size, static_cast<std::size_t>(pixel_bytes));
  const std::size_t count = std::size_t{width} * height;
  if (depth == 1) {
    brush.pixels.assign(stored.begin(), stored.end());
  } else {
    brush.pixels.resize(count);
    // Keeps the fourth byte of each pixel, its alpha, so pixel 2 comes from stored[11]. The three
    // colour bytes are dropped, and `had_color` lets the caller know.
    for (std::size_t i = 0; i < count; ++i) brush.pixels[i] = stored[i * 4 + 3];
    brush.had_color = true;
  }
  brush.width = width;
  brush.height = height;
  brush.consumed = end;
  brush.spacing = percent / 100.0f;
  return brush;
}

// Reads two text lines, the name and the parameters, then as many brushes as the parameters
// announce. One brush that can't be read refuses the whole pipe.
BrushFileResult<GimpPipe> read_gimp_pipe(std::span<const std::uint8_t> bytes) {
  const std::string_view text = as_text(bytes);
  const std::size_t first = text.find('\n');
  if (first == std::string_view::npos) return std::unexpected(pipe_damaged());
  const std::size_t second = text.find('\n', first + 1);
  if (second == std::string_view::npos) return std::unexpected(pipe_damaged());

  GimpPipe pipe;
  pipe.name = std::string(trim(kyr_core::utf8_lossy(text.substr(0, first))));
  // Kept in a variable of its own because `words`, `selection` and `dimensions` all look into this
  // string.
  const std::string parameters = kyr_core::utf8_lossy(text.substr(first + 1, second - first - 1));
  const std::vector<std::string_view> words = split_words(parameters);
  // The count is the first word: "3 dim:1 sel0:random" announces three brushes, chosen at random.
  const std::optional<std::uint64_t> count = words.empty() ? std::nullopt : parse_count(words[0]);
  if (!count || *count == 0) return std::unexpected(pipe_damaged());
  // Tested before the `reserve` below, which would otherwise take its size from the file
  // unchecked.
  if (*count > max_pipe_brushes) {
    return std::unexpected(BrushFileError{fmt::format(
        "the GIMP image pipe is too large: it holds {} images, and a pipe may hold at most {}", *count, max_pipe_brushes)});
  }

  const auto selection = std::ranges::find_if(words, [](std::string_view w) { return w.size() > 4 && w.starts_with("sel0:"); });
  if (selection != words.end()) {
    const std::string_view how = selection->substr(5);
    if (how == "incremental") {
      pipe.select = TipSelect::Incremental;
    } else if (how == "random") {
      pipe.select = TipSelect::Random;
    } else if (how == "angular") {
      pipe.select = TipSelect::Angle;
    } else if (how == "pressure") {
      pipe.select = TipSelect::Pressure;
    } else {
      // An unknown way, or "sel0:" with nothing after it, isn't an error: the pipe keeps its
      // default choice and the import gets a warning.
      pipe.warnings.push_back(fmt::format("choosing images by {}", how));
    }
  }
  const auto dimensions = std::ranges::find_if(words, [](std::string_view w) { return w.starts_with("dim:"); });
  if (dimensions != words.end()) {
    // "dim:1" passes silently, as does a value that isn't a count; "dim:2" and above warn.
    if (const auto n = parse_count(dimensions->substr(4)); n && *n >= 2) {
      pipe.warnings.emplace_back("image pipe dimensions after the first");
    }
  }

  std::uint64_t offset = second + 1;
  pipe.brushes.reserve(static_cast<std::size_t>(*count));
  for (std::uint64_t i = 0; i < *count; ++i) {
    // `subspan` past the end is undefined, so an offset at or beyond it gives an empty span, which
    // read_gimp_brush refuses as shorter than 20 bytes.
    const auto rest = offset < bytes.size() ? bytes.subspan(static_cast<std::size_t>(offset)) : bytes.subspan(0, 0);
    auto brush = read_gimp_brush(rest);
    if (!brush) return std::unexpected(brush.error());
    offset += brush->consumed;
    pipe.brushes.push_back(std::move(*brush));
  }
  return pipe;
}

BrushFileResult<GimpParametric> read_gimp_parametric(std::span<const std::uint8_t> bytes) {
  const std::string text = kyr_core::utf8_lossy(as_text(bytes));
  std::vector<std::string_view> lines;
  // The last line is kept even without a line break after it, since `substr` with npos takes all
  // that is left.
  for (std::string_view rest = text;;) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(trim(line));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  // Line numbers start at 1, and a line past the end gives nullopt, so a short file fails where
  // its missing line is asked for.
  const auto line = [&](std::size_t number) -> std::optional<std::string_view> {
    if (number > lines.size()) return std::nullopt;
    return lines[number - 1];
  };
  if (line(1) != "GIMP-VBR" || !line(2) || (*line(2) != "1.0" && *line(2) != "1.5")) {
    return std::unexpected(parametric_damaged());
  }
  const bool v15 = *line(2) == "1.5";
  GimpParametric brush;
  brush.name = std::string(line(3).value_or(""));
  std::size_t next = 4;
  if (v15) {
    if (!line(4)) return std::unexpected(parametric_damaged());
    // A word other than these two falls back to a circle instead of refusing the brush.
    brush.shape = *line(4) == "square" ? VbrShape::Square : *line(4) == "diamond" ? VbrShape::Diamond : VbrShape::Circle;
    next = 5;
  }
  // Each call takes the next line, so the calls must follow the order of the lines in the file.
  const auto number = [&](float& out) {
    const auto text_line = line(next++);
    const std::optional<float> value = text_line ? parse_f32(*text_line) : std::nullopt;
    if (!value || !std::isfinite(*value)) return false;
    out = *value;
    return true;
  };
  // For version 1.0 the `v15` test skips the call itself, so no line is used up and `spikes` keeps
  // its default. The chain stops at the first line that isn't a finite number.
  if (!number(brush.spacing) || !number(brush.radius) || (v15 && !number(brush.spikes)) || !number(brush.hardness) ||
      !number(brush.aspect_ratio) || !number(brush.angle)) {
    return std::unexpected(parametric_damaged());
  }
  return brush;
}

}  // namespace kyr_brush
