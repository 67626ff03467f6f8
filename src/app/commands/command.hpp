/*
 * Builds commands out of small structs that have a `name` and compare by value, gathered by
 * namespace into one variant per group. `Command` wraps a variant of those group variants, so a
 * command sits two levels deep: the group first, then the struct with its payload. The
 * constructors of `Command` lift a bare struct into its group, and `as` reads it back without the
 * caller naming the group. All of this goes by type, so a new struct has to be listed in its
 * group's variant before a `Command` can hold it.
 */
#pragma once
// Everything a user can ask for, as a value: a group and a variant with its
// payload. Menus, shortcuts, buttons, panels, the canvas and dialogs never
// change a document where the user acts; they queue a `Command`, and the
// frame logic runs the queue once per frame, between frames.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "kyr_brush/preset.hpp"
#include "kyr_doc/document.hpp"
#include "kyr_effects/effect.hpp"
#include "kyr_settings/settings.hpp"
#include "kyr_tools/tool_kind.hpp"

namespace brelva {

// Makes a command without payload. Two values of such an empty struct are equal, so the type alone
// tells these commands apart. `#Name` turns the argument into text, so `name` follows the type
// when it is renamed. It is not unique across groups: layer_command::Select and
// tool_command::Select both read "Select". The last semicolon is left out because each use
// supplies it.
#define BRELVA_COMMAND(Name)                                              \
  struct Name {                                                           \
    static constexpr std::string_view name = #Name;                      \
    friend bool operator==(const Name&, const Name&) = default;          \
  }
// Makes a command that points at one item by position. The index takes part in equality, so
// Select{1} and Select{2} differ although their type and `name` are the same. It is a plain
// number: command_enabled judges the kind of command and does not read it.
#define BRELVA_INDEX_COMMAND(Name)                                        \
  struct Name {                                                           \
    static constexpr std::string_view name = #Name;                      \
    std::size_t index = 0;                                                \
    friend bool operator==(const Name&, const Name&) = default;          \
  }

namespace file_command {
// Stands first in FileCommand, which stands first in Command::Group, so this is what a default
// `Command` holds. Putting another type in front of it would change that default.
BRELVA_COMMAND(New);
BRELVA_COMMAND(Open);
BRELVA_INDEX_COMMAND(OpenRecent);
BRELVA_COMMAND(ClearRecent);
BRELVA_COMMAND(Close);
BRELVA_COMMAND(Save);
BRELVA_COMMAND(SaveAs);
BRELVA_COMMAND(Quit);
// Lets go of the files of a long series not opened yet.
BRELVA_COMMAND(StopOpening);
}  // namespace file_command
using FileCommand = std::variant<file_command::New, file_command::Open, file_command::OpenRecent,
                                 file_command::ClearRecent, file_command::Close, file_command::Save,
                                 file_command::SaveAs, file_command::Quit, file_command::StopOpening>;

namespace edit_command {
BRELVA_COMMAND(Undo);
BRELVA_COMMAND(Redo);
BRELVA_COMMAND(Cut);
BRELVA_COMMAND(Copy);
BRELVA_COMMAND(Paste);
// Unlike the other pastes it is held to the layer limit in command_enabled, because it needs room
// for one more layer.
BRELVA_COMMAND(PasteIntoNewLayer);
BRELVA_COMMAND(PasteIntoNewImage);
BRELVA_COMMAND(EraseSelection);
BRELVA_COMMAND(FillSelection);
BRELVA_COMMAND(InvertSelection);
BRELVA_COMMAND(SelectAll);
BRELVA_COMMAND(Deselect);
BRELVA_INDEX_COMMAND(HistoryJump);
}  // namespace edit_command
using EditCommand =
    std::variant<edit_command::Undo, edit_command::Redo, edit_command::Cut, edit_command::Copy, edit_command::Paste,
                 edit_command::PasteIntoNewLayer, edit_command::PasteIntoNewImage, edit_command::EraseSelection,
                 edit_command::FillSelection, edit_command::InvertSelection, edit_command::SelectAll,
                 edit_command::Deselect, edit_command::HistoryJump>;

namespace view_command {
BRELVA_COMMAND(ZoomIn);
BRELVA_COMMAND(ZoomOut);
BRELVA_COMMAND(ZoomToWindow);
BRELVA_COMMAND(ZoomToSelection);
BRELVA_COMMAND(ActualSize);
// Neither macro fits a payload other than `index`, so structs like this one spell out the same two
// parts. Here `name` is a literal and has to be kept in step with the type by hand.
struct SetZoomPercent {
  static constexpr std::string_view name = "SetZoomPercent";
  // Whole percent: 150 is one and a half times the size, and a fraction such as 33.3 cannot be
  // carried.
  std::uint32_t percent = 100;
  friend bool operator==(const SetZoomPercent&, const SetZoomPercent&) = default;
};
BRELVA_COMMAND(ToggleGrid);
BRELVA_COMMAND(ToggleRulers);
struct SetUnits {
  static constexpr std::string_view name = "SetUnits";
  kyr_settings::LengthUnit unit = kyr_settings::LengthUnit::Pixels;
  friend bool operator==(const SetUnits&, const SetUnits&) = default;
};
BRELVA_COMMAND(RotateLeft);
BRELVA_COMMAND(RotateRight);
BRELVA_COMMAND(ResetRotation);
BRELVA_COMMAND(ToggleMirror);
}  // namespace view_command
using ViewCommand = std::variant<view_command::ZoomIn, view_command::ZoomOut, view_command::ZoomToWindow,
                                 view_command::ZoomToSelection, view_command::ActualSize, view_command::SetZoomPercent,
                                 view_command::ToggleGrid, view_command::ToggleRulers, view_command::SetUnits,
                                 view_command::RotateLeft, view_command::RotateRight, view_command::ResetRotation,
                                 view_command::ToggleMirror>;

namespace image_command {
BRELVA_COMMAND(CropToSelection);
BRELVA_COMMAND(Resize);
BRELVA_COMMAND(CanvasSize);
// Has a twin of the same name and payload in layer_command. The two are separate types, which is
// what sends this one to ImageCommand and the other to LayerCommand.
struct Flip {
  static constexpr std::string_view name = "Flip";
  kyr_doc::FlipDirection direction = kyr_doc::FlipDirection::Horizontal;
  friend bool operator==(const Flip&, const Flip&) = default;
};
struct Rotate {
  static constexpr std::string_view name = "Rotate";
  kyr_doc::RotateKind kind = kyr_doc::RotateKind::Clockwise;
  friend bool operator==(const Rotate&, const Rotate&) = default;
};
BRELVA_COMMAND(Flatten);
}  // namespace image_command
using ImageCommand = std::variant<image_command::CropToSelection, image_command::Resize, image_command::CanvasSize,
                                  image_command::Flip, image_command::Rotate, image_command::Flatten>;

// The part of a layer a panel click selects.
enum class LayerPart : std::uint8_t { Content, Mask };

namespace layer_command {
BRELVA_COMMAND(Add);
BRELVA_COMMAND(Delete);
BRELVA_COMMAND(Duplicate);
BRELVA_COMMAND(MergeDown);
BRELVA_COMMAND(ImportFromFile);
// Never equal to an image_command::Flip with the same direction, since the two sit in different
// groups. Code that shows or stores only `name` cannot tell them apart, as both give "Flip".
struct Flip {
  static constexpr std::string_view name = "Flip";
  kyr_doc::FlipDirection direction = kyr_doc::FlipDirection::Horizontal;
  friend bool operator==(const Flip&, const Flip&) = default;
};
BRELVA_COMMAND(RotateZoom);
BRELVA_COMMAND(Properties);
// Up means towards higher indices: command_enabled turns this off for the last layer and MoveDown
// off for layer 0.
BRELVA_COMMAND(MoveUp);
BRELVA_COMMAND(MoveDown);
BRELVA_COMMAND(SelectAbove);
BRELVA_COMMAND(SelectBelow);
BRELVA_INDEX_COMMAND(Select);
// The two positions are not interchangeable: Move{0, 2} and Move{2, 0} are different commands. A
// default Move has both at 0.
struct Move {
  static constexpr std::string_view name = "Move";
  std::size_t from = 0;
  std::size_t to = 0;
  friend bool operator==(const Move&, const Move&) = default;
};
BRELVA_INDEX_COMMAND(ToggleVisibility);
// An edit of the layer's opacity in the Layers section: the layer shows each
// value at once; the edit's last command carries the opacity it started from
// and records the whole edit as one step.
struct SetOpacity {
  static constexpr std::string_view name = "SetOpacity";
  std::size_t index = 0;
  std::uint8_t opacity = 255;
  // Empty while the edit is still going on. Taking a layer from 255 to 128 by way of 200 gives a
  // command with opacity 200 and this empty, then one with opacity 128 and this at 255. It counts
  // in equality, so the closing command differs from an interim one with the same opacity.
  std::optional<std::uint8_t> started_from;
  friend bool operator==(const SetOpacity&, const SetOpacity&) = default;
};
// A name typed for a layer in the Layers section: one step when it is new.
struct Rename {
  static constexpr std::string_view name = "Rename";
  std::size_t index = 0;
  // Holds the text as typed, blank or not; `changes` is the test that tells whether it would alter
  // the layer's name.
  std::string text;
  // False for a blank name and for the name `current` the layer has: they change nothing.
  bool changes(std::string_view current) const;
  friend bool operator==(const Rename&, const Rename&) = default;
};
// Image files dropped to become layers: as a command, a drop on a busy image
// waits for it in order with the other commands.
struct AddDroppedImages {
  static constexpr std::string_view name = "AddDroppedImages";
  // The command owns the list, because it can still be waiting in the queue after the drop itself
  // is over.
  std::vector<std::filesystem::path> paths;
  friend bool operator==(const AddDroppedImages&, const AddDroppedImages&) = default;
};
BRELVA_COMMAND(Rasterize);
BRELVA_COMMAND(AskRasterizeToMove);
// A press of a pixel tool on a layer that holds a source or a vector mask: only asks.
struct AskRasterizeToPaint {
  static constexpr std::string_view name = "AskRasterizeToPaint";
  // Travels with the command, since another tool could be selected between the press and the
  // moment the queue runs.
  kyr_tools::ToolKind tool = kyr_tools::ToolKind::Paintbrush;
  friend bool operator==(const AskRasterizeToPaint&, const AskRasterizeToPaint&) = default;
};
struct AddMask {
  static constexpr std::string_view name = "AddMask";
  kyr_doc::MaskInit init = kyr_doc::MaskInit::RevealAll;
  friend bool operator==(const AddMask&, const AddMask&) = default;
};
BRELVA_COMMAND(AddVectorMask);
BRELVA_COMMAND(RasterizeMask);
BRELVA_COMMAND(DeleteMask);
BRELVA_COMMAND(ApplyMask);
BRELVA_COMMAND(ToggleMaskEnabled);
BRELVA_COMMAND(ToggleMaskLinked);
BRELVA_COMMAND(ToggleEditPart);
// Names the layer and the part together, where Select carries the index alone. Without a given
// part it means the layer's content.
struct SelectPart {
  static constexpr std::string_view name = "SelectPart";
  std::size_t index = 0;
  LayerPart part = LayerPart::Content;
  friend bool operator==(const SelectPart&, const SelectPart&) = default;
};
BRELVA_COMMAND(ToggleShowMask);
BRELVA_COMMAND(SelectionFromMask);
}  // namespace layer_command
using LayerCommand =
    std::variant<layer_command::Add, layer_command::Delete, layer_command::Duplicate, layer_command::MergeDown,
                 layer_command::ImportFromFile, layer_command::Flip, layer_command::RotateZoom,
                 layer_command::Properties, layer_command::MoveUp, layer_command::MoveDown,
                 layer_command::SelectAbove, layer_command::SelectBelow, layer_command::Select, layer_command::Move,
                 layer_command::ToggleVisibility, layer_command::SetOpacity, layer_command::Rename,
                 layer_command::AddDroppedImages, layer_command::Rasterize, layer_command::AskRasterizeToMove,
                 layer_command::AskRasterizeToPaint, layer_command::AddMask, layer_command::AddVectorMask,
                 layer_command::RasterizeMask, layer_command::DeleteMask, layer_command::ApplyMask,
                 layer_command::ToggleMaskEnabled, layer_command::ToggleMaskLinked, layer_command::ToggleEditPart,
                 layer_command::SelectPart, layer_command::ToggleShowMask, layer_command::SelectionFromMask>;

namespace effect_command {
struct Adjustment {
  static constexpr std::string_view name = "Adjustment";
  // The empty braces value-initialise the kind, so a default Adjustment holds a definite value and
  // can be compared.
  kyr_effects::AdjustmentKind kind{};
  friend bool operator==(const Adjustment&, const Adjustment&) = default;
};
struct Effect {
  static constexpr std::string_view name = "Effect";
  kyr_effects::EffectKind kind{};
  friend bool operator==(const Effect&, const Effect&) = default;
};
struct Plugin {
  static constexpr std::string_view name = "Plugin";
  kyr_effects::PluginId id = 0;
  friend bool operator==(const Plugin&, const Plugin&) = default;
};
// Carries no effect of its own: what to repeat comes from state kept outside the command, and
// command_enabled asks for a last effect name before it allows this.
BRELVA_COMMAND(RepeatLast);
// The one effect command that command_enabled allows without a document.
BRELVA_COMMAND(Gallery);
}  // namespace effect_command
using EffectCommand = std::variant<effect_command::Adjustment, effect_command::Effect, effect_command::Plugin,
                                   effect_command::RepeatLast, effect_command::Gallery>;

namespace window_command {
BRELVA_COMMAND(Preferences);
BRELVA_COMMAND(KeyboardShortcuts);
BRELVA_INDEX_COMMAND(CloseOthers);
BRELVA_INDEX_COMMAND(DuplicateImage);
BRELVA_INDEX_COMMAND(RevealImage);
BRELVA_INDEX_COMMAND(CopyImagePath);
// This one, ToggleInspector, ShowColors, ShowLayers and ShowHistory are the window commands that
// runs_under_sheet lets through. A new panel command has to be added there as well if it is to
// behave like them.
BRELVA_COMMAND(ToggleToolsPanel);
BRELVA_COMMAND(ToggleInspector);
BRELVA_COMMAND(ShowColors);
BRELVA_COMMAND(ShowLayers);
BRELVA_COMMAND(ShowHistory);
BRELVA_COMMAND(NextImage);
BRELVA_COMMAND(PreviousImage);
BRELVA_INDEX_COMMAND(SelectDocument);
BRELVA_COMMAND(About);
BRELVA_COMMAND(ToggleFullScreen);
}  // namespace window_command
using WindowCommand =
    std::variant<window_command::Preferences, window_command::KeyboardShortcuts, window_command::CloseOthers,
                 window_command::DuplicateImage, window_command::RevealImage, window_command::CopyImagePath,
                 window_command::ToggleToolsPanel, window_command::ToggleInspector, window_command::ShowColors,
                 window_command::ShowLayers, window_command::ShowHistory, window_command::NextImage,
                 window_command::PreviousImage, window_command::SelectDocument, window_command::About,
                 window_command::ToggleFullScreen>;

// The options bar's transform buttons and angle field, as the command carries them.
struct TransformOp {
  // A whole number keeps equality exact, which a floating-point angle would not promise. 4550 is
  // 45.5 degrees, and the sign allows angles below zero, such as -9000 for -90 degrees.
  struct SetAngle {
    // Hundredths of a degree.
    std::int32_t hundredths = 0;
    friend bool operator==(const SetAngle&, const SetAngle&) = default;
  };
  struct Flip {
    kyr_doc::FlipDirection direction = kyr_doc::FlipDirection::Horizontal;
    friend bool operator==(const Flip&, const Flip&) = default;
  };
  struct Quarter {
    bool clockwise = true;
    friend bool operator==(const Quarter&, const Quarter&) = default;
  };
  // Holds SetAngle with 0 by default. These alternatives have no `name` because they are not
  // commands by themselves: tool_command::Transform wraps them and supplies it.
  std::variant<SetAngle, Flip, Quarter> op;
  friend bool operator==(const TransformOp&, const TransformOp&) = default;
};

namespace tool_command {
// Two selections are equal when their `kind.value` match. `kind` has no default written here, so
// give it when making the command.
struct Select {
  static constexpr std::string_view name = "Select";
  kyr_tools::ToolKind kind;
  friend bool operator==(const Select& a, const Select& b) { return a.kind.value == b.kind.value; }
};
BRELVA_COMMAND(SwapColors);
BRELVA_COMMAND(BrushSmaller);
BRELVA_COMMAND(BrushLarger);
BRELVA_COMMAND(TogglePopupPalette);
BRELVA_COMMAND(ResetColors);
BRELVA_COMMAND(ToggleAntialiasing);
BRELVA_COMMAND(ToggleAlphaBlending);
// A preset chosen from a preset grid: it goes into the working tool's brush
// slot and sets the pen width.
struct PickBrush {
  static constexpr std::string_view name = "PickBrush";
  // The preset itself and not its place in a grid, so the command does not depend on what the grid
  // shows when the queue runs.
  kyr_brush::BrushPreset preset;
  friend bool operator==(const PickBrush&, const PickBrush&) = default;
};
struct Transform {
  static constexpr std::string_view name = "Transform";
  TransformOp op;
  friend bool operator==(const Transform&, const Transform&) = default;
};
}  // namespace tool_command
using ToolCommand =
    std::variant<tool_command::Select, tool_command::SwapColors, tool_command::BrushSmaller, tool_command::BrushLarger,
                 tool_command::TogglePopupPalette, tool_command::ResetColors, tool_command::ToggleAntialiasing,
                 tool_command::ToggleAlphaBlending, tool_command::PickBrush, tool_command::Transform>;

#undef BRELVA_COMMAND
#undef BRELVA_INDEX_COMMAND

struct Command {
  using Group = std::variant<FileCommand, EditCommand, ViewCommand, ImageCommand, LayerCommand, EffectCommand,
                             WindowCommand, ToolCommand>;
  // Always holds one group, and that group holds one command. Code that must treat every group
  // visits this; code that looks for a single command uses `as`.
  Group group;

  // Has to be declared, since the constructors below suppress the implicit one. The result is
  // file_command::New, a real command and not a mark for "none".
  Command() = default;

  // From a group or straight from one of its variants: Command{edit_command::Undo{}}.
  template <typename T>
    requires std::is_constructible_v<Group, T>
  Command(T value) : group(std::move(value)) {}  // NOLINT(google-explicit-constructor)
  // Takes over when Group cannot be built from T directly. The two constraints exclude each other,
  // so a call never fits both, and shutting out Command leaves copying and moving to the usual
  // constructors.
  template <typename T>
    requires(!std::is_constructible_v<Group, T> && !std::is_same_v<std::remove_cvref_t<T>, Command>)
  Command(T value) : group(group_of(std::move(value))) {}  // NOLINT(google-explicit-constructor)

  // The variant when the command is one, else null.
  template <typename Variant>
  const Variant* as() const {
    // `Variant` has to be a single command such as edit_command::Undo; a whole group does not
    // compile here. The pointer leads into this command, so it is good only while the command
    // lives and keeps its value.
    return std::visit(
        [](const auto& g) -> const Variant* {
          // The lambda is compiled for each group, and std::get_if rejects a type the group does
          // not list, so the test has to be made at compile time. Asking for Undo in a command
          // that holds ZoomIn takes the null branch; in one that holds Redo, std::get_if itself
          // gives null.
          if constexpr (std::is_constructible_v<std::remove_cvref_t<decltype(g)>, Variant>)
            return std::get_if<Variant>(&g);
          else
            return nullptr;
        },
        group);
  }

  // Compares the group, then the type within it, then the payload.
  friend bool operator==(const Command&, const Command&) = default;

 private:
  // Picks the first group that can be built from T, at compile time. The last branch is untested,
  // so a type that belongs to no group fails to compile at ToolCommand. A new group needs its own
  // branch before that one.
  template <typename T>
  static Group group_of(T value) {
    if constexpr (std::is_constructible_v<FileCommand, T>) return FileCommand(std::move(value));
    else if constexpr (std::is_constructible_v<EditCommand, T>) return EditCommand(std::move(value));
    else if constexpr (std::is_constructible_v<ViewCommand, T>) return ViewCommand(std::move(value));
    else if constexpr (std::is_constructible_v<ImageCommand, T>) return ImageCommand(std::move(value));
    else if constexpr (std::is_constructible_v<LayerCommand, T>) return LayerCommand(std::move(value));
    else if constexpr (std::is_constructible_v<EffectCommand, T>) return EffectCommand(std::move(value));
    else if constexpr (std::is_constructible_v<WindowCommand, T>) return WindowCommand(std::move(value));
    else return ToolCommand(std::move(value));
  }
};

}  // namespace brelva
