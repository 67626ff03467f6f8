// `layers <file>`: opens an image file as the editor does and prints its size,
// then one line per layer from the bottom up, so a script can see which
// layers a saved document kept and of what kind:
//   image 400x300
//   0 raster "Background" visible
//   1 text "Hello" visible text="Hello"
//   2 vector "Rectangle" visible rectangle 200,150 360,262 outline
// Control characters in names and texts are written as \n, \t or \xNN, so
// every layer stays one line.
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <variant>

#include "app/core/overloaded.hpp"
#include "kyr_io/open.hpp"
#include "probe.hpp"

namespace brelva::probe {
namespace {

std::string escaped(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\n')
      out += "\\n";
    else if (c == '\t')
      out += "\\t";
    else if (c == '"' || c == '\\')
      out += fmt::format("\\{}", c);
    else if (byte < 0x20 || byte == 0x7f)
      out += fmt::format("\\x{:02x}", byte);
    else
      out += c;
  }
  return out + '"';
}

// "rectangle L,T R,B" for a closed path through four axis-aligned corners,
// otherwise "path of N elements"; then what is painted.
std::string describe(const kyr_content::Shape& shape) {
  using Kind = kyr_content::PathElement::Kind;
  const auto& path = shape.path;
  std::string kind = fmt::format("path of {} elements", path.size());
  const bool closed = path.size() == 5 && path[4].kind == Kind::ClosePath;
  if ((path.size() == 4 || closed) && path[0].kind == Kind::MoveTo && path[1].kind == Kind::LineTo &&
      path[2].kind == Kind::LineTo && path[3].kind == Kind::LineTo) {
    const auto p = [&](int i) { return path[static_cast<std::size_t>(i)].points[0]; };
    const bool axis_aligned = (p(0).y == p(1).y && p(1).x == p(2).x && p(2).y == p(3).y && p(3).x == p(0).x) ||
                              (p(0).x == p(1).x && p(1).y == p(2).y && p(2).x == p(3).x && p(3).y == p(0).y);
    if (axis_aligned)
      kind = fmt::format("rectangle {},{} {},{}", std::min(p(0).x, p(2).x), std::min(p(0).y, p(2).y),
                         std::max(p(0).x, p(2).x), std::max(p(0).y, p(2).y));
  }
  const char* paint = shape.fill && shape.stroke ? "fill+outline" : shape.fill ? "fill" : shape.stroke ? "outline" : "none";
  return fmt::format("{} {}", kind, paint);
}

int list_layers(std::span<const std::string_view> args) {
  if (args.size() != 1) {
    std::fputs("usage: layers <file>\n", stderr);
    return 2;
  }
  auto opened = kyr_io::open_image_file(std::string(args[0]));
  if (!opened) {
    std::fprintf(stderr, "%s\n", opened.error().message().c_str());
    return 1;
  }
  const kyr_doc::Document& document = opened->document;
  fmt::print("image {}x{}\n", document.width, document.height);
  for (std::size_t i = 0; i < document.layers.size(); ++i) {
    const kyr_doc::Layer& layer = document.layers[i];
    const auto head = [&](std::string_view kind) {
      return fmt::format("{} {} {} {}", i, kind, escaped(layer.properties.name),
                         layer.properties.visible ? "visible" : "hidden");
    };
    std::visit(Overloaded{
                   [&](const kyr_doc::Layer::Raster&) { fmt::print("{}\n", head("raster")); },
                   [&](const kyr_doc::Layer::Text& text) {
                     fmt::print("{} text={}\n", head("text"), escaped(text.source.text));
                   },
                   [&](const kyr_doc::Layer::Vector& vector) {
                     std::string line = head("vector");
                     for (const kyr_content::Shape& shape : vector.source.shapes) line += " " + describe(shape);
                     fmt::print("{}\n", line);
                   },
               },
               layer.content);
  }
  return 0;
}

const Registration layers_registration{"layers", "<file>: the size and layers of an image file", list_layers};

}  // namespace
}  // namespace brelva::probe
