// The parts of a Krita preset file (.kpp) that the import reads: the PNG's text chunk named
// "preset" and, in its XML, the Preset tag, the param elements and attribute values.

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "brush_text.hpp"
#include "kyr_brush/brush_files.hpp"
#include "kyr_core/regular_file.hpp"
#include "kyr_core/utf8.hpp"

namespace kyr_brush {

namespace {

constexpr std::uint8_t png_signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

BrushFileError damaged() { return {"the Krita preset is damaged"}; }

// How far a preset text past kpp_text_limit is inflated to tell its size.
constexpr std::size_t kpp_measured_limit = 4 * kpp_text_limit;

// `whole`: the text ends at `size`; else it takes more.
BrushFileError too_large(std::size_t size, bool whole) {
  return {fmt::format("the Krita preset's text takes {}{}, more than the {} a preset may hold", whole ? "" : "over ",
                      kyr_core::byte_size_text(size), kyr_core::byte_size_text(kpp_text_limit))};
}

// Inflates zlib data, refusing output beyond the preset text limit so that a small file cannot
// expand into gigabytes. Past the limit the rest is inflated without being kept, as far as
// kpp_measured_limit, for the refusal to say how large the text is.
BrushFileResult<std::string> inflate_text(std::span<const std::uint8_t> data) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return std::unexpected(damaged());
  std::string out;
  std::size_t past = 0;
  char buffer[64 * 1024];
  z.next_in = const_cast<Bytef*>(data.data());
  int status = Z_OK;
  std::size_t remaining_in = data.size();
  while (status != Z_STREAM_END) {
    if (z.avail_in == 0) {
      const std::size_t take = std::min<std::size_t>(remaining_in, 1u << 30);
      z.avail_in = static_cast<uInt>(take);
      remaining_in -= take;
    }
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    status = inflate(&z, Z_NO_FLUSH);
    const std::size_t produced = sizeof buffer - z.avail_out;
    if (status != Z_OK && status != Z_STREAM_END) break;
    if (past > 0 || out.size() + produced > kpp_text_limit) {
      past += produced;
      if (out.size() + past > kpp_measured_limit) break;
    } else {
      out.append(buffer, produced);
    }
    // No progress with all input consumed: the stream is cut short.
    if (status == Z_OK && produced == 0 && z.avail_in == 0 && remaining_in == 0) {
      status = Z_DATA_ERROR;
      break;
    }
  }
  inflateEnd(&z);
  if (past > 0) {
    const bool whole = status == Z_STREAM_END;
    return std::unexpected(too_large(whole ? out.size() + past : std::min(out.size() + past, kpp_measured_limit), whole));
  }
  if (status != Z_STREAM_END) return std::unexpected(damaged());
  return out;
}

// The text of a preset chunk whose keyword has been checked; `rest` follows the keyword's zero.
BrushFileResult<std::string> chunk_text(std::string_view type, std::span<const std::uint8_t> rest) {
  if (type == "tEXt") return std::string(as_text(rest));
  if (type == "zTXt") {
    if (rest.empty()) return std::unexpected(damaged());
    return inflate_text(rest.subspan(1));
  }
  // iTXt: compression flag, method, language tag and translated keyword before the text.
  if (rest.size() < 2) return std::unexpected(BrushFileError{"damaged text"});
  const bool compressed = rest[0] == 1;
  auto tail = rest.subspan(2);
  for (int field = 0; field < 2; ++field) {
    const auto zero = std::ranges::find(tail, std::uint8_t{0});
    if (zero == tail.end()) return std::unexpected(BrushFileError{"damaged text"});
    tail = tail.subspan(static_cast<std::size_t>(zero - tail.begin()) + 1);
  }
  if (compressed) return inflate_text(tail);
  return std::string(as_text(tail));
}

// Decodes the five predefined entities of one param value, or keeps a CDATA section raw.
std::string param_value(std::string_view raw) {
  std::string_view value = trim(raw);
  constexpr std::string_view cdata = "<![CDATA[";
  if (value.starts_with(cdata)) {
    value.remove_prefix(cdata.size());
    if (value.size() > 2 && value.ends_with("]]>")) value.remove_suffix(3);
    return std::string(value);
  }
  return xml_unescape(value);
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = text.find(from); at != std::string_view::npos; at = text.find(from)) {
    out.append(text.substr(0, at)).append(to);
    text.remove_prefix(at + from.size());
  }
  out.append(text);
  return out;
}

}  // namespace

BrushFileResult<std::string> read_krita_preset_text(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 8 || std::memcmp(bytes.data(), png_signature, 8) != 0) {
    return std::unexpected(BrushFileError{"the Krita preset isn't a PNG"});
  }
  const BrushFileError none{"no Krita preset in this PNG"};
  if (bytes.size() < 16) return std::unexpected(none);
  for (std::uint64_t o = 8; o + 8 <= bytes.size();) {
    const std::uint64_t length = be32(bytes, static_cast<std::size_t>(o));
    if (o + 8 + length > bytes.size()) return std::unexpected(damaged());
    const std::string_view type = as_text(bytes.subspan(static_cast<std::size_t>(o) + 4, 4));
    if (length > 0 && (type == "tEXt" || type == "zTXt" || type == "iTXt")) {
      const auto data = bytes.subspan(static_cast<std::size_t>(o) + 8, static_cast<std::size_t>(length));
      const auto zero = std::ranges::find(data, std::uint8_t{0});
      if (zero != data.end() && as_text(data.first(static_cast<std::size_t>(zero - data.begin()))) == "preset") {
        auto text = chunk_text(type, data.subspan(static_cast<std::size_t>(zero - data.begin()) + 1));
        if (!text) return text;
        if (text->size() > kpp_text_limit) return std::unexpected(too_large(text->size(), true));
        if (!kyr_core::is_valid_utf8(*text)) return std::unexpected(BrushFileError{"the Krita preset isn't text"});
        return text;
      }
    }
    o += length + 12;
  }
  return std::unexpected(none);
}

std::optional<std::string_view> xml_attr(std::string_view tag, std::string_view name) {
  if (name.empty()) return std::nullopt;
  for (std::size_t at = tag.find(name); at != std::string_view::npos; at = tag.find(name, at + 1)) {
    if (at > 0 && !is_space(tag[at - 1])) continue;
    std::size_t i = at + name.size();
    while (i < tag.size() && is_space(tag[i])) ++i;
    if (i >= tag.size() || tag[i] != '=') continue;
    ++i;
    while (i < tag.size() && is_space(tag[i])) ++i;
    if (i >= tag.size() || (tag[i] != '"' && tag[i] != '\'')) continue;
    const char quote = tag[i];
    const std::size_t close = tag.find(quote, i + 1);
    if (close == std::string_view::npos || close == i + 1) return std::nullopt;
    return tag.substr(i + 1, close - i - 1);
  }
  return std::nullopt;
}

std::string xml_unescape(std::string_view text) {
  std::string out = replace_all(text, "&lt;", "<");
  out = replace_all(out, "&gt;", ">");
  out = replace_all(out, "&quot;", "\"");
  out = replace_all(out, "&apos;", "'");
  return replace_all(out, "&amp;", "&");
}

std::vector<std::pair<float, float>> parse_curve_points(std::string_view text) {
  std::vector<std::pair<float, float>> points;
  while (true) {
    const std::size_t end = text.find(';');
    const std::string_view piece = text.substr(0, end);
    if (const std::size_t comma = piece.find(','); comma != std::string_view::npos) {
      const auto x = parse_f32(trim(piece.substr(0, comma)));
      const auto y = parse_f32(trim(piece.substr(comma + 1)));
      if (x && y) points.emplace_back(*x, *y);
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return points;
}

std::vector<KritaParam> collect_krita_params(std::string_view xml) {
  std::vector<KritaParam> params;
  constexpr std::string_view open = "<param ";
  constexpr std::string_view close = "</param>";
  for (std::size_t at = xml.find(open); at != std::string_view::npos; at = xml.find(open, at)) {
    const std::size_t tag_end = xml.find('>', at);
    if (tag_end == std::string_view::npos) break;
    const std::string_view tag = xml.substr(at, tag_end - at);
    KritaParam param;
    param.name = std::string(xml_attr(tag, "name").value_or(""));
    if (tag.ends_with('/')) {
      params.push_back(std::move(param));
      at = tag_end + 1;
      continue;
    }
    const std::size_t value_end = xml.find(close, tag_end + 1);
    if (value_end == std::string_view::npos) break;
    param.value = param_value(xml.substr(tag_end + 1, value_end - tag_end - 1));
    params.push_back(std::move(param));
    at = value_end + close.size();
  }
  return params;
}

}  // namespace kyr_brush
