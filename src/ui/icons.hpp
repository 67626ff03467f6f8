/*
 * Resolves icon names to code points while compiling, so a misspelt name stops the build instead
 * of drawing a wrong glyph. A constexpr table holds the pairs, a consteval lookup scans it, and
 * one constant per entry is initialised through that lookup. The three have to stay in this order,
 * because the lookup must be defined before a constant can be evaluated with it. A constant is a
 * bare code point, which `icon_text` turns into a string for drawing.
 */
#pragma once
// The interface's icons: glyphs of the embedded Lucide icon font, addressed by
// their private-use code points. One table from the icon's name to its code
// point in the font version that scripts/install-deps pins; interface code
// names icons through the constants below so a new font version only needs the
// table updated (the tests check every entry against the font's own cmap).

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace brelva::ui {

// A literal type, which lets the whole table be read during compilation.
struct IconEntry {
  // Views a string literal, which lives as long as the program, so an entry owns nothing. It is
  // the key of the lookup and is spelt with hyphens.
  std::string_view name;
  // The entries run from 0xE042 to 0xE67C, so each takes three bytes in UTF-8: 0xE042 becomes EE
  // 81 82.
  char32_t code_point;
};

// The count is part of the type and has to follow the list. One entry too many does not compile,
// but one too few does: the last element is then left with an empty name and code point 0. The
// entries ascend by code point, which makes a duplicate easy to spot, though the lookup does not
// depend on the order.
inline constexpr std::array<IconEntry, 93> icon_table = {{
    {"arrow-down", 0xE042},
    {"arrow-down-left", 0xE043},
    {"arrow-down-right", 0xE045},
    {"arrow-left", 0xE048},
    {"arrow-right", 0xE049},
    {"arrow-up", 0xE04A},
    {"arrow-up-left", 0xE04B},
    {"arrow-up-right", 0xE04D},
    {"bold", 0xE05D},
    {"chevron-down", 0xE06D},
    {"chevron-left", 0xE06E},
    {"chevron-right", 0xE06F},
    {"circle", 0xE076},
    {"copy", 0xE09E},
    {"crop", 0xE0AB},
    {"droplet", 0xE0B4},
    {"eye", 0xE0BA},
    {"eye-off", 0xE0BB},
    {"file-plus", 0xE0C9},
    {"grid-3x3", 0xE0E9},
    {"image", 0xE0F6},
    {"italic", 0xE0FB},
    {"link", 0xE102},
    {"lock", 0xE10B},
    {"maximize", 0xE112},
    {"move", 0xE121},
    {"panel-left", 0xE12A},
    {"pen-line", 0xE130},
    {"pen-tool", 0xE131},
    {"pipette", 0xE13B},
    {"plus", 0xE13D},
    {"rotate-ccw", 0xE148},
    {"rotate-cw", 0xE149},
    {"ruler", 0xE14B},
    {"save", 0xE14D},
    {"scissors", 0xE14E},
    {"square", 0xE167},
    {"square-minus", 0xE171},
    {"square-plus", 0xE173},
    {"star", 0xE176},
    {"tag", 0xE17F},
    {"text-align-center", 0xE182},
    {"text-align-end", 0xE183},
    {"text-align-start", 0xE185},
    {"trash-2", 0xE18E},
    {"type", 0xE198},
    {"underline", 0xE19A},
    {"unlink", 0xE19C},
    {"x", 0xE1B2},
    {"zoom-in", 0xE1B6},
    {"mouse-pointer-2", 0xE1C3},
    {"square-dashed", 0xE1CB},
    {"lasso", 0xE1CE},
    {"hand", 0xE1D7},
    {"image-plus", 0xE1F7},
    {"pencil", 0xE1F9},
    {"expand", 0xE21A},
    {"settings-2", 0xE245},
    {"folder-open", 0xE247},
    {"arrow-left-right", 0xE24A},
    {"eraser", 0xE28F},
    {"redo-2", 0xE2A0},
    {"undo-2", 0xE2A1},
    {"venetian-mask", 0xE2AA},
    {"fingerprint-pattern", 0xE2CB},
    {"paint-bucket", 0xE2E6},
    {"paintbrush", 0xE2E7},
    {"scaling", 0xE2EC},
    {"file-image", 0xE31C},
    {"wand-sparkles", 0xE357},
    {"flip-horizontal-2", 0xE35E},
    {"flip-vertical-2", 0xE360},
    {"spline", 0xE38B},
    {"stamp", 0xE3BB},
    {"replace", 0xE3DB},
    {"clipboard-paste", 0xE3E8},
    {"copy-plus", 0xE3FD},
    {"sparkles", 0xE412},
    {"panel-right", 0xE431},
    {"merge", 0xE43F},
    {"dot", 0xE44F},
    {"circle-dashed", 0xE4B0},
    {"square-dashed-mouse-pointer", 0xE509},
    {"layers-2", 0xE52A},
    {"radius", 0xE52D},
    {"blend", 0xE59C},
    {"square-round-corner", 0xE648},
    {"spline-pointer", 0xE64F},
    {"squares-exclude", 0xE657},
    {"squares-intersect", 0xE658},
    {"squares-subtract", 0xE659},
    {"squares-unite", 0xE65A},
    {"vector-square", 0xE67C},
}};

// The code point of a named icon; a name missing from the table does not compile.
consteval char32_t icon_named(std::string_view name) {
  // Compares whole names and returns the first match, so a second entry of the same name would
  // never be reached. "arrow-down" is found at the first step and "vector-square" at the 93rd, but
  // the scan costs nothing while the program runs.
  for (const IconEntry& entry : icon_table)
    if (entry.name == name) return entry.code_point;
  // Nothing is ever thrown at run time: a constant evaluation that reaches a throw is an error,
  // and that is what rejects an unknown name.
  throw "no such icon";
}

// The embedded icon font file.
std::span<const std::uint8_t> icon_font_bytes();

// The glyph as UTF-8 text, for a label or a text run.
std::string icon_text(char32_t code_point);

namespace icon {
// The constants follow the table's order, with the hyphens of the font's names turned into
// underscores. `inline` gives the program one object per constant however many sources include the
// header. An entry removed from the table breaks its constant here, while an entry added without a
// constant goes unnoticed by the compiler.
inline constexpr char32_t arrow_down = icon_named("arrow-down");
inline constexpr char32_t arrow_down_left = icon_named("arrow-down-left");
inline constexpr char32_t arrow_down_right = icon_named("arrow-down-right");
// The match is exact, not by prefix: this is 0xE048, while "arrow-left-right" further down is
// 0xE24A.
inline constexpr char32_t arrow_left = icon_named("arrow-left");
inline constexpr char32_t arrow_right = icon_named("arrow-right");
inline constexpr char32_t arrow_up = icon_named("arrow-up");
inline constexpr char32_t arrow_up_left = icon_named("arrow-up-left");
inline constexpr char32_t arrow_up_right = icon_named("arrow-up-right");
inline constexpr char32_t bold = icon_named("bold");
inline constexpr char32_t chevron_down = icon_named("chevron-down");
inline constexpr char32_t chevron_left = icon_named("chevron-left");
inline constexpr char32_t chevron_right = icon_named("chevron-right");
inline constexpr char32_t circle = icon_named("circle");
// Names as common as `copy`, `move`, `replace` and `merge` also exist in `std`, so they are best
// written with the `icon::` prefix rather than brought in by a using directive.
inline constexpr char32_t copy = icon_named("copy");
inline constexpr char32_t crop = icon_named("crop");
inline constexpr char32_t droplet = icon_named("droplet");
inline constexpr char32_t eye = icon_named("eye");
inline constexpr char32_t eye_off = icon_named("eye-off");
inline constexpr char32_t file_plus = icon_named("file-plus");
inline constexpr char32_t grid_3x3 = icon_named("grid-3x3");
inline constexpr char32_t image = icon_named("image");
inline constexpr char32_t italic = icon_named("italic");
inline constexpr char32_t link = icon_named("link");
inline constexpr char32_t lock = icon_named("lock");
inline constexpr char32_t maximize = icon_named("maximize");
inline constexpr char32_t move = icon_named("move");
inline constexpr char32_t panel_left = icon_named("panel-left");
inline constexpr char32_t pen_line = icon_named("pen-line");
inline constexpr char32_t pen_tool = icon_named("pen-tool");
inline constexpr char32_t pipette = icon_named("pipette");
inline constexpr char32_t plus = icon_named("plus");
inline constexpr char32_t rotate_ccw = icon_named("rotate-ccw");
inline constexpr char32_t rotate_cw = icon_named("rotate-cw");
inline constexpr char32_t ruler = icon_named("ruler");
inline constexpr char32_t save = icon_named("save");
inline constexpr char32_t scissors = icon_named("scissors");
inline constexpr char32_t square = icon_named("square");
inline constexpr char32_t square_minus = icon_named("square-minus");
inline constexpr char32_t square_plus = icon_named("square-plus");
inline constexpr char32_t star = icon_named("star");
inline constexpr char32_t tag = icon_named("tag");
// Related glyphs need not be neighbours: center is 0xE182, end 0xE183 and start 0xE185. Reach each
// by its own name, never by adding to another's code point.
inline constexpr char32_t text_align_center = icon_named("text-align-center");
inline constexpr char32_t text_align_end = icon_named("text-align-end");
inline constexpr char32_t text_align_start = icon_named("text-align-start");
// The 2 belongs to the font's name. "trash" alone is not in the table and would not compile.
inline constexpr char32_t trash_2 = icon_named("trash-2");
inline constexpr char32_t type = icon_named("type");
inline constexpr char32_t underline = icon_named("underline");
inline constexpr char32_t unlink = icon_named("unlink");
inline constexpr char32_t x = icon_named("x");
inline constexpr char32_t zoom_in = icon_named("zoom-in");
inline constexpr char32_t mouse_pointer_2 = icon_named("mouse-pointer-2");
inline constexpr char32_t square_dashed = icon_named("square-dashed");
inline constexpr char32_t lasso = icon_named("lasso");
inline constexpr char32_t hand = icon_named("hand");
inline constexpr char32_t image_plus = icon_named("image-plus");
inline constexpr char32_t pencil = icon_named("pencil");
inline constexpr char32_t expand = icon_named("expand");
inline constexpr char32_t settings_2 = icon_named("settings-2");
inline constexpr char32_t folder_open = icon_named("folder-open");
inline constexpr char32_t arrow_left_right = icon_named("arrow-left-right");
inline constexpr char32_t eraser = icon_named("eraser");
// Redo comes before undo here because its code point is the lower one, 0xE2A0 against 0xE2A1.
inline constexpr char32_t redo_2 = icon_named("redo-2");
inline constexpr char32_t undo_2 = icon_named("undo-2");
inline constexpr char32_t venetian_mask = icon_named("venetian-mask");
inline constexpr char32_t fingerprint_pattern = icon_named("fingerprint-pattern");
inline constexpr char32_t paint_bucket = icon_named("paint-bucket");
inline constexpr char32_t paintbrush = icon_named("paintbrush");
inline constexpr char32_t scaling = icon_named("scaling");
inline constexpr char32_t file_image = icon_named("file-image");
inline constexpr char32_t wand_sparkles = icon_named("wand-sparkles");
// The horizontal flip is 0xE35E and the vertical one 0xE360, with a code point between them that
// the table does not list.
inline constexpr char32_t flip_horizontal_2 = icon_named("flip-horizontal-2");
inline constexpr char32_t flip_vertical_2 = icon_named("flip-vertical-2");
inline constexpr char32_t spline = icon_named("spline");
inline constexpr char32_t stamp = icon_named("stamp");
inline constexpr char32_t replace = icon_named("replace");
inline constexpr char32_t clipboard_paste = icon_named("clipboard-paste");
inline constexpr char32_t copy_plus = icon_named("copy-plus");
inline constexpr char32_t sparkles = icon_named("sparkles");
inline constexpr char32_t panel_right = icon_named("panel-right");
inline constexpr char32_t merge = icon_named("merge");
inline constexpr char32_t dot = icon_named("dot");
inline constexpr char32_t circle_dashed = icon_named("circle-dashed");
inline constexpr char32_t square_dashed_mouse_pointer = icon_named("square-dashed-mouse-pointer");
// If the font renames a glyph, only the table entry and the string here need to change; code that
// uses the constant stays as it is.
inline constexpr char32_t layers_2 = icon_named("layers-2");
inline constexpr char32_t radius = icon_named("radius");
inline constexpr char32_t blend = icon_named("blend");
inline constexpr char32_t square_round_corner = icon_named("square-round-corner");
inline constexpr char32_t spline_pointer = icon_named("spline-pointer");
// These four happen to be consecutive, 0xE657 to 0xE65A, but each is still looked up by name, so
// nothing relies on that.
inline constexpr char32_t squares_exclude = icon_named("squares-exclude");
inline constexpr char32_t squares_intersect = icon_named("squares-intersect");
inline constexpr char32_t squares_subtract = icon_named("squares-subtract");
inline constexpr char32_t squares_unite = icon_named("squares-unite");
// The last of the 93, matching the table's last entry. A new icon takes a table entry, a higher
// array count and a constant here.
inline constexpr char32_t vector_square = icon_named("vector-square");
}  // namespace icon

}  // namespace brelva::ui
