// The Text tool: making, opening, committing and cancelling text layers.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>

#include "kyr_content/render.hpp"
#include "kyr_doc/limits.hpp"
#include "kyr_tools/tool_kind.hpp"
#include "kyr_tools/text_edit.hpp"
#include "tool_fixture.hpp"

namespace kyr_tools {
namespace {

using kyr_content::Affine;

const kyr_doc::Layer::Text& text_of(const testing::Session& s, std::size_t index) {
  return std::get<kyr_doc::Layer::Text>(s.document.layers.at(index).content);
}

bool type(testing::Session& s, std::string_view text) {
  ToolContext ctx = s.context();
  return s.tool->insert_text(ctx, text);
}

TEST(TextTool, NewLayerIsNamedAfterItsTextAndRendersLikeTheSource) {
  testing::Session s(ToolKind::Text);
  s.layer = testing::paint_layer;
  s.env.primary = {10, 20, 30, 255};
  s.env.font.size = 24;
  const std::size_t layers = s.document.layers.size();
  const std::size_t records = s.records();
  s.press({200.5f, 150.4f});
  ASSERT_EQ(s.document.layers.size(), layers + 1);
  EXPECT_EQ(s.layer, testing::paint_layer + 1);
  EXPECT_EQ(s.document.layers[s.layer].properties.name, "Text");
  const kyr_content::TextSource& source = text_of(s, s.layer).source;
  EXPECT_EQ(source.origin, (kyr_content::Point{201, 150}));
  EXPECT_EQ(source.line_height, 1.2f);
  EXPECT_EQ(source.size_px, 24);
  EXPECT_EQ(source.fill, (kyr_core::ColorBgra{10, 20, 30, 255}));
  EXPECT_TRUE(s.tool->is_busy());

  EXPECT_TRUE(type(s, "Hello, \u0645\u0631\u062D\u0628\u0627 \U0001F44D"));
  s.commit();
  EXPECT_FALSE(s.tool->is_busy());
  const std::size_t index = testing::paint_layer + 1;
  EXPECT_EQ(s.document.layers[index].properties.name, "Hello, \u0645\u0631\u062D\u0628\u0627 \U0001F44D");
  ASSERT_EQ(s.records(), records + 1);
  EXPECT_EQ(s.last_record().title, "Text");
  EXPECT_EQ(s.last_record().icon, kyr_doc::HistoryIcon::Text);
  const auto& text = text_of(s, index);
  const kyr_core::Surface expected =
      kyr_content::rasterize_text(text.source, Affine::identity(), s.document.width, s.document.height);
  EXPECT_EQ(testing::first_difference(text.rendered, expected), "equal");
  s.undo();
  EXPECT_EQ(s.document.layers.size(), layers);
}

// The tools that make a layer of their own make none in a full document and
// say why; one short of it, they make the last one.
TEST(LayerLimit, TextAndVectorShapeToolsMakeNoLayerPastIt) {
  for (const ToolKind kind : {ToolKind::Text, ToolKind::Rectangle, ToolKind::LineCurve}) {
    for (const std::size_t start : {kyr_doc::max_layers - 1, kyr_doc::max_layers}) {
      testing::Session s(kind);
      s.document = kyr_doc::Document(8, 8);
      s.document.layers.resize(start, s.document.layers[0]);
      s.layer = 0;
      s.env.vector_shapes = true;
      ToolContext ctx = s.context();
      s.tool->press(ctx, s.input({2, 2}));
      s.tool->drag(ctx, s.input({6, 6}));
      s.tool->release(ctx, s.input({6, 6}));
      const std::string what = fmt::format("{} from {} layers", ToolKind::display_name(kind), start);
      EXPECT_EQ(s.document.layers.size(), kyr_doc::max_layers) << what;
      if (start == kyr_doc::max_layers) {
        EXPECT_EQ(ctx.status, kyr_doc::layer_limit_message) << what;
        EXPECT_EQ(s.layer, 0u) << what;
        EXPECT_FALSE(s.tool->is_busy()) << what;
      }
    }
  }
}

TEST(TextTool, EmptyNewLayerLeavesNoTrace) {
  for (bool escape : {false, true}) {
    testing::Session s(ToolKind::Text);
    const testing::DocumentState before = testing::state_of(s.document);
    const std::size_t records = s.records();
    s.press({200, 200});
    if (escape)
      s.key(ToolKey::Escape);
    else
      s.press({20, 250});  // outside: commits, then starts another layer
    s.commit();
    EXPECT_EQ(testing::state_of(s.document), before);
    EXPECT_EQ(s.records(), records);
  }
}

TEST(TextTool, EditingAnExistingLayer) {
  testing::Session s(ToolKind::Text);
  const testing::DocumentState before = testing::state_of(s.document);
  const std::string original = text_of(s, testing::text_layer).source.text;
  // "Move" at origin (10, 20), drawn shifted by (5, 7): the press lands in its box.
  s.press({20, 40});
  ASSERT_TRUE(s.tool->is_busy());
  EXPECT_EQ(s.layer, testing::text_layer);
  {
    ToolContext ctx = s.context();
    s.tool->key_with_modifiers(ctx, ToolKey::End, {});
  }
  type(s, "d");
  EXPECT_EQ(text_of(s, testing::text_layer).source.text, original + "d");
  s.key(ToolKey::Escape);
  EXPECT_EQ(testing::state_of(s.document), before);

  const std::size_t records = s.records();
  s.press({20, 40});
  type(s, "x");
  {
    ToolContext ctx = s.context();
    EXPECT_TRUE(s.tool->set_preedit(ctx, "yz", std::nullopt));
  }
  EXPECT_NE(text_of(s, testing::text_layer).source.text.find("yz"), std::string::npos);
  s.press({290, 260});  // away from the box: commits without the composition
  s.commit();
  EXPECT_EQ(text_of(s, testing::text_layer).source.text.find("yz"), std::string::npos);
  ASSERT_EQ(s.records(), records + 1);
  EXPECT_EQ(s.last_record().title, "Text");
  testing::expect_undo_redo(s, before);
}

// An opened text shows its own font; a setting changed while it is open
// changes only that in the text, as one step of the edit's own undo, and the
// whole edit is one history step.
TEST(TextTool, AChangedSettingAppliesOnlyItselfToTheOpenText) {
  testing::Session s(ToolKind::Text);
  // The settings for new texts: another size, colour, style and alignment.
  s.env.font.size = 30;
  s.env.font.bold = true;
  s.env.font.alignment = TextAlignment::Center;
  s.env.primary = {1, 2, 3, 255};
  const kyr_content::TextSource original = text_of(s, testing::text_layer).source;
  const testing::DocumentState before = testing::state_of(s.document);
  const std::size_t records = s.records();
  FontInfo shown = s.env.font;
  EXPECT_FALSE(s.tool->edited_font(shown));
  s.press({20, 40});
  ASSERT_TRUE(s.tool->is_busy());
  ASSERT_TRUE(s.tool->edited_font(shown));
  EXPECT_EQ(shown.size, 40.0f);
  EXPECT_FALSE(shown.bold);
  EXPECT_EQ(shown.alignment, TextAlignment::Left);
  EXPECT_EQ(shown.family, "Noto Sans");
  // The bar shows the text's font: heard, it leaves the text as it is.
  s.env.font = shown;
  s.options_changed();
  EXPECT_EQ(text_of(s, testing::text_layer).source, original);
  // A size typed there reaches the text alone.
  s.env.font.size = 96;
  s.options_changed();
  kyr_content::TextSource expected = original;
  expected.size_px = 96;
  EXPECT_EQ(text_of(s, testing::text_layer).source, expected);
  s.env.font.size = 97;  // a drag goes on: the same step
  s.options_changed();
  s.env.font.italic = true;
  s.options_changed();
  expected.size_px = 97;
  expected.italic = true;
  EXPECT_EQ(text_of(s, testing::text_layer).source, expected);
  ASSERT_TRUE(s.tool->edited_font(shown));
  EXPECT_EQ(shown.size, 97.0f);
  EXPECT_TRUE(shown.italic);

  // The tool's own undo takes the changes back one at a time.
  const auto undo_local = [&](bool redo) {
    ToolContext ctx = s.context();
    EXPECT_TRUE(s.tool->undo_local(ctx, redo));
  };
  undo_local(false);
  expected.italic = false;
  EXPECT_EQ(text_of(s, testing::text_layer).source, expected);
  undo_local(false);
  EXPECT_EQ(text_of(s, testing::text_layer).source, original);
  undo_local(true);
  undo_local(true);
  expected.italic = true;
  EXPECT_EQ(text_of(s, testing::text_layer).source, expected);
  s.commit();
  ASSERT_EQ(s.records(), records + 1);
  EXPECT_EQ(s.last_record().title, "Text");
  EXPECT_EQ(text_of(s, testing::text_layer).source, expected);
  testing::expect_undo_redo(s, before);
}

// Typing into the middle of a long text redraws only the rows around the
// caret, and the layer always shows what rendering the whole text shows.
TEST(TextTool, KeystrokesInALongTextRedrawOnlyTheChangedLines) {
  testing::Session s(ToolKind::Text);
  auto& layer = std::get<kyr_doc::Layer::Text>(s.document.layers[testing::text_layer].content);
  const char* words[] = {"lorem", "ipsum", "\u0645\u0631\u062D\u0628\u0627", "sit", "amet", "\U0001F44D"};
  std::string text;
  for (int i = 0; i < 180; ++i) text += std::string(words[i % 6]) + (i % 10 == 9 ? "\n" : " ");
  kyr_content::TextSource source = layer.source;
  source.text = text;
  source.size_px = 11;
  s.document.layers[testing::text_layer].set_text_source(source, layer.transform);
  const auto shows_whole_text = [&] {
    const auto& now = text_of(s, testing::text_layer);
    return testing::first_difference(
        now.rendered, kyr_content::rasterize_text(now.source, now.transform, s.document.width, s.document.height));
  };

  s.press({80, 120});  // a line in the middle
  ASSERT_TRUE(s.tool->is_busy());
  type(s, "x");  // the first change renders the whole layer
  struct Step {
    const char* name;
    std::function<void(ToolContext&)> act;
    bool moves_lines_below;  // else only the rows around the caret are drawn again
  };
  const Step steps[] = {
      {"a letter", [&](ToolContext& ctx) { s.tool->insert_text(ctx, "y"); }, false},
      {"a word", [&](ToolContext& ctx) { s.tool->insert_text(ctx, " brelva"); }, false},
      {"backspace", [&](ToolContext& ctx) { s.tool->key_with_modifiers(ctx, ToolKey::Backspace, {}); }, false},
      {"a line break", [&](ToolContext& ctx) { s.tool->key_with_modifiers(ctx, ToolKey::Enter, {}); }, true},
      {"a letter on the new line", [&](ToolContext& ctx) { s.tool->insert_text(ctx, "z"); }, false},
      {"a composition", [&](ToolContext& ctx) { s.tool->set_preedit(ctx, "\u0627\u0644", std::nullopt); }, false},
      // The letter typed after the line break is in the same undo step.
      {"local undo", [&](ToolContext& ctx) { s.tool->undo_local(ctx, false); }, true},
      {"local redo", [&](ToolContext& ctx) { s.tool->undo_local(ctx, true); }, true},
      {"another letter", [&](ToolContext& ctx) { s.tool->insert_text(ctx, "w"); }, false},
  };
  const std::uint32_t box_height = 18 * 13;  // eighteen lines of 11 × 1.2 pixels
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    ToolContext ctx = s.context();
    step.act(ctx);
    EXPECT_EQ(shows_whole_text(), "equal");
    if (!step.moves_lines_below) {
      EXPECT_LT(ctx.dirty.height, box_height / 4);
    }
  }
  s.commit();
  EXPECT_EQ(shows_whole_text(), "equal");
}

// Characters no installed font has (here code points no font can have) are
// named in the status bar while the text holds them, each change told once,
// and the status cleared once they are gone.
TEST(TextTool, CharactersNoFontHasAreToldInTheStatus) {
  testing::Session s(ToolKind::Text);
  s.layer = testing::paint_layer;
  s.press({200.5f, 150.4f});
  ASSERT_TRUE(s.tool->is_busy());
  const auto typed = [&](const std::function<void(ToolContext&)>& step) {
    ToolContext ctx = s.context();
    step(ctx);
    return ctx.status;
  };
  const auto insert = [&](std::string_view text) {
    return [&s, text](ToolContext& ctx) { s.tool->insert_text(ctx, text); };
  };
  const auto backspace = [&s](ToolContext& ctx) { s.tool->key_with_modifiers(ctx, ToolKey::Backspace, {}); };
  EXPECT_EQ(typed(insert("a \u200B")), std::nullopt);
  EXPECT_EQ(typed(insert("\u0378")), "No installed font has U+0378 of this text: it shows as a box");
  EXPECT_EQ(typed(insert("b")), std::nullopt);
  EXPECT_EQ(typed(insert("\u0379\u0380\u0381\u0382")),
            "No installed font has U+0378, U+0379, U+0380 and 2 more characters of this text: they show as boxes");
  for (int i = 0; i < 3; ++i) typed(backspace);
  EXPECT_EQ(typed(backspace), "No installed font has U+0378 of this text: it shows as a box");
  EXPECT_EQ(typed(backspace), std::nullopt);  // the "b"
  EXPECT_EQ(typed(backspace), "");
}

TEST(TextTool, HiddenLayersAreNotOpened) {
  testing::Session s(ToolKind::Text);
  s.document.layers[testing::text_layer].properties.visible = false;
  const std::size_t layers = s.document.layers.size();
  s.press({20, 40});
  EXPECT_EQ(s.document.layers.size(), layers + 1);  // a new layer instead
}

TEST(TextTool, OpeningALayerWhoseFontIsMissing) {
  testing::Session s(ToolKind::Text);
  {
    // The layer shows the pixels stored with it, as a file whose font is not here leaves it.
    auto& text = std::get<kyr_doc::Layer::Text>(s.document.layers[testing::text_layer].content);
    text.rendered = testing::patterned(s.document.width, s.document.height, 5, false);
    text.font_missing = true;
  }
  const testing::DocumentState before = testing::state_of(s.document);
  const std::size_t records = s.records();

  s.env.font.family = "No Such Family";
  s.env.installed_fonts = true;
  ToolContext ctx = s.context();
  s.tool->press(ctx, s.input({20, 40}));
  EXPECT_EQ(ctx.status,
            "\u201CTitle\u201D uses a font that isn't installed: pick an available font, or rasterize the layer");
  EXPECT_FALSE(s.tool->is_busy());
  EXPECT_EQ(testing::state_of(s.document), before);
  EXPECT_EQ(s.records(), records);

  // The embedded font is always there: the layer takes it and renders at once.
  s.env.font.family = "Noto Sans";
  s.press({20, 40});
  ASSERT_TRUE(s.tool->is_busy());
  const auto& text = text_of(s, testing::text_layer);
  EXPECT_FALSE(text.font_missing);
  EXPECT_EQ(testing::first_difference(text.rendered, kyr_content::rasterize_text(text.source, text.transform,
                                                                                 s.document.width, s.document.height)),
            "equal");
  // Escape cannot take the new font back: it commits, and one undo restores the stored pixels.
  s.key(ToolKey::Escape);
  EXPECT_FALSE(s.tool->is_busy());
  ASSERT_EQ(s.records(), records + 1);
  EXPECT_EQ(s.last_record().title, "Text");
  testing::expect_undo_redo(s, before);
  EXPECT_FALSE(text_of(s, testing::text_layer).font_missing);
  s.undo();
  EXPECT_TRUE(text_of(s, testing::text_layer).font_missing);
}

// The eight frame handles the overlay shows around the open box.
std::vector<kyr_core::PointF> handles(const testing::Session& s) {
  std::vector<kyr_core::PointF> points;
  for (const OverlayShape& shape : s.tool->overlay(s.document))
    if (const auto* handle = std::get_if<OverlayShape::Handle>(&shape.shape)) points.push_back(handle->point);
  return points;
}

bool undo_local(testing::Session& s, bool redo = false) {
  ToolContext ctx = s.context();
  return s.tool->undo_local(ctx, redo);
}

// The mask as the fixture has it, moved by whole pixels: white where nothing moved in.
kyr_core::Surface shifted(const kyr_core::Surface& mask, std::int32_t dx, std::int32_t dy) {
  kyr_core::Surface out(mask.width(), mask.height());
  for (std::uint32_t y = 0; y < mask.height(); ++y)
    for (std::uint32_t x = 0; x < mask.width(); ++x) {
      const std::int64_t sx = std::int64_t{x} - dx, sy = std::int64_t{y} - dy;
      const bool in = sx >= 0 && sy >= 0 && sx < mask.width() && sy < mask.height();
      out.row_mut(y)[x] = in ? mask.at(std::uint32_t(sx), std::uint32_t(sy)) : kyr_core::ColorBgra{255, 255, 255, 255};
    }
  return out;
}

TEST(TextTool, BoxTransformsKeepTheMaskAligned) {
  testing::Session s(ToolKind::Text);
  const testing::DocumentState before = testing::state_of(s.document);
  const kyr_core::Surface mask = s.document.layers[testing::text_layer].mask->surface();
  s.press({20, 40});
  ASSERT_TRUE(s.tool->is_busy());
  ASSERT_EQ(handles(s).size(), 8u);
  EXPECT_EQ(s.tool->rotation_degrees(s.document), 0.0f);

  // Command inside the box moves it; the mask goes along, pixel for pixel.
  s.gesture({{20, 40}, {30, 45}, {40.4f, 49.6f}}, {.command = true});
  EXPECT_EQ(text_of(s, testing::text_layer).transform, (Affine{1, 0, 0, 1, 25, 17}));
  EXPECT_EQ(testing::first_difference(s.document.layers[testing::text_layer].mask->surface(), shifted(mask, 20, 10)),
            "equal");
  const auto& text = text_of(s, testing::text_layer);
  EXPECT_EQ(testing::first_difference(text.rendered, kyr_content::rasterize_text(text.source, text.transform,
                                                                                 s.document.width, s.document.height)),
            "equal");

  // One local undo takes the whole drag back, redo brings it again.
  EXPECT_TRUE(undo_local(s));
  EXPECT_EQ(testing::state_of(s.document), before);
  EXPECT_TRUE(undo_local(s, true));
  EXPECT_EQ(text_of(s, testing::text_layer).transform, (Affine{1, 0, 0, 1, 25, 17}));

  // A quarter turn from the options bar: the box reports it, the mask turns too.
  EXPECT_TRUE(s.transform(TransformCommand::Rotate{90}));
  EXPECT_NEAR(*s.tool->rotation_degrees(s.document), 90, 1e-3);
  const kyr_content::Affine turned = text_of(s, testing::text_layer).transform;
  EXPECT_NEAR(turned.a, 0, 1e-9);
  EXPECT_NEAR(turned.b, -1, 1e-9);
  EXPECT_NE(testing::state_of(s.document).masks, before.masks);

  const std::size_t records = s.records();
  s.commit();
  ASSERT_EQ(s.records(), records + 1);
  EXPECT_EQ(s.last_record().title, "Text");
  testing::expect_undo_redo(s, before);
}

TEST(TextTool, CancelAfterATransformRestoresTextTransformAndMask) {
  testing::Session s(ToolKind::Text);
  const testing::DocumentState before = testing::state_of(s.document);
  s.press({20, 40});
  s.gesture({{20, 40}, {60, 80}}, {.command = true});
  ASSERT_NE(testing::state_of(s.document), before);
  s.cancel();
  EXPECT_EQ(testing::state_of(s.document), before);
  EXPECT_EQ(s.last_dirty, (kyr_core::RectI{0, 0, s.document.width, s.document.height}));
}

TEST(TextTool, FrameDragsByKind) {
  struct Case {
    const char* name;
    std::size_t handle;  // the handle pressed
    testing::Modifiers modifiers;
    kyr_core::PointF by;  // how far the pointer moves
    bool transforms;      // the layer takes the change
    CursorHint cursor;
  };
  const Case cases[] = {
      {"scale by the right edge", 3, {}, {30, 0}, true, CursorHint::DiagonalResize},
      {"skew by the top edge", 1, {.command = true}, {15, 0}, true, CursorHint::DiagonalResize},
      {"distort a corner", 4, {.command = true}, {12, 5}, false, CursorHint::DiagonalResize},
      {"perspective of a corner", 4, {.command = true, .alt = true}, {0, 9}, false, CursorHint::DiagonalResize},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::Session s(ToolKind::Text);
    const testing::DocumentState before = testing::state_of(s.document);
    s.press({20, 40});
    const kyr_core::PointF at = handles(s).at(c.handle);
    s.tool->hover(s.document, s.input(at));
    EXPECT_EQ(s.tool->cursor_hint(), CursorHint::DiagonalResize);  // on a handle
    s.press(at, c.modifiers);
    s.drag({at.x + c.by.x, at.y + c.by.y}, c.modifiers);
    EXPECT_EQ(s.tool->cursor_hint(), c.cursor);
    s.release({at.x + c.by.x, at.y + c.by.y}, c.modifiers);
    EXPECT_EQ(testing::state_of(s.document) != before, c.transforms);
    // A drag that changed nothing leaves no step to undo.
    EXPECT_EQ(undo_local(s) && testing::state_of(s.document) == before, true);
  }
}

TEST(TextTool, HoverOnAnOpenBoxShowsTheFrameCursors) {
  testing::Session s(ToolKind::Text);
  s.press({20, 40});
  const std::vector<kyr_core::PointF> h = handles(s);
  const auto hover = [&](kyr_core::PointF p) {
    s.tool->hover(s.document, s.input(p));
    return s.tool->cursor_hint();
  };
  EXPECT_EQ(hover({20, 40}), CursorHint::Move);  // inside: the box can be dragged
  EXPECT_EQ(hover(h[0]), CursorHint::DiagonalResize);
  EXPECT_EQ(hover({h[0].x - 6, h[0].y - 6}), CursorHint::NoSystemCursor);  // the rotate zone
  // A secondary press inside rotates the box rather than placing the caret.
  s.press({20, 40}, {.secondary = true});
  EXPECT_EQ(s.tool->cursor_hint(), CursorHint::NoSystemCursor);
}

}  // namespace
}  // namespace kyr_tools
