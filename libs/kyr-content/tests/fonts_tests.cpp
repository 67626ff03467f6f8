/*
 * Checks how installed fonts are found, read and cached. Builder functions turn FakeFace
 * descriptions into OpenType bytes, the FontFolder fixture writes them into a temporary directory,
 * and its scan() runs the library's folder scan over that directory. The tests then compare the
 * resulting family map, and the cache fed from it, with what was written. The tests at both ends
 * need no fixture: they cover the default folder list and the fonts embedded in the library.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "kyr_content/content.hpp"
#include "kyr_content/content_hash.hpp"
#include "kyr_content/fonts.hpp"

namespace kyr_content {
namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;

// A minimal OpenType file: just the name and OS/2 tables the scan reads.
struct FakeFace {
  std::string family;            // name ID 1
  std::string typographic = {};  // name ID 16, when not empty
  std::uint16_t weight = 400;
  bool italic = false;
  bool mac_roman = false;  // a Macintosh record instead of a Windows one
};

// High byte first, as OpenType stores its numbers: 0x409 is appended as 04 09. The casts drop
// anything above 16 bits.
void be16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.insert(out.end(), {std::uint8_t(v >> 8), std::uint8_t(v)});
}
void be32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  be16(out, v >> 16);
  be16(out, v & 0xFFFF);
}
// Overwrites four bytes that must already exist. It fills in offsets whose values are known only
// once later data has been appended.
void put32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = std::uint8_t(v >> (24 - 8 * i));
}

// Records and strings grow in separate buffers because a record gives its string's offset from the
// start of the string storage, which begins only after the last record.
std::vector<std::uint8_t> name_table(const FakeFace& f) {
  std::vector<std::pair<std::uint16_t, std::string>> names{{1, f.family}};
  if (!f.typographic.empty()) names.push_back({16, f.typographic});
  std::vector<std::uint8_t> records, strings;
  for (const auto& [id, text] : names) {
    std::vector<std::uint8_t> encoded;
    if (f.mac_roman) {
      encoded.assign(text.begin(), text.end());  // tests pass Mac Roman bytes as they are
    } else {
      for (unsigned char c : text) be16(encoded, c);  // ASCII only
    }
    // Platform, encoding and language: 3, 1, 0x409 is Windows Unicode in US English, and 1, 0, 0
    // is Macintosh Roman in English.
    be16(records, f.mac_roman ? 1 : 3), be16(records, f.mac_roman ? 0 : 1), be16(records, f.mac_roman ? 0 : 0x409);
    // The length counts encoded bytes, so "Plain" is 10 in a Windows record. The offset is the
    // storage size so far and must be taken before the string is appended.
    be16(records, id), be16(records, static_cast<std::uint32_t>(encoded.size())),
        be16(records, static_cast<std::uint32_t>(strings.size()));
    strings.insert(strings.end(), encoded.begin(), encoded.end());
  }
  std::vector<std::uint8_t> t;
  // The header takes 6 bytes and each record 12, so the storage starts at 18 with one name and at
  // 30 with two.
  be16(t, 0), be16(t, static_cast<std::uint32_t>(names.size())),
      be16(t, static_cast<std::uint32_t>(6 + records.size()));
  t.insert(t.end(), records.begin(), records.end());
  t.insert(t.end(), strings.begin(), strings.end());
  return t;
}

// Fields other than weight and style stay zero. The weight is big-endian at byte 4: 700 is stored
// as 02 BC.
std::vector<std::uint8_t> os2_table(const FakeFace& f) {
  std::vector<std::uint8_t> t(78, 0);
  t[4] = std::uint8_t(f.weight >> 8), t[5] = std::uint8_t(f.weight);
  t[63] = f.italic ? 1 : 0x40;  // fsSelection: ITALIC or REGULAR
  return t;
}

// One font, or a collection of every face.
std::vector<std::uint8_t> fake_font(const std::vector<FakeFace>& faces, bool collection) {
  std::vector<std::uint8_t> out;
  std::vector<std::size_t> directories;
  if (collection) {
    out = {'t', 't', 'c', 'f', 0, 1, 0, 0};
    be32(out, static_cast<std::uint32_t>(faces.size()));
    // Room for one offset per face, filled in below as each directory's position becomes known.
    out.resize(out.size() + 4 * faces.size());
  }
  // All directories come before all tables. With two faces the collection header ends at 20 and a
  // directory takes 44 bytes, so the directories start at 20 and 64.
  for (std::size_t i = 0; i < faces.size(); ++i) {
    if (collection) put32(out, 12 + 4 * i, static_cast<std::uint32_t>(out.size()));
    directories.push_back(out.size());
    be32(out, 0x00010000), be16(out, 2), be16(out, 0), be16(out, 0), be16(out, 0);
    // Two table records of 16 bytes, filled in by the next loop.
    out.resize(out.size() + 32);
  }
  for (std::size_t i = 0; i < faces.size(); ++i) {
    const std::vector<std::uint8_t> tables[] = {os2_table(faces[i]), name_table(faces[i])};
    const char* tags[] = {"OS/2", "name"};
    for (int t = 0; t < 2; ++t) {
      const std::size_t record = directories[i] + 12 + 16 * t;
      for (int k = 0; k < 4; ++k) out[record + k] = static_cast<std::uint8_t>(tags[t][k]);
      // Table offsets count from the start of the file, in a collection too. In a single font OS/2
      // lands at 44 and name at 44 + 78 = 122. The record's checksum, at byte 4, stays zero.
      put32(out, record + 8, static_cast<std::uint32_t>(out.size()));
      put32(out, record + 12, static_cast<std::uint32_t>(tables[t].size()));
      out.insert(out.end(), tables[t].begin(), tables[t].end());
    }
  }
  return out;
}

class FontFolder : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kyr-fonts-XXXXXX").string();
    // mkdtemp replaces the X's in place, so the pattern is the real path only after this call. A
    // failure is fatal and keeps the test body from running.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path write(const fs::path& relative, const std::vector<std::uint8_t>& bytes) {
    const fs::path path = root_ / relative;
    fs::create_directories(path.parent_path());
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // path is returned.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return path;
  }
  fs::path write(const fs::path& relative, const FakeFace& face) { return write(relative, fake_font({face}, false)); }

  // Reads the folder afresh on each call, so a test writes its files first.
  SystemFontMap scan() const {
    const fs::path folders[] = {root_};
    return SystemFontMap::from_folders(folders);
  }

  fs::path root_;
};

TEST(SystemFontFolders, HomeAddsItsTwoFolders) {
  EXPECT_THAT(system_font_folders(nullptr), ElementsAre("/usr/share/fonts", "/usr/local/share/fonts"));
  EXPECT_THAT(system_font_folders("/home/u"), ElementsAre("/usr/share/fonts", "/usr/local/share/fonts",
                                                          "/home/u/.local/share/fonts", "/home/u/.fonts"));
}

TEST_F(FontFolder, CollectsFontExtensionsInAnyCaseAndEndsLinkCycles) {
  // One byte is enough, because files are collected by name and not by content.
  const std::vector<std::uint8_t> any{1};
  write("a.ttf", any), write("b.TTF", any), write("sub/c.Otc", any), write("sub/deeper/d.otf", any);
  write("e.ttc", any), write(".ttf", any), write("f.woff", any), write("g.dfont", any), write("noext", any);
  // The link leads back to its own ancestor. A walk that followed it without end would meet c.Otc
  // again and again.
  fs::create_directory_symlink(root_ / "sub", root_ / "sub/deeper/loop");
  std::vector<fs::path> files;
  collect_font_files(root_, files);
  std::vector<std::string> names;
  for (const fs::path& p : files) names.push_back(fs::relative(p, root_).string());
  // Directory iteration has no specified order.
  std::ranges::sort(names);
  EXPECT_THAT(names, ElementsAre("a.ttf", "b.TTF", "e.ttc", "sub/c.Otc", "sub/deeper/d.otf"));

  std::vector<fs::path> none;
  collect_font_files(root_ / "missing", none);
  EXPECT_TRUE(none.empty());
}

TEST_F(FontFolder, ReadsFamiliesOfFontsAndCollections) {
  write("one.ttf", FakeFace{.family = "Plain"});
  // The typographic name wins over name ID 1, so this face is listed as "Typo" and cannot be found
  // as "Typo Bold".
  write("typo.ttf", FakeFace{.family = "Typo Bold", .typographic = "Typo", .weight = 700});
  write("mac.otf", FakeFace{.family = "Caf\x8E", .mac_roman = true});  // Mac Roman 0x8E is é
  write("set.ttc", fake_font({{.family = "First"}, {.family = "Second"}}, true));
  write("hidden.ttf", FakeFace{.family = ".Hidden"});
  write("nameless.ttf", FakeFace{.family = ""});
  write("junk.ttf", std::vector<std::uint8_t>{'j', 'u', 'n', 'k', 0, 0});
  auto short_set = fake_font({{.family = "Lost"}}, true);
  // Byte 11 is the low byte of the face count, which follows the tag and version.
  short_set[11] = 200;  // claims 200 faces, far more offsets than the file holds
  write("short.ttc", short_set);

  const SystemFontMap map = scan();
  // Families with a leading dot or an empty name are left out, and an unreadable file does not
  // stop the others from being listed.
  EXPECT_THAT(map.families(), ElementsAre("Café", "First", "Plain", "Second", "Typo"));
  ASSERT_NE(map.find("Second"), nullptr);
  // The index is the face's position in the collection, counted from 0.
  EXPECT_EQ(*map.find("Second"), (SystemFontFace{root_ / "set.ttc", 1}));
  EXPECT_EQ(map.find("Typo Bold"), nullptr);
  EXPECT_EQ(map.find("Lost"), nullptr);
}

TEST_F(FontFolder, KeepsTheUprightFaceNearestRegularWeight) {
  write("a-bold.ttf", FakeFace{.family = "Fam", .weight = 700});
  write("b-italic.ttf", FakeFace{.family = "Fam", .italic = true});
  write("c-semibold.ttf", FakeFace{.family = "Fam", .weight = 600});
  write("d-light.ttf", FakeFace{.family = "Fam", .weight = 300});
  write("e-medium.ttf", FakeFace{.family = "Fam", .weight = 500});  // as near as the light one, but later
  write("sub/z.ttf", FakeFace{.family = "Other", .weight = 900, .italic = true});
  write("z-italic-regular.ttf",
        FakeFace{.family = "Other", .italic = true});  // nearer, but both italic: distance decides
  const SystemFontMap map = scan();
  // Distances from 400 are 300, 0, 200, 100 and 100 in file order. The italic loses despite its 0,
  // and the tie at 100 keeps the earlier file.
  EXPECT_EQ(map.find("Fam")->path, root_ / "d-light.ttf");
  EXPECT_EQ(map.find("Other")->path, root_ / "z-italic-regular.ttf");
}

TEST_F(FontFolder, FamilyNamesSortByTheirBytes) {
  write("1.ttf", FakeFace{.family = "alpha"}), write("2.ttf", FakeFace{.family = "Zeta"}),
      write("3.ttf", FakeFace{.family = "Beta"});
  // Capitals come first: 'Z' is 0x5A and 'a' is 0x61.
  EXPECT_THAT(scan().families(), ElementsAre("Beta", "Zeta", "alpha"));
}

TEST_F(FontFolder, CacheLoadsAndHashesOnceAndRemembersMisses) {
  const fs::path path = write("fam.ttf", FakeFace{.family = "Fam"});
  const SystemFontMap map = scan();
  InstalledFontCache cache([&]() -> const SystemFontMap& { return map; });

  const auto first = cache.get("Fam");
  ASSERT_TRUE(first.has_value());
  // The builder is deterministic, so building the face again gives exactly the bytes on disk.
  const auto bytes = fake_font({FakeFace{.family = "Fam"}}, false);
  EXPECT_EQ(first->file_hash, fnv1a(bytes));
  EXPECT_TRUE(std::ranges::equal(first->data->bytes(), bytes));

  fs::remove(path);  // loaded once per process: the bytes stay
  const auto again = cache.get("Fam");
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->data, first->data);

  EXPECT_FALSE(cache.get("Absent").has_value());
  EXPECT_FALSE(cache.get("fam").has_value());  // names compare byte for byte
}

TEST(InstalledFont, NotoSansIsNeverResolved) { EXPECT_FALSE(InstalledFont::resolve("Noto Sans").has_value()); }

// The order matters beyond this list: a hash run over the fonts one after another, as in the
// render key tests, changes when two are swapped.
TEST(EmbeddedFonts, ThreeFontsInOrder) {
  const auto fonts = embedded_fonts();
  ASSERT_EQ(fonts.size(), 3u);
  EXPECT_EQ(fonts[0].family, "Noto Sans");
  EXPECT_EQ(fonts[1].family, "Noto Sans Arabic");
  EXPECT_EQ(fonts[2].family, "Noto Emoji");
  for (const EmbeddedFont& f : fonts) {
    ASSERT_GT(f.bytes.size(), 1000u);
    EXPECT_EQ(f.bytes[0], 0);  // TrueType outlines: 0x00010000
    EXPECT_EQ(f.bytes[1], 1);
  }
}

}  // namespace
}  // namespace kyr_content
