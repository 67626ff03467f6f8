/*
 * Tests the two functions that work on manifest text without building a manifest:
 * set_manifest_string, which returns the text with one top-level string replaced, and
 * read_manifest_id, which returns the id as written. Both return nullopt when the text does not
 * parse or the key is not a top-level string. Most edits are compared as whole texts, so a changed
 * comment, blank or line ending fails too.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "kyr_plugins/manifest.hpp"

namespace kyr_plugins {
namespace {

// The trailing comment, the multi-line string and the table with its own id are neighbours that a
// careless edit would damage.
const std::string sample =
    "# My effect\n"
    "api_version = 1\n"
    "id = \"sample.vendor.effect\"\n"
    "name = \"Old\"   # shown in the menu\n"
    "\n"
    "description = \"\"\"\n"
    "Several\n"
    "lines.\"\"\"\n"
    "author = 'Me'\n"
    "[[param]]\n"
    "id = \"inner\"\n";

TEST(SetManifestString, ReplacesOnlyTheValueLiteral) {
  const auto renamed = set_manifest_string(sample, "name", "New");
  ASSERT_TRUE(renamed);
  std::string expected = sample;
  // 5 is the length of Old with its two quotes.
  expected.replace(expected.find("\"Old\""), 5, "\"New\"");
  EXPECT_EQ(*renamed, expected);

  const auto described = set_manifest_string(sample, "description", "One line");
  ASSERT_TRUE(described);
  expected = sample;
  const std::size_t start = expected.find("\"\"\"");
  // The search for the closing quotes starts at start + 3, since from start it would find the
  // opening ones again; the last + 3 takes the closing ones into the replaced range.
  expected.replace(start, expected.find("\"\"\"", start + 3) + 3 - start, "\"One line\"");
  EXPECT_EQ(*described, expected);

  // A literal string becomes the form the new value needs.
  const auto authored = set_manifest_string(sample, "author", "You");
  ASSERT_TRUE(authored);
  // The needle runs on into the table header, so it also shows that nothing was put between them.
  EXPECT_NE(authored->find("author = \"You\"\n[[param]]"), std::string::npos);
}

TEST(SetManifestString, KeepsAQuotedKeyAndLineEndings) {
  EXPECT_EQ(set_manifest_string("\"name\" = 'Old'\n", "name", "New"), "\"name\" = \"New\"\n");
  EXPECT_EQ(set_manifest_string("id = 'x'\r\nname = 'Old' # c\r\n\r\n[t]\r\nk = 1\r\n", "name", "New"),
            "id = 'x'\r\nname = \"New\" # c\r\n\r\n[t]\r\nk = 1\r\n");
  // An empty value is still written as a pair of quotes, and no line end is added.
  EXPECT_EQ(set_manifest_string("name = \"Old\"", "name", ""), "name = \"\"");
}

TEST(ManifestText, OnlyTopLevelStringsApply) {
  const std::string nested = "name = 'n'\n[[param]]\nid = 'p'\n";
  // The one id here belongs to the [[param]] table.
  EXPECT_EQ(read_manifest_id(nested), std::nullopt);
  EXPECT_EQ(set_manifest_string(nested, "id", "q"), std::nullopt);

  const std::string number = "id = 42\nname = 'n'\n";
  EXPECT_EQ(read_manifest_id(number), std::nullopt);
  EXPECT_EQ(set_manifest_string(number, "id", "q"), std::nullopt);
  EXPECT_EQ(set_manifest_string(number, "author", "You"), std::nullopt);  // never added

  // Dotted keys and tables make tables; a key is never matched by its path.
  EXPECT_EQ(set_manifest_string("a.b = 'x'\n", "a.b", "y"), std::nullopt);
  // In quotes, a.b is a single key that has a dot in its name.
  EXPECT_EQ(set_manifest_string("\"a.b\" = 'x'\n", "a.b", "y"), "\"a.b\" = \"y\"\n");
}

TEST(ManifestText, TextThatDoesNotReadGivesNothing) {
  // In each text the id line comes first and reads well alone; the fault after it still voids the
  // result.
  for (const std::string text : {"id = 'x'\nname = \"unterminated\n", "id = 'x'\nid = 'y'\n", "id = 'x'\n[t\n",
                                 "id = 'x'\nname = 'n' # \xFF\n"}) {
    EXPECT_EQ(read_manifest_id(text), std::nullopt) << text;
    EXPECT_EQ(set_manifest_string(text, "id", "z"), std::nullopt) << text;
  }
}

TEST(ReadManifestId, ResolvesEscapes) {
  EXPECT_EQ(read_manifest_id("id = \"a\\u0062\""), "ab");
  // TOML drops a line break directly after the opening quotes.
  EXPECT_EQ(read_manifest_id("'id' = '''\nx.y'''"), "x.y");
  EXPECT_EQ(read_manifest_id("id = 'Not A Valid Id'"), "Not A Valid Id");  // not checked here
}

// Every form of the writer, set into a commented manifest and read back; the
// bytes around the literal never change.
TEST(SetManifestString, EveryValueReadsBackAndTheRestStays) {
  const std::string before = "# head\r\napi_version = 1\r\n  id\t=\t";
  const std::string after = "  # tail\r\nname = 'n'\r\n[[param]]\r\nid = 'inner'\r\n";
  const std::string text = before + "'old'" + after;
  std::vector<std::string> values = {
      "",     "My Effect", "say \"hi\"",   "\"it's\"",     "\"\"x\"\"", "a\\b", "one\ntwo", "a\\b\nc",
      "a\rb", "a\r\nb",    "x\n\"\"\"'''", "\x01\x1B\x7F", "tab\there", "é😀",   "'''\\\"",  "\n",
  };
  const std::vector<std::string> pieces = {"a", " ", "\"", "'", "\\", "\n", "\r", "\t", "\x01", "é"};
  // The fixed seed gives the same 2000 values on each run.
  std::mt19937 random(11);
  for (int i = 0; i < 2000; ++i) {
    std::string value;
    for (int n = static_cast<int>(random() % 10); n > 0; --n) value += pieces[random() % pieces.size()];
    values.push_back(value);
  }
  for (const std::string& value : values) {
    const auto edited = set_manifest_string(text, "id", value);
    ASSERT_TRUE(edited) << value;
    ASSERT_TRUE(edited->starts_with(before)) << value;
    ASSERT_TRUE(edited->ends_with(after)) << value;
    ASSERT_EQ(read_manifest_id(*edited), value) << *edited;
  }
}

}  // namespace
}  // namespace kyr_plugins
