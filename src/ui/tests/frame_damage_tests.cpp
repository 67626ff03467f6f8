// The part of the window a frame changes: where its draw lists differ from
// the last frame's and where a texture it draws took new pixels, kept in
// parts apart that never overlap, or the whole window where that cannot be told.

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "headless_imgui.hpp"
#include "kept_frame.hpp"
#include "platform/frame_damage.hpp"

namespace brelva::platform {
namespace {

using brelva::testing::KeptFrame;

const auto picture = reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(42));
constexpr float panel_right = 320.0f, panel_bottom = 220.0f;

bool inside(const DamageRect& part, const DamageRect& area) {
  return part.left >= area.left && part.top >= area.top && part.right <= area.right && part.bottom <= area.bottom;
}

bool overlap(const DamageRect& a, const DamageRect& b) {
  return std::max(a.left, b.left) < std::min(a.right, b.right) && std::max(a.top, b.top) < std::min(a.bottom, b.bottom);
}

struct FrameDamage : ui::HeadlessUiTest {
  // Where the 256 × 256 picture, drawn at twice its size, has its top left.
  ImVec2 picture_at;

  // A panel of text at the top left and the picture in a window of its own.
  void frame(const std::string& text, bool callback = false) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(20, 20));
    ImGui::SetNextWindowSize(ImVec2(panel_right - 20, panel_bottom - 20));
    ImGui::Begin("Panel", nullptr, ImGuiWindowFlags_NoDecoration);
    ImGui::TextUnformatted(text.c_str());
    if (callback) ImGui::GetWindowDrawList()->AddCallback([](const ImDrawList*, const ImDrawCmd*) {}, nullptr);
    ImGui::End();
    ImGui::SetNextWindowPos(ImVec2(400, 100));
    ImGui::SetNextWindowSize(ImVec2(600, 600));
    ImGui::Begin("Picture", nullptr, ImGuiWindowFlags_NoDecoration);
    ImGui::Image(picture, ImVec2(512, 512));
    picture_at = ImGui::GetItemRectMin();
    ImGui::End();
    ImGui::Render();
  }
};

TEST_F(FrameDamage, AFrameChangesWhereItsListsOrItsTexturesChanged) {
  frame("Before");
  frame("Before");
  const KeptFrame shown;
  const std::vector<TextureWrite> none;

  frame("Before");
  const std::optional<Damage> same = frame_damage(shown.data, *ImGui::GetDrawData(), none);
  ASSERT_TRUE(same);
  EXPECT_TRUE(same->empty());

  // Other text: the panel's part alone.
  frame("After, longer");
  const std::optional<Damage> text = frame_damage(shown.data, *ImGui::GetDrawData(), none);
  ASSERT_TRUE(text);
  ASSERT_FALSE(text->empty());
  for (const DamageRect& part : text->parts()) EXPECT_TRUE(inside(part, {20, 20, panel_right, panel_bottom}));

  // Texels 64 to 80 across, 32 to 48 down: where the picture shows them,
  // at twice their size, with a texel and two pixels about them for filtering.
  frame("Before");
  const TextureWrite dab{42, 64, 32, 16, 16, 256, 256};
  const std::optional<Damage> written = frame_damage(shown.data, *ImGui::GetDrawData(), std::vector{dab});
  ASSERT_TRUE(written);
  ASSERT_EQ(written->parts().size(), 1u);
  const DamageRect texels{picture_at.x + 128, picture_at.y + 64, picture_at.x + 160, picture_at.y + 96};
  const DamageRect part = written->parts()[0];
  EXPECT_TRUE(inside(texels, part));
  EXPECT_TRUE(inside(part, {texels.left - 5, texels.top - 5, texels.right + 5, texels.bottom + 5}));
  // Another texture's pixels change nothing here.
  const std::optional<Damage> elsewhere =
      frame_damage(shown.data, *ImGui::GetDrawData(), std::vector{TextureWrite{7, 0, 0, 256, 256, 256, 256}});
  ASSERT_TRUE(elsewhere);
  EXPECT_TRUE(elsewhere->empty());

  // Both at once, far apart: two parts, not one reaching across the window.
  frame("After, longer");
  const std::optional<Damage> both = frame_damage(shown.data, *ImGui::GetDrawData(), std::vector{dab});
  ASSERT_TRUE(both);
  ASSERT_EQ(both->parts().size(), 2u);
  EXPECT_FALSE(overlap(both->parts()[0], both->parts()[1]));
}

// A tile arriving adds its draw between the canvas's others: only where it
// draws changes, not wherever the list draws.
TEST_F(FrameDamage, ACommandComingBetweenOthersChangesOnlyWhereItDraws) {
  const auto tiles = [](bool middle) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1000, 700));
    ImGui::Begin("Canvas", nullptr, ImGuiWindowFlags_NoDecoration);
    ImDrawList& list = *ImGui::GetWindowDrawList();
    const auto tile = [&](std::intptr_t texture, float x) {
      list.AddImage(reinterpret_cast<ImTextureID>(texture), ImVec2(x, 100), ImVec2(x + 100, 200));
    };
    tile(1, 100);
    if (middle) tile(2, 400);
    tile(3, 700);
    ImGui::End();
    ImGui::Render();
  };
  // Two tiles, then the one between them comes, then goes.
  for (const bool middle : {true, false}) {
    SCOPED_TRACE(middle ? "a tile comes" : "a tile goes");
    tiles(!middle);
    tiles(!middle);
    const KeptFrame shown;
    tiles(middle);
    const std::optional<Damage> damage = frame_damage(shown.data, *ImGui::GetDrawData(), std::vector<TextureWrite>{});
    ASSERT_TRUE(damage);
    ASSERT_FALSE(damage->empty());
    for (const DamageRect& part : damage->parts()) EXPECT_TRUE(inside(part, {400, 100, 500, 200}));
  }
}

// The canvas as its tiles come: the flat fill of those still to come in one
// command, a callback, then the tiles' textures. A tile coming takes its
// rectangle out of the fill and adds its texture there: that rectangle
// changes, not the fill's whole extent; a rectangle recoloured in the fill
// changes only where it lies.
TEST_F(FrameDamage, AChangeInsideACommandChangesOnlyWhereItsTrianglesDiffer) {
  struct Tile {
    float x;
    bool pictured;
    ImU32 fill;
  };
  const auto canvas = [](const std::vector<Tile>& tiles) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1000, 700));
    ImGui::Begin("Canvas", nullptr, ImGuiWindowFlags_NoDecoration);
    ImDrawList& list = *ImGui::GetWindowDrawList();
    for (const Tile& tile : tiles)
      if (!tile.pictured) list.AddRectFilled(ImVec2(tile.x, 100), ImVec2(tile.x + 100, 200), tile.fill);
    list.AddCallback([](const ImDrawList*, const ImDrawCmd*) {}, nullptr);
    for (const Tile& tile : tiles)
      if (tile.pictured)
        list.AddImage(reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(tile.x)), ImVec2(tile.x, 100),
                      ImVec2(tile.x + 100, 200));
    ImGui::End();
    ImGui::Render();
  };
  const ImU32 grey = IM_COL32(128, 128, 128, 255), red = IM_COL32(200, 0, 0, 255);
  const std::vector<Tile> shown{
      {100, true, grey}, {250, false, grey}, {400, false, grey}, {550, false, grey}, {700, true, grey}};
  struct Case {
    const char* name;
    std::vector<Tile> now;
  };
  const Case cases[] = {
      {"a tile between others comes",
       {{100, true, grey}, {250, false, grey}, {400, true, grey}, {550, false, grey}, {700, true, grey}}},
      {"a fill between others is recoloured",
       {{100, true, grey}, {250, false, grey}, {400, false, red}, {550, false, grey}, {700, true, grey}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    canvas(shown);
    canvas(shown);
    const KeptFrame kept;
    canvas(c.now);
    const std::optional<Damage> damage = frame_damage(kept.data, *ImGui::GetDrawData(), std::vector<TextureWrite>{});
    ASSERT_TRUE(damage);
    ASSERT_FALSE(damage->empty());
    for (const DamageRect& part : damage->parts()) EXPECT_TRUE(inside(part, {400, 100, 500, 200}));
  }
}

// A selection's outline over the picture, its dashes moved along: the
// strips along its sides change, not the picture inside it.
TEST_F(FrameDamage, DashesMovingAlongAnOutlineChangeOnlyItsSides) {
  const ImVec2 corners[] = {{100, 100}, {900, 100}, {900, 600}, {100, 600}};
  const auto outline = [&](float phase) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1000, 700));
    ImGui::Begin("Canvas", nullptr, ImGuiWindowFlags_NoDecoration);
    ImDrawList& list = *ImGui::GetWindowDrawList();
    list.AddImage(picture, corners[0], corners[2]);
    for (int side = 0; side < 4; ++side) {
      const ImVec2 a = corners[side], b = corners[(side + 1) % 4];
      list.AddLine(a, b, IM_COL32_WHITE);
      const float length = std::hypot(b.x - a.x, b.y - a.y);
      for (float s = phase; s + 4 < length; s += 8) {
        const auto at = [&](float t) { return ImVec2(a.x + (b.x - a.x) * t / length, a.y + (b.y - a.y) * t / length); };
        list.AddLine(at(s), at(s + 4), IM_COL32_BLACK);
      }
    }
    ImGui::End();
    ImGui::Render();
  };
  outline(0);
  outline(0);
  const KeptFrame kept;
  outline(3);
  const std::optional<Damage> damage = frame_damage(kept.data, *ImGui::GetDrawData(), std::vector<TextureWrite>{});
  ASSERT_TRUE(damage);
  ASSERT_FALSE(damage->empty());
  for (const DamageRect& part : damage->parts()) EXPECT_FALSE(overlap(part, {110, 110, 890, 590}));
  // Every dash, in its old place and its new, is drawn again.
  const auto drawn_again = [&](const ImDrawData& data) {
    for (int n = 0; n < data.CmdListsCount; ++n)
      for (const ImDrawVert& v : data.CmdLists[n]->VtxBuffer) {
        if (v.col != IM_COL32_BLACK) continue;
        EXPECT_TRUE(std::ranges::any_of(damage->parts(),
                                        [&](const DamageRect& part) {
                                          return part.left <= v.pos.x && v.pos.x <= part.right && part.top <= v.pos.y &&
                                                 v.pos.y <= part.bottom;
                                        }))
            << v.pos.x << "," << v.pos.y;
      }
  };
  drawn_again(kept.data);
  drawn_again(*ImGui::GetDrawData());
}

TEST_F(FrameDamage, TheWholeWindowWhereThePartCannotBeTold) {
  frame("Before");
  const KeptFrame shown;
  const std::vector<TextureWrite> none;
  // Writes past counting.
  frame("Before");
  EXPECT_FALSE(frame_damage(shown.data, *ImGui::GetDrawData(), std::nullopt));
  // A draw callback changes the renderer's state for what follows it, anywhere.
  frame("Before", true);
  EXPECT_FALSE(frame_damage(shown.data, *ImGui::GetDrawData(), none));
  // Another size.
  ImGui::GetIO().DisplaySize = ImVec2(1000, 700);
  frame("Before");
  EXPECT_FALSE(frame_damage(shown.data, *ImGui::GetDrawData(), none));
}

TEST(Damage, PartsNeverOverlapAndStayFew) {
  Damage damage;
  damage.add({0, 0, 100, 100});
  damage.add({50, 50, 150, 150});
  damage.add({400, 400, 500, 500});
  damage.add({420, 420, 440, 440});
  ASSERT_EQ(damage.parts().size(), 2u);
  EXPECT_TRUE(inside({0, 0, 150, 150}, damage.parts()[0]));
  // Parts a few pixels apart join; many far apart are joined down to the most kept.
  damage.add({103, 0, 120, 20});
  EXPECT_EQ(damage.parts().size(), 2u);
  for (int i = 0; i < 20; ++i)
    damage.add({1000.0f * static_cast<float>(i + 1), 0, 1000.0f * static_cast<float>(i + 1) + 10.0f, 10});
  EXPECT_EQ(damage.parts().size(), Damage::most_parts);
  for (std::size_t i = 0; i < damage.parts().size(); ++i)
    for (std::size_t j = i + 1; j < damage.parts().size(); ++j)
      EXPECT_FALSE(overlap(damage.parts()[i], damage.parts()[j]));
  // To whole pixels within the window, rows counted from the bottom for OpenGL.
  Damage fractional;
  fractional.add({10.5f, 20.25f, 30.5f, 40.75f});
  fractional.to_pixels({0, 0, 25, 100});
  ASSERT_EQ(fractional.parts().size(), 1u);
  const DamageRect cut = fractional.parts()[0];
  EXPECT_EQ(cut.left, 10);
  EXPECT_EQ(cut.top, 20);
  EXPECT_EQ(cut.right, 25);
  EXPECT_EQ(cut.bottom, 41);
}

// Rectangles of every size at fractional places, overlapping and apart, as
// a frame's changes come: at every step the parts cover all that came and
// never overlap, and so do their whole pixels.
TEST(Damage, PartsCoverAllThatCame) {
  std::mt19937 random(20261217);
  const auto number = [&](float low, float high) { return std::uniform_real_distribution<float>(low, high)(random); };
  const auto area = [](const DamageRect& r) { return r.empty() ? 0.0 : double(r.right - r.left) * (r.bottom - r.top); };
  const auto common = [](const DamageRect& a, const DamageRect& b) {
    return DamageRect{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                      std::min(a.bottom, b.bottom)};
  };
  // How much of `r` the parts cover; parts apart count each pixel once.
  const auto covered = [&](const Damage& damage, const DamageRect& r) {
    double sum = 0.0;
    for (const DamageRect& part : damage.parts()) sum += area(common(part, r));
    return sum;
  };
  const auto apart = [](const Damage& damage) {
    for (std::size_t i = 0; i < damage.parts().size(); ++i)
      for (std::size_t j = i + 1; j < damage.parts().size(); ++j)
        if (overlap(damage.parts()[i], damage.parts()[j])) return false;
    return true;
  };
  for (int frame = 0; frame < 200; ++frame) {
    SCOPED_TRACE(frame);
    Damage damage;
    std::vector<DamageRect> came;
    const int count = 1 + frame % 30;
    for (int n = 0; n < count; ++n) {
      // Thin strips (outline dashes), small boxes (dabs) and large areas (a panel).
      const float width = number(0.5f, n % 3 == 0 ? 4.0f : n % 3 == 1 ? 80.0f : 700.0f);
      const float height = number(0.5f, n % 2 == 0 ? 4.0f : 400.0f);
      const float x = number(-20.0f, 1280.0f), y = number(-20.0f, 820.0f);
      came.push_back({x, y, x + width, y + height});
      damage.add(came.back());
      ASSERT_TRUE(apart(damage));
      for (const DamageRect& r : came) ASSERT_NEAR(covered(damage, r), area(r), 1e-3 * area(r));
    }
    const DamageRect window{0, 0, 1280, 820};
    damage.to_pixels(window);
    ASSERT_TRUE(apart(damage));
    for (const DamageRect& r : came) {
      const DamageRect pixels = common({std::floor(r.left), std::floor(r.top), std::ceil(r.right), std::ceil(r.bottom)},
                                       window);
      ASSERT_EQ(covered(damage, pixels), area(pixels));
    }
  }
}

TEST(TextureWrites, ThoseNobodyTakesStandForTheWholeWindowPastAFewThousand) {
  take_texture_writes();
  texture_written({1, 0, 0, 1, 1, 4, 4});
  const auto few = take_texture_writes();
  ASSERT_TRUE(few);
  EXPECT_EQ(few->size(), 1u);
  for (int i = 0; i < 5000; ++i) texture_written({1, 0, 0, 1, 1, 4, 4});
  EXPECT_FALSE(take_texture_writes());
  const auto after = take_texture_writes();
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->empty());
}

}  // namespace
}  // namespace brelva::platform
