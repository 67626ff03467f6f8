// The Text tool: making, opening, committing and cancelling text layers.
#include <gtest/gtest.h>

#include <string>

#include "kyr_content/render.hpp"
#include "kyr_tools/text_edit.hpp"
#include "tool_fixture.hpp"

namespace kyr_tools {
namespace {

using kyr_content::Affine;
using testing::Session;

const kyr_doc::Layer::Text& text_of(const Session& s, std::size_t index) {
  return std::get<kyr_doc::Layer::Text>(s.document.layers.at(index).content);
}

bool type(Session& s, std::string_view text) {
  ToolContext ctx = s.context();
  return s.tool->insert_text(ctx, text);
}

TEST(TextTool, NewLayerIsNamedAfterItsTextAndRendersLikeTheSource) {
  Session s(ToolKind::Text);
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

TEST(TextTool, EmptyNewLayerLeavesNoTrace) {
  for (bool escape : {false, true}) {
    Session s(ToolKind::Text);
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
  Session s(ToolKind::Text);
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

TEST(TextTool, HiddenLayersAreNotOpened) {
  Session s(ToolKind::Text);
  s.document.layers[testing::text_layer].properties.visible = false;
  const std::size_t layers = s.document.layers.size();
  s.press({20, 40});
  EXPECT_EQ(s.document.layers.size(), layers + 1);  // a new layer instead
}

}  // namespace
}  // namespace kyr_tools
