#pragma once
// A document with raster, text and vector layers and linked masks, and a
// session that drives a tool through ToolInput the way the canvas does.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kyr_core/mask.hpp"
#include "kyr_core/surface.hpp"
#include "kyr_doc/document.hpp"
#include "kyr_doc/history.hpp"
#include "kyr_tools/context.hpp"
#include "kyr_tools/environment.hpp"
#include "kyr_tools/tool.hpp"

namespace kyr_tools::testing {

// Layer indices of the fixture, bottom first.
inline constexpr std::size_t background_layer = 0;  // opaque raster
inline constexpr std::size_t paint_layer = 1;       // translucent raster with a linked raster mask
inline constexpr std::size_t text_layer = 2;        // text with a linked raster mask
inline constexpr std::size_t shapes_layer = 3;      // vector with a linked vector mask

// 300 × 270: wider and taller than one 256-pixel tile.
kyr_doc::Document fixture_document();

kyr_core::Surface patterned(std::uint32_t width, std::uint32_t height, std::uint32_t seed, bool opaque);

// Full coverage over rect, nothing elsewhere, at the fixture's size.
kyr_core::Mask rect_mask(kyr_core::RectI rect);

// Everything a tool may change, for byte-for-byte comparisons.
struct DocumentState {
  std::vector<kyr_core::Surface> content;
  std::vector<std::optional<kyr_core::Surface>> masks;
  std::vector<std::optional<kyr_content::Affine>> transforms;
  std::optional<kyr_core::Mask> selection;
  friend bool operator==(const DocumentState&, const DocumentState&) = default;
};
// Where two surfaces first differ, for failure messages.
std::string first_difference(const kyr_core::Surface& a, const kyr_core::Surface& b);

DocumentState state_of(const kyr_doc::Document& document);

struct Session;
// Undo gives `before` back byte for byte and redo the state as it is now.
void expect_undo_redo(Session& session, const DocumentState& before);

struct Modifiers {
  bool secondary = false;
  bool shift = false;
  bool command = false;
  bool alt = false;
};

struct Session {
  kyr_doc::Document document = fixture_document();
  kyr_doc::History history;
  std::size_t layer = background_layer;
  Environment env;
  bool editing_mask = false;
  std::unique_ptr<Tool> tool;
  kyr_core::RectI last_dirty;

  explicit Session(ToolKind kind);

  ToolContext context() { return ToolContext(document, history, layer, env, editing_mask); }
  ToolInput input(kyr_core::PointF at, Modifiers modifiers = {}) const;
  // Press at the first point, drag through the middle ones, release at the last.
  void gesture(std::vector<kyr_core::PointF> points, Modifiers modifiers = {});
  void press(kyr_core::PointF at, Modifiers modifiers = {});
  void drag(kyr_core::PointF at, Modifiers modifiers = {});
  void release(kyr_core::PointF at, Modifiers modifiers = {});
  bool nudge(std::int32_t dx, std::int32_t dy);
  bool transform(const TransformCommand& command);
  bool key(ToolKey key);
  void commit();
  void cancel();
  void options_changed();
  // One history step and the tool's reset, as the dispatcher does it.
  void undo();
  void redo();
  std::size_t records() const { return history.undo().size(); }
  const kyr_doc::HistoryRecord& last_record() const { return history.undo().back(); }
};

}  // namespace kyr_tools::testing
