// The rooms of src/app stand on the floors docs/DEVELOPING.md names: a room
// includes only rooms below it. Read from the files themselves, so a new
// include that goes up fails here before it turns two rooms into one.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Each room's place from the bottom: the floors' table, lowest floor first,
// rooms in the order their row names them. A row reads
// "| N | `room`, `room` | what they hold |".
std::map<std::string, int> room_ranks(const std::string& developing) {
  const std::regex row(R"(^\| *([0-9]+) *\|([^|]*)\|)");
  const std::regex name("`([a-z_]+)`");
  std::map<int, std::vector<std::string>> floors;
  std::istringstream lines(developing);
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (!std::regex_search(line, match, row)) continue;
    const std::string cell = match[2];
    std::vector<std::string>& rooms = floors[std::stoi(match[1])];
    for (std::sregex_iterator it(cell.begin(), cell.end(), name), end; it != end; ++it) rooms.push_back((*it)[1]);
  }
  std::map<std::string, int> ranks;
  int rank = 0;
  for (const auto& [floor, rooms] : floors)
    for (const std::string& room : rooms) ranks[room] = rank++;
  return ranks;
}

// A file's room: its folder under src/app, or `app` for the top-level files.
std::string room_of(const std::string& relative) {
  const std::size_t slash = relative.find('/');
  return slash == std::string::npos ? "app" : relative.substr(0, slash);
}

struct Findings {
  std::vector<std::string> upward;
  std::vector<std::string> unplaced;
};

// Every include of a room's file that names a room above it, and every room
// on no floor. Tests, which may use any room, are left out.
Findings check_rooms(const fs::path& app, const std::map<std::string, int>& ranks) {
  const std::regex include(R"re(^[ \t]*#[ \t]*include[ \t]+"app/([^"]+)")re");
  Findings findings;
  std::vector<std::string> files;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(app)) {
    if (!entry.is_regular_file()) continue;
    const std::string ext = entry.path().extension().string();
    if (ext != ".hpp" && ext != ".cpp") continue;
    const std::string relative = fs::relative(entry.path(), app).generic_string();
    if (relative.starts_with("tests/") || relative.find("/tests/") != std::string::npos) continue;
    files.push_back(relative);
  }
  std::ranges::sort(files);
  for (const std::string& relative : files) {
    const std::string room = room_of(relative);
    const auto own = ranks.find(room);
    if (own == ranks.end()) {
      if (std::ranges::find(findings.unplaced, room) == findings.unplaced.end()) findings.unplaced.push_back(room);
      continue;
    }
    std::istringstream lines(read_text(app / relative));
    for (std::string line; std::getline(lines, line);) {
      std::smatch match;
      if (!std::regex_search(line, match, include)) continue;
      const std::string target = match[1];
      const auto other = ranks.find(room_of(target));
      if (other != ranks.end() && other->second > own->second)
        findings.upward.push_back(relative + " includes app/" + target + ": " + room + " below " +
                                  other->first);
    }
  }
  return findings;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

TEST(Rooms, NoRoomIncludesARoomAboveIt) {
  const fs::path root = BRELVA_SOURCE_DIR;
  const std::map<std::string, int> ranks = room_ranks(read_text(root / "docs/DEVELOPING.md"));
  ASSERT_FALSE(ranks.empty()) << "docs/DEVELOPING.md names no floors";
  const Findings findings = check_rooms(root / "src/app", ranks);
  EXPECT_TRUE(findings.upward.empty()) << joined(findings.upward);
  EXPECT_TRUE(findings.unplaced.empty()) << "rooms on no floor:\n" << joined(findings.unplaced);
  // Every room the table names is a folder of src/app (or its top level).
  for (const auto& [room, rank] : ranks)
    EXPECT_TRUE(room == "app" || fs::is_directory(root / "src/app" / room)) << room << " is named but absent";
}

// A planted include up one floor, through a test tree of three rooms.
TEST(Rooms, AnIncludeGoingUpIsFound) {
  std::string pattern = (fs::temp_directory_path() / "brelva-rooms-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path app = pattern;
  const auto write = [&](const std::string& relative, const std::string& text) {
    fs::create_directories((app / relative).parent_path());
    std::ofstream(app / relative) << text;
  };
  const std::map<std::string, int> ranks =
      room_ranks("| 3 | `shell` | top |\n| 2 | `app` | model |\n| 1 | `core`, `canvas` | words |\n");
  write("core/events.hpp", "#pragma once\n");
  write("canvas/tiles.hpp", "#include \"app/core/events.hpp\"\n");
  write("state.hpp", "#include \"app/canvas/tiles.hpp\"\n");
  write("shell/shell.cpp", "#include \"app/state.hpp\"\n");
  write("shell/tests/shell_tests.cpp", "#include \"app/shell/shell.hpp\"\n");
  EXPECT_TRUE(check_rooms(app, ranks).upward.empty());

  write("canvas/tiles.cpp", "#include \"app/canvas/tiles.hpp\"\n  #  include \"app/state.hpp\"\n");
  write("core/events.cpp", "#include \"app/canvas/tiles.hpp\"\n");
  write("menus/menu.hpp", "#include \"app/core/events.hpp\"\n");
  const Findings findings = check_rooms(app, ranks);
  EXPECT_EQ(findings.upward, (std::vector<std::string>{
                                 "canvas/tiles.cpp includes app/state.hpp: canvas below app",
                                 "core/events.cpp includes app/canvas/tiles.hpp: core below canvas",
                             }));
  EXPECT_EQ(findings.unplaced, std::vector<std::string>{"menus"});
  fs::remove_all(app);
}

}  // namespace
