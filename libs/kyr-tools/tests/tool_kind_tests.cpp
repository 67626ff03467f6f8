/*
 * Pins down the tool list, the letter shortcuts and the dirty area of a context. The kind tests
 * walk the byte values from 0 to ToolKind::count - 1 and check names, letters and creation against
 * them. The context tests build a new ToolContext for each tool or case, so nothing reported by
 * one carries into the next.
 */
#include <gtest/gtest.h>

#include <string>

#include "kyr_core/rect.hpp"
#include "kyr_doc/document.hpp"
#include "kyr_doc/history.hpp"
#include "kyr_tools/context.hpp"
#include "kyr_tools/environment.hpp"
#include "kyr_tools/tool.hpp"
#include "kyr_tools/tool_kind.hpp"

namespace kyr_tools {
namespace {

TEST(ToolKindTest, NamesAndLettersInKindOrder) {
  std::string letters;
  for (std::uint8_t b = 0; b < ToolKind::count; ++b) letters += ToolKind::letter(*ToolKind::from_byte(b));
  // The position in this string is the kind's byte value, so reordering the kinds or changing a
  // letter breaks it.
  EXPECT_EQ(letters, "SMSMSZSHFGBEPKLRUTOOOOOA");
  EXPECT_EQ(ToolKind::display_name(ToolKind::LineCurve), "Line / Curve");
  EXPECT_EQ(ToolKind::display_name(ToolKind::MoveSelectedPixels), "Move Selected Pixels");
  EXPECT_EQ(ToolKind::display_name(ToolKind::EditPath), "Edit Path");
  // The string above has 24 letters, so 23 is the last valid byte and 24 the first refused.
  EXPECT_FALSE(ToolKind::from_byte(24));
  EXPECT_EQ(ToolKind::from_display_name("Clone Stamp"), ToolKind{ToolKind::CloneStamp});
  EXPECT_FALSE(ToolKind::from_display_name("Clone"));
  // The round trip also requires display names to be unique, since a shared name could lead back
  // to only one kind.
  for (std::uint8_t b = 0; b < ToolKind::count; ++b) {
    const ToolKind kind = *ToolKind::from_byte(b);
    EXPECT_EQ(ToolKind::from_display_name(ToolKind::display_name(kind)), kind);
  }
}

// Display order is separate from byte order: Smudge, the one tool on U, has byte 16 but is shown
// at index 22.
TEST(ToolKindTest, DisplayOrderPutsSmudgeAfterFreeformShape) {
  EXPECT_EQ(ToolKind::DISPLAY_ORDER[15], ToolKind::Recolor);
  EXPECT_EQ(ToolKind::DISPLAY_ORDER[16], ToolKind::Text);
  EXPECT_EQ(ToolKind::DISPLAY_ORDER[22], ToolKind::Smudge);
  EXPECT_EQ(ToolKind::DISPLAY_ORDER[23], ToolKind::EditPath);
}

struct LetterCase {
  char32_t letter;
  ToolKind::Value current;
  // Empty when the letter selects no tool.
  std::optional<ToolKind::Value> next;
};

// A letter steps through its group and wraps: S goes from rectangle to lasso, ellipse, magic wand
// and back to rectangle. From a tool outside the group it picks the group's first, so M from
// Pencil gives MoveSelectedPixels. Case is ignored, and a group of one returns itself.
TEST(ToolKindTest, LetterCycling) {
  using K = ToolKind;
  const LetterCase cases[] = {
      {U'S', K::RectangleSelect, K::LassoSelect}, {U'S', K::LassoSelect, K::EllipseSelect},
      {U'S', K::EllipseSelect, K::MagicWand},     {U's', K::MagicWand, K::RectangleSelect},
      {U'M', K::MoveSelectedPixels, K::MoveSelection}, {U'M', K::MoveSelection, K::MoveSelectedPixels},
      {U'M', K::Pencil, K::MoveSelectedPixels},   {U'O', K::LineCurve, K::Rectangle},
      {U'o', K::Ellipse, K::FreeformShape},       {U'O', K::FreeformShape, K::LineCurve},
      {U'U', K::Text, K::Smudge},                 {U'U', K::Smudge, K::Smudge},
      {U'a', K::Zoom, K::EditPath},               {U'Q', K::Pencil, std::nullopt},
      {U'1', K::Pencil, std::nullopt},            {U'é', K::Pencil, std::nullopt},
  };
  for (const LetterCase& c : cases) {
    const auto next = ToolKind::next_for_letter(c.letter, c.current);
    if (!c.next) {
      EXPECT_FALSE(next) << static_cast<std::uint32_t>(c.letter);
    } else {
      // Stops the test here when no tool comes back, because the next line dereferences the
      // result.
      ASSERT_TRUE(next) << static_cast<std::uint32_t>(c.letter);
      EXPECT_EQ(next->value, *c.next) << static_cast<std::uint32_t>(c.letter) << " from " << int{c.current};
    }
  }
}

// Only Zoom and Pan are driven through the events; for the full list, the last loop checks just
// that a tool is created.
TEST(ToolTest, EveryKindMakesAToolWithDoNothingDefaults) {
  kyr_doc::Document doc(8, 8);
  kyr_doc::History history;
  std::size_t layer = 0;
  const Environment env;
  for (const ToolKind::Value kind : {ToolKind::Zoom, ToolKind::Pan}) {
    auto tool = create_tool(kind);
    ASSERT_TRUE(tool);
    ToolContext ctx(doc, history, layer, env);
    ToolInput input;
    input.position = {3, 3};
    tool->press(ctx, input);
    tool->drag(ctx, input);
    tool->release(ctx, input);
    EXPECT_FALSE(tool->key_with_modifiers(ctx, ToolKey::Enter, {}));
    EXPECT_FALSE(tool->nudge(ctx, 1, 0));
    EXPECT_EQ(tool->cursor_hint(), CursorHint::Crosshair);
    EXPECT_TRUE(tool->overlay(doc).empty());
    EXPECT_FALSE(tool->wants_ticks());
    EXPECT_FALSE(tool->is_busy());
    EXPECT_FALSE(tool->selected_text());
    EXPECT_FALSE(ctx.status);
    EXPECT_TRUE(ctx.dirty.is_empty());
    EXPECT_EQ(ctx.switch_tool, no_tool_switch);
  }
  // Both tools shared this history, so neither may have recorded a step.
  EXPECT_TRUE(history.undo().empty());
  for (std::uint8_t b = 0; b < ToolKind::count; ++b) EXPECT_TRUE(create_tool(*ToolKind::from_byte(b)));
}

// Rectangles are clipped to the 100 × 80 document before they are united: {-5, 10, 10, 4} spans x
// from -5 to 5 and leaves a width of 5. One that is empty or wholly outside must not stretch the
// union towards the origin. In the huge case the right edge is -2147483647 + 4294967295 =
// 2147483648, one more than a signed 32-bit value holds.
TEST(ToolContextTest, AddDirtyClipsAndUnites) {
  kyr_doc::Document doc(100, 80);
  kyr_doc::History history;
  std::size_t layer = 0;
  const Environment env;
  using kyr_core::RectI;
  struct Case {
    std::vector<RectI> adds;
    RectI expected;
  };
  const Case cases[] = {
      {{{0, 0, 10, 10}, {20, 20, 5, 5}}, {0, 0, 25, 25}},
      {{{-5, 10, 10, 4}}, {0, 10, 5, 4}},
      {{{100, 0, 10, 10}}, {}},
      {{{3, 3, 4, 4}, {-20, -20, 5, 5}}, {3, 3, 4, 4}},
      {{{90, 70, 50, 50}}, {90, 70, 10, 10}},
      {{{-2147483647, -2147483647, 4294967295u, 4294967295u}}, {0, 0, 100, 80}},
      {{{5, 5, 0, 10}, {1, 2, 3, 4}}, {1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    ToolContext ctx(doc, history, layer, env);
    for (const RectI r : c.adds) ctx.add_dirty(r);
    EXPECT_EQ(ctx.dirty, c.expected);
  }
}

}  // namespace
}  // namespace kyr_tools
