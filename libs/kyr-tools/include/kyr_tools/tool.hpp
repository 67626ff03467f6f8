#pragma once
// The one interface behind every tool. The canvas, the frame logic and the
// command dispatcher drive the active tool through it; every operation has a
// do-nothing default, so a tool implements only what it needs. A tool never
// keeps the document: each call that may change something lends it a
// `ToolContext`.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "kyr_core/geometry.hpp"
#include "kyr_core/transform.hpp"
#include "kyr_doc/document.hpp"
#include "kyr_tools/pen.hpp"
#include "kyr_tools/tool_kind.hpp"

namespace kyr_tools {

struct ToolContext;
struct FontInfo;

// One pointer sample as the canvas hands it to a tool.
struct ToolInput {
  PenState pen;
  // In image pixels: pan, rotation, mirroring and zoom already undone.
  kyr_core::PointF position;
  // Hit radius of on-canvas handles in image pixels: 6 screen points at any zoom.
  float handle_radius = 6.0f;
  // The right button drives this gesture.
  bool secondary = false;
  bool shift = false;
  // Ctrl.
  bool command = false;
  bool alt = false;
};

// Something a tool asks the canvas to draw over the image, in image
// coordinates. Colours and widths are the canvas's.
struct OverlayShape {
  struct Polyline {
    std::vector<kyr_core::PointF> points;
    bool closed = false;
    friend bool operator==(const Polyline&, const Polyline&) = default;
  };
  // Translucent; drawn before every other element.
  struct Fill {
    std::vector<kyr_core::PointF> points;
    friend bool operator==(const Fill&, const Fill&) = default;
  };
  struct Handle {
    kyr_core::PointF point;
    friend bool operator==(const Handle&, const Handle&) = default;
  };
  struct Line {
    kyr_core::PointF from;
    kyr_core::PointF to;
    friend bool operator==(const Line&, const Line&) = default;
  };

  std::variant<Polyline, Fill, Handle, Line> shape;

  template <typename S>
  OverlayShape(S s) : shape(std::move(s)) {}  // NOLINT(google-explicit-constructor)
  friend bool operator==(const OverlayShape&, const OverlayShape&) = default;
};

// From the options bar's transform buttons and angle field.
struct TransformCommand {
  // Set the frame's rotation to this angle.
  struct Rotate {
    float degrees = 0;
  };
  struct Flip {
    kyr_doc::FlipDirection direction = kyr_doc::FlipDirection::Horizontal;
  };
  struct Quarter {
    bool clockwise = true;
  };

  std::variant<Rotate, Flip, Quarter> command;

  template <typename C>
  TransformCommand(C c) : command(std::move(c)) {}  // NOLINT(google-explicit-constructor)
};

// Keys routed to a tool. Codes 2–9 reach a tool only while the Text tool is busy.
enum class ToolKey : std::uint8_t {
  Enter = 0,
  Escape = 1,
  Backspace = 2,
  Delete = 3,
  Left = 4,
  Right = 5,
  Up = 6,
  Down = 7,
  Home = 8,
  End = 9,
};

struct KeyModifiers {
  bool shift = false;
  // Ctrl.
  bool command = false;
  bool alt = false;
};

// The pointer the canvas shows over the image. Any value not listed shows
// the not-allowed cursor.
enum class CursorHint : std::uint8_t {
  Crosshair = 0,
  // Four arrows.
  Move = 1,
  DiagonalResize = 2,
  // The canvas draws its own glyph (while rotating).
  NoSystemCursor = 3,
  TextBeam = 4,
  NotAllowed = 255,
};

// A caret or input-method line: two image points.
using CaretLine = std::pair<kyr_core::PointF, kyr_core::PointF>;

class Tool {
 public:
  Tool() = default;
  Tool(const Tool&) = delete;
  Tool& operator=(const Tool&) = delete;
  virtual ~Tool() = default;

  // Pointer gesture. One context serves a whole batch of drags.
  virtual void press(ToolContext& /*ctx*/, const ToolInput& /*input*/) {}
  virtual void drag(ToolContext& /*ctx*/, const ToolInput& /*input*/) {}
  virtual void release(ToolContext& /*ctx*/, const ToolInput& /*input*/) {}
  // No button held; may only update the tool's own hints.
  virtual void hover(const kyr_doc::Document& /*document*/, const ToolInput& /*input*/) {}

  // Finishes any pending edit into the history: before the tool is replaced
  // and before the application acts on the document itself.
  virtual void commit(ToolContext& /*ctx*/) {}
  // Abandons the pending edit and restores the layer.
  virtual void cancel(ToolContext& /*ctx*/) {}
  // The shared tool settings changed.
  virtual void options_changed(ToolContext& /*ctx*/) {}
  // Undo or redo changed the document underneath: forget state that referred to it.
  virtual void reset() {}
  // The tool now works on another document, `document` telling the documents
  // apart: what it keeps of the one before (where a Clone Stamp clones from)
  // is put aside for when that document comes back, and none of it shows here.
  virtual void document_shown(std::uint64_t /*document*/) {}

  // Text entry while the tool is busy. True: handled.
  virtual bool insert_text(ToolContext& /*ctx*/, std::string_view /*text*/) { return false; }
  // Composition text and, when the input method reports one, a range inside
  // it counted in characters.
  virtual bool set_preedit(ToolContext& /*ctx*/, std::string_view /*text*/,
                           std::optional<std::pair<std::size_t, std::size_t>> /*range*/) {
    return false;
  }
  virtual bool delete_chars(ToolContext& /*ctx*/, std::size_t /*before*/, std::size_t /*after*/) { return false; }
  virtual std::optional<std::string> selected_text() const { return std::nullopt; }
  virtual bool delete_selection(ToolContext& /*ctx*/) { return false; }
  virtual bool select_all(ToolContext& /*ctx*/) { return false; }
  // True: the tool stepped its own undo and the document history stays put.
  virtual bool undo_local(ToolContext& /*ctx*/, bool /*redo*/) { return false; }
  virtual std::optional<CaretLine> caret_line() const { return std::nullopt; }

  // True: the key was used.
  virtual bool key(ToolContext& /*ctx*/, ToolKey /*key*/) { return false; }
  virtual bool key_with_modifiers(ToolContext& /*ctx*/, ToolKey /*key*/, KeyModifiers /*modifiers*/) {
    return false;
  }
  // Arrow keys: 1 pixel, 10 with Shift. True consumes the key.
  virtual bool nudge(ToolContext& /*ctx*/, std::int32_t /*dx*/, std::int32_t /*dy*/) { return false; }

  virtual std::vector<OverlayShape> overlay(const kyr_doc::Document& /*document*/) const { return {}; }
  // A transform in progress: the canvas draws the selection outline through it.
  virtual std::optional<kyr_core::Homography> preview_transform() const { return std::nullopt; }
  virtual bool transform_command(ToolContext& /*ctx*/, const TransformCommand& /*command*/) { return false; }
  // The frame's angle, in (−180, 180].
  virtual std::optional<float> rotation_degrees(const kyr_doc::Document& /*document*/) const {
    return std::nullopt;
  }
  virtual CursorHint cursor_hint() const { return CursorHint::Crosshair; }

  // Each frame while wants_ticks(); dt at most 0.1 s.
  virtual void tick(ToolContext& /*ctx*/, float /*dt*/) {}
  virtual bool wants_ticks() const { return false; }
  // True routes the keyboard to the tool.
  virtual bool is_busy() const { return false; }
  // While a text is edited: true, and `font` holds that text's own style,
  // which the options bar shows in place of the settings for new texts.
  virtual bool edited_font(FontInfo& /*font*/) const { return false; }
};

// A fresh tool object of the kind, in its initial state.
std::unique_ptr<Tool> create_tool(ToolKind kind);

// The keys of a tool that holds an edit until it is confirmed: Enter commits
// it, Escape cancels it. Without an edit in progress no key is the tool's.
bool commit_or_cancel_on_key(Tool& tool, ToolContext& ctx, ToolKey key, bool editing);

}  // namespace kyr_tools
