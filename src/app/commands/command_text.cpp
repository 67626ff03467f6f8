/*
 * Turns a command into its text with two nested visits: the outer one settles the group's name,
 * the inner one hands the concrete command to variant_text, which adds whatever payload it
 * carries. Enumeration values are spelled either by a switch or by an index into a name table, so
 * the order of each table is tied to the numeric values of its enumeration. The shortcut code
 * looks bindings up by this text, so a changed spelling would leave a user's stored binding
 * unmatched.
 */
#include "app/commands/command_text.hpp"

#include <fmt/format.h>

#include <array>
#include <string_view>

#include "app/core/overloaded.hpp"

namespace brelva {

namespace {

// The stored names, which need not follow the enumerations' own spelling.
constexpr std::array<std::string_view, 9> adjustment_names = {
    "AutoLevel", "BlackAndWhite", "BrightnessContrast", "Curves", "HueSaturation",
    "InvertColors", "Levels", "Posterize", "Sepia"};
// Indexed by the numeric value of the effect's kind, so a new kind needs its name at the same
// position: value 4 reads GaussianBlur. A name left out at the end would still compile and give an
// empty name.
constexpr std::array<std::string_view, 32> effect_names = {
    "InkSketch",    "OilPainting",   "PencilSketch",   "FragmentBlur",   "GaussianBlur",      "MotionBlur",
    "RadialBlur",   "SurfaceBlur",   "UnfocusBlur",    "ZoomBlur",       "Bulge",             "Dents",
    "FrostedGlass", "Pixelate",      "PolarInversion", "TileReflection", "Twist",             "AddNoise",
    "Median",       "ReduceNoise",   "Glow",           "RedEyeRemoval",  "Sharpen",           "SoftenPortrait",
    "Vignette",     "Clouds",        "JuliaFractal",   "MandelbrotFractal", "EdgeDetect",     "Emboss",
    "Outline",      "Relief"};
// Indexed by the value inside the tool's kind, for both Select and AskRasterizeToPaint: position 0
// is RectangleSelect and position 10 is PaintBrush.
constexpr std::array<std::string_view, 24> tool_names = {
    "RectangleSelect", "Move",       "LassoSelect", "MoveSelection", "EllipseSelect", "Zoom",
    "MagicWand",       "Pan",        "PaintBucket", "Gradient",      "PaintBrush",    "Eraser",
    "Pencil",          "ColorPicker", "CloneStamp", "Recolor",       "Smudge",        "Text",
    "Line",            "Rectangle",  "RoundedRectangle", "Ellipse",  "FreeformShape", "EditPath"};

std::string_view name_of(kyr_doc::FlipDirection d) {
  return d == kyr_doc::FlipDirection::Horizontal ? "Horizontal" : "Vertical";
}
std::string_view name_of(kyr_doc::RotateKind k) {
  switch (k) {
    case kyr_doc::RotateKind::Clockwise: return "Clockwise";
    case kyr_doc::RotateKind::Half: return "Half";
    case kyr_doc::RotateKind::CounterClockwise: return "CounterClockwise";
  }
  // Reached only by a value outside the enumerators; the function must still return a name there.
  return "Clockwise";
}
std::string_view name_of(kyr_settings::LengthUnit u) {
  switch (u) {
    case kyr_settings::LengthUnit::Pixels: return "Pixels";
    case kyr_settings::LengthUnit::Inches: return "Inches";
    case kyr_settings::LengthUnit::Centimeters: return "Centimeters";
  }
  return "Pixels";
}
std::string_view name_of(kyr_doc::MaskInit m) {
  switch (m) {
    case kyr_doc::MaskInit::RevealAll: return "RevealAll";
    case kyr_doc::MaskInit::HideAll: return "HideAll";
    case kyr_doc::MaskInit::FromSelection: return "FromSelection";
  }
  return "RevealAll";
}

// Gives the inner part of a Transform command: hundredths of 4500 become SetAngle(4500), which
// variant_text wraps as Transform(SetAngle(4500)). The number is printed as stored, with no
// division by 100.
std::string transform_text(const TransformOp& op) {
  return std::visit(Overloaded{
                        [](const TransformOp::SetAngle& a) { return fmt::format("SetAngle({})", a.hundredths); },
                        [](const TransformOp::Flip& f) { return fmt::format("Flip({})", name_of(f.direction)); },
                        [](const TransformOp::Quarter& q) {
                          return fmt::format("Quarter({})", q.clockwise ? "Clockwise" : "CounterClockwise");
                        },
                    },
                    op.op);
}

// The variant with its payload, without the group.
template <typename Variant>
std::string variant_text(const Variant& v) {
  using T = std::remove_cvref_t<Variant>;
  // Takes the variants whose payload is an index alone. Those that also carry a part, an opacity
  // or a text are kept out so that they reach their own branches below; without the exclusions,
  // commands that differ only in opacity would share one key. A new variant with an index and some
  // other field needs an exclusion here too, while one that matches no branch falls through to its
  // bare name.
  if constexpr (requires { v.index; } && !requires { v.part; } && !requires { v.opacity; } &&
                !requires { v.text; })
    return fmt::format("{}({})", T::name, v.index);
  else if constexpr (std::is_same_v<T, layer_command::Move>)
    return fmt::format("Move {{ from: {}, to: {} }}", v.from, v.to);
  else if constexpr (std::is_same_v<T, layer_command::SetOpacity>)
    return v.started_from ? fmt::format("SetOpacity({}, {}, from {})", v.index, v.opacity, *v.started_from)
                          : fmt::format("SetOpacity({}, {})", v.index, v.opacity);
  else if constexpr (std::is_same_v<T, layer_command::Rename>)
    return fmt::format("Rename({}, \"{}\")", v.index, v.text);
  else if constexpr (std::is_same_v<T, layer_command::AddDroppedImages>)
    return fmt::format("AddDroppedImages({} files)", v.paths.size());
  else if constexpr (std::is_same_v<T, layer_command::SelectPart>)
    return fmt::format("SelectPart({}, {})", v.index, v.part == LayerPart::Content ? "Content" : "Mask");
  else if constexpr (requires { v.direction; })
    return fmt::format("{}({})", T::name, name_of(v.direction));
  else if constexpr (std::is_same_v<T, image_command::Rotate>)
    return fmt::format("Rotate({})", name_of(v.kind));
  else if constexpr (std::is_same_v<T, view_command::SetZoomPercent>)
    return fmt::format("SetZoomPercent({})", v.percent);
  else if constexpr (std::is_same_v<T, view_command::SetUnits>)
    return fmt::format("SetUnits({})", name_of(v.unit));
  else if constexpr (std::is_same_v<T, layer_command::AddMask>)
    return fmt::format("AddMask({})", name_of(v.init));
  else if constexpr (std::is_same_v<T, effect_command::Adjustment>)
    return fmt::format("Adjustment({})", adjustment_names[static_cast<std::size_t>(v.kind)]);
  else if constexpr (std::is_same_v<T, effect_command::Effect>)
    return fmt::format("Effect({})", effect_names[static_cast<std::size_t>(v.kind)]);
  else if constexpr (std::is_same_v<T, effect_command::Plugin>)
    return fmt::format("Plugin(PluginId({}))", v.id);
  else if constexpr (std::is_same_v<T, tool_command::Select>)
    return fmt::format("Select({})", tool_names[static_cast<std::size_t>(v.kind.value)]);
  else if constexpr (std::is_same_v<T, layer_command::AskRasterizeToPaint>)
    return fmt::format("AskRasterizeToPaint({})", tool_names[static_cast<std::size_t>(v.tool.value)]);
  else if constexpr (std::is_same_v<T, tool_command::PickBrush>)
    return fmt::format("PickBrush({})", v.preset.name);
  else if constexpr (std::is_same_v<T, tool_command::Transform>)
    return fmt::format("Transform({})", transform_text(v.op));
  else
    return std::string(T::name);
}

}  // namespace

std::string command_text(const Command& command) {
  // Ordered like the alternatives of the command's group variant, since index() picks the name.
  // These are not menu titles: the menu is called Layers, the group here Layer.
  static constexpr std::array<std::string_view, 8> groups = {"File",   "Edit",   "View",   "Image",
                                                             "Layer", "Effect", "Window", "Tool"};
  return std::visit(
      [&](const auto& group) {
        // The group is itself a variant, so a second visit reaches the concrete command; an
        // adjustment whose kind has the value 3 comes out as Effect(Adjustment(Curves)).
        return std::visit(
            [&](const auto& v) { return fmt::format("{}({})", groups[command.group.index()], variant_text(v)); },
            group);
      },
      command.group);
}

}  // namespace brelva
