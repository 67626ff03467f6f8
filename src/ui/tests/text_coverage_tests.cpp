// Every character the interface can draw must be a glyph of its loaded fonts;
// a missing one shows as "?". The texts walked: the menu catalogue's titles and
// labels, and every string literal of the interface and application sources,
// read from the source tree (comments are skipped; literals that are not valid
// UTF-8 are byte data, not text).
#include <gtest/gtest.h>
#include <imgui.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/commands/menu_catalogue.hpp"
#include "kyr_core/utf8.hpp"
#include "ui/theme.hpp"

namespace brelva::ui {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The bytes a literal's body stands for, its escapes resolved.
std::string unescape_literal(std::string_view body) {
  std::string out;
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] != '\\' || i + 1 == body.size()) {
      out += body[i];
      continue;
    }
    const char kind = body[++i];
    if (kind == 'x') {
      unsigned value = 0;
      while (i + 1 < body.size() && hex_digit(body[i + 1]) >= 0) value = value * 16 + hex_digit(body[++i]);
      out += static_cast<char>(value & 0xFF);
    } else if (kind == 'u' || kind == 'U') {
      const std::size_t digits = kind == 'u' ? 4 : 8;
      char32_t value = 0;
      for (std::size_t k = 0; k < digits && i + 1 < body.size(); ++k) value = value * 16 + hex_digit(body[++i]);
      kyr_core::append_utf8(out, value);
    } else if (kind == 'n' || kind == 't' || kind == 'r' || kind == '0') {
      out += '\n';  // a control character; never drawn as a glyph
    } else {
      out += kind;
    }
  }
  return out;
}

// The string literals of one C++ source, in order.
std::vector<std::string> string_literals(const std::string& source) {
  std::vector<std::string> literals;
  std::size_t i = 0;
  const std::size_t n = source.size();
  while (i < n) {
    if (source.compare(i, 2, "//") == 0) {
      i = source.find('\n', i);
      if (i == std::string::npos) break;
    } else if (source.compare(i, 2, "/*") == 0) {
      i = source.find("*/", i + 2);
      if (i == std::string::npos) break;
      i += 2;
    } else if (source[i] == '\'') {
      // A character literal; skipped so a quote inside it opens no string.
      for (++i; i < n && source[i] != '\''; ++i)
        if (source[i] == '\\') ++i;
      ++i;
    } else if (source[i] == 'R' && i + 1 < n && source[i + 1] == '"') {
      const std::size_t open = source.find('(', i + 2);
      const std::string close = ")" + source.substr(i + 2, open - i - 2) + "\"";
      const std::size_t end = source.find(close, open);
      literals.push_back(source.substr(open + 1, end - open - 1));
      i = end + close.size();
    } else if (source[i] == '"') {
      std::size_t j = i + 1;
      for (; j < n && source[j] != '"'; ++j)
        if (source[j] == '\\') ++j;
      literals.push_back(unescape_literal(std::string_view(source).substr(i + 1, j - i - 1)));
      i = j + 1;
    } else {
      ++i;
    }
  }
  return literals;
}

void menu_texts(const std::vector<MenuEntry>& entries, std::vector<std::string>& out) {
  for (const MenuEntry& entry : entries) {
    out.push_back(entry.label);
    menu_texts(entry.entries, out);
  }
}

struct TextCoverage : ::testing::Test {
  void SetUp() override {
    ImGui::CreateContext();
    install_fonts();
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
  }
  void TearDown() override { ImGui::DestroyContext(); }

  // Each code point a text needs that a text style lacks, with where it was seen.
  static void expect_covered(const std::map<std::string, std::vector<std::string>>& texts_by_origin) {
    std::map<char32_t, std::string> missing;
    for (const auto& [origin, texts] : texts_by_origin)
      for (const std::string& text : texts) {
        if (!kyr_core::is_valid_utf8(text)) continue;
        for (std::size_t i = 0; i < text.size();) {
          const kyr_core::DecodedChar c = kyr_core::decode_utf8(text, i);
          i += c.length;
          if (c.cp < 0x20 || c.cp == 0x7F) continue;
          for (TextStyle style : {TextStyle::Small, TextStyle::Body, TextStyle::Heading, TextStyle::Monospace}) {
            const bool drawable = c.cp <= 0xFFFF && text_font(style)->FindGlyphNoFallback(static_cast<ImWchar>(c.cp));
            if (!drawable) missing.emplace(c.cp, origin + ": \"" + text + "\"");
          }
        }
      }
    for (const auto& [cp, where] : missing)
      ADD_FAILURE() << "U+" << std::hex << std::uppercase << static_cast<std::uint32_t>(cp) << " in " << where;
  }
};

TEST_F(TextCoverage, TheCharactersOfTheLabelsAreGlyphsOfEveryTextStyle) {
  // The ones the labels rely on: gamma, arrows, typographic quotes and dashes,
  // the ellipsis, degree, multiplication and comparison signs, key symbols.
  expect_covered({{"labels",
                   {"\u03B3 1.00", "\u2190 \u2192 \u2191 \u2193", "\u201CName\u201D \u2018a\u2019",
                    "\u2013 \u2014 \u2026 \u2022 \u00B7 \u203A", "45\u00B0 800 \u00D7 600", "\u2264 \u2265 \u2212",
                    "\u21E7 \u2318 \u2303 \u2325"}}});
}

TEST_F(TextCoverage, EveryMenuLabelAndSourceTextIsCovered) {
  std::map<std::string, std::vector<std::string>> texts;
  for (const Menu& menu : build_menu_commands()) {
    std::vector<std::string>& out = texts["menu " + std::string(menu.title)];
    out.emplace_back(menu.title);
    menu_texts(menu.entries, out);
  }
  for (const ExtraAction& action : extra_shortcut_actions())
    if (action.label) texts["shortcut actions"].emplace_back(*action.label);

  namespace fs = std::filesystem;
  std::size_t files = 0;
  for (const char* dir : {"ui", "app"}) {
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(fs::path(BRELVA_SOURCE_DIR) / dir)) {
      const fs::path& path = entry.path();
      if (!entry.is_regular_file() || (path.extension() != ".cpp" && path.extension() != ".hpp")) continue;
      if (path.parent_path().filename() == "tests") continue;
      std::ifstream in(path, std::ios::binary);
      std::stringstream source;
      source << in.rdbuf();
      texts[fs::relative(path, BRELVA_SOURCE_DIR).string()] = string_literals(source.str());
      ++files;
    }
  }
  // The walk must have read the sources, or it proves nothing.
  ASSERT_GT(files, 50u);
  expect_covered(texts);
}

}  // namespace
}  // namespace brelva::ui
