/*
 * Checks the text identifiers that tie menu items to commands, and the labels of recent files.
 * Fixed items are looked up in a table built from the menu commands, while recent files and
 * plugins carry a number after their prefix that is parsed back into the command. An identifier
 * that matches neither way gives no command.
 */
#include "app/menu_bar.hpp"

#include <gtest/gtest.h>

namespace brelva {
namespace {

TEST(MenuIdentifiers, MapBackToCommands) {
  const MenuIdentifiers items = menu_identifiers(build_menu_commands());
  // The number must fill the rest of the text: one leading plus is accepted, but a space, a minus,
  // a second plus or trailing letters are not. The largest 64-bit value passes for recent files
  // and the largest 32-bit one for plugins; one more is refused, not wrapped round.
  const std::vector<std::pair<std::string_view, std::optional<Command>>> cases = {
      {"File(New)", file_command::New{}},
      {"Layer(Flip(Horizontal))", layer_command::Flip{kyr_doc::FlipDirection::Horizontal}},
      {"Image(Flip(Horizontal))", image_command::Flip{kyr_doc::FlipDirection::Horizontal}},
      {"ClearRecent", file_command::ClearRecent{}},
      {"File(Quit)", file_command::Quit{}},
      {"Window(Preferences)", window_command::Preferences{}},
      {"recent:3", file_command::OpenRecent{3}},
      {"recent:+3", file_command::OpenRecent{3}},
      {"recent:18446744073709551615", file_command::OpenRecent{18446744073709551615u}},
      {"plugin:7", effect_command::Plugin{7}},
      {"plugin:4294967295", effect_command::Plugin{4294967295u}},
      {"recent:", std::nullopt},
      {"recent:+", std::nullopt},
      {"recent:-1", std::nullopt},
      {"recent:x", std::nullopt},
      {"recent: 1", std::nullopt},
      {"recent:1x", std::nullopt},
      {"recent:18446744073709551616", std::nullopt},
      {"plugin:4294967296", std::nullopt},
      {"plugin:++1", std::nullopt},
      {"File(Open) ", std::nullopt},
      {"File(Nope)", std::nullopt},
      {"File(OpenRecent(0))", std::nullopt},  // recent files have items of their own
  };
  for (const auto& [identifier, command] : cases)
    EXPECT_EQ(command_for_menu_identifier(items, identifier), command) << identifier;
}

TEST(MenuIdentifiers, RecentLabelsShortenTheHomeFolder) {
  EXPECT_EQ(recent_item_label("/home/ann/pics/a.png", "/home/ann"), "a.png \u2014 ~/pics");
  EXPECT_EQ(recent_item_label("/home/ann/a.png", "/home/ann"), "a.png \u2014 ~");
  // "/home/annie" starts with the letters of "/home/ann" but is another folder, so it stays
  // unshortened.
  EXPECT_EQ(recent_item_label("/home/annie/a.png", "/home/ann"), "a.png \u2014 /home/annie");
  EXPECT_EQ(recent_item_label("/srv/a.png", ""), "a.png \u2014 /srv");
  // A bare name has no folder to show, so the dash goes too.
  EXPECT_EQ(recent_item_label("a.png", "/home/ann"), "a.png");
  EXPECT_EQ(recent_item_identifier(2), "recent:2");
  EXPECT_EQ(plugin_item_identifier(9), "plugin:9");
}

}  // namespace
}  // namespace brelva
