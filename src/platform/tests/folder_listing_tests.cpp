/*
 * Checks how a folder is listed and how a file chooser works out names, typed paths and recent
 * folders. The listing tests run on a real temporary folder, built by the fixture before each test
 * and removed after it. The other tests pass in made-up names and paths and compare the results
 * from tables of cases.
 */
#include "platform/folder_listing.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "app/state.hpp"

namespace brelva::platform {
namespace {

namespace fs = std::filesystem;

struct FolderListing : ::testing::Test {
  fs::path folder;

  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "brelva-listing-XXXXXX").string();
    folder = ::mkdtemp(pattern.data());
    for (const char* name : {"sub", "Alpha", ".hidden"}) fs::create_directory(folder / name);
    // "png" has no extension and "sub.png.txt" has png only in its middle, so neither may pass a
    // png filter.
    for (const char* name : {"b.png", "A.PNG", "a.png", "c.jpg", "notes.txt", ".secret.png", "png", "sub.png.txt"})
      std::ofstream(folder / name) << "x";
    fs::create_directory_symlink(folder / "sub", folder / "linked");
    // The target is never created, which makes this the broken link.
    fs::create_symlink(folder / "nowhere.png", folder / "gone.png");
  }
  void TearDown() override { fs::remove_all(folder); }

  // Folders come back with a slash added, so one comparison of strings checks the order, the names
  // and what counts as a folder.
  std::vector<std::string> listed(std::vector<std::string> extensions, bool hidden = false, bool files = true) {
    ListingOptions options;
    options.extensions = extensions;
    options.show_hidden = hidden;
    options.files = files;
    auto entries = list_folder(folder, options);
    EXPECT_TRUE(entries.has_value()) << entries.error();
    std::vector<std::string> names;
    // On an error this walks an empty list, so the test reports the failure and goes on instead of
    // reading a value that is not there.
    for (const FolderEntry& entry : entries.value_or(std::vector<FolderEntry>{}))
      names.push_back(entry.folder ? entry.name + "/" : entry.name);
    return names;
  }
};

TEST_F(FolderListing, FoldersFirstThenMatchingFilesSortedByName) {
  // Folders pass every filter, a link counts as what it points to and a broken one as a file;
  // case does not decide the order (A.PNG beside a.png) nor the match.
  EXPECT_EQ(listed({"png"}),
            (std::vector<std::string>{"Alpha/", "linked/", "sub/", "A.PNG", "a.png", "b.png", "gone.png"}));
  EXPECT_EQ(listed({"JPG", "txt"}),
            (std::vector<std::string>{"Alpha/", "linked/", "sub/", "c.jpg", "notes.txt", "sub.png.txt"}));
  // No extensions means no filter: even "png", which has none, is listed, while hidden names stay
  // out.
  EXPECT_EQ(listed({}), (std::vector<std::string>{"Alpha/", "linked/", "sub/", "A.PNG", "a.png", "b.png", "c.jpg",
                                                  "gone.png", "notes.txt", "png", "sub.png.txt"}));
  EXPECT_EQ(listed({"png"}, true), (std::vector<std::string>{".hidden/", "Alpha/", "linked/", "sub/", ".secret.png",
                                                             "A.PNG", "a.png", "b.png", "gone.png"}));
  EXPECT_EQ(listed({}, false, false), (std::vector<std::string>{"Alpha/", "linked/", "sub/"}));
}

TEST_F(FolderListing, AFolderThatCannotBeReadIsAnErrorNamingIt) {
  // One path does not exist and the other is a file; both must give an error, not an empty list.
  for (const fs::path& path : {folder / "missing", folder / "b.png"}) {
    auto entries = list_folder(path, {});
    ASSERT_FALSE(entries.has_value()) << path;
    EXPECT_NE(entries.error().find(path.string()), std::string::npos) << entries.error();
  }
}

TEST(ChooserNames, SaveNameFollowsTheChosenFormat) {
  const std::vector<FileFilter> filters{{"PNG", {"png"}}, {"JPEG", {"jpg", "jpeg"}}, {"Any", {}}};
  struct Case {
    const char* name;
    std::size_t chosen;
    const char* switched;  // after choosing the filter
    const char* saved;     // when accepted with it chosen
  };
  // Switching the filter replaces a known extension with the filter's first: photo.png under JPEG
  // becomes photo.jpg. Saving keeps any extension that one of the filters knows, so the same name
  // stays photo.png. In "my.photo" the ending belongs to no filter, so it counts as part of the
  // name and .jpg is added after it.
  for (const Case& c : {
           Case{"photo.png", 1, "photo.jpg", "photo.png"},  // a typed extension of a format stays
           Case{"photo.JPEG", 1, "photo.JPEG", "photo.JPEG"},
           Case{"photo.jpeg", 0, "photo.png", "photo.jpeg"},
           Case{"photo", 0, "photo.png", "photo.png"},
           Case{"my.photo", 1, "my.photo.jpg", "my.photo.jpg"},
           Case{"photo.png", 2, "photo.png", "photo.png"},  // a filter without extensions changes nothing
           Case{"photo", 2, "photo", "photo"},
       }) {
    EXPECT_EQ(name_for_filter(c.name, filters, c.chosen), c.switched) << c.name << " " << c.chosen;
    EXPECT_EQ(name_to_save(c.name, filters, c.chosen), c.saved) << c.name << " " << c.chosen;
  }
}

TEST(ChooserNames, TypedPathsAreTakenFromTheFolderOrHome) {
  const fs::path folder = "/pictures/2024";
  const fs::path home = "/home/me";
  struct Case {
    const char* typed;
    const char* path;
  };
  // Paths are compared part by part, so a slash at the end matters: empty input gives the folder
  // with one. "~" means home only alone or before a slash, so "~name" is a plain name in the
  // folder, and ".." is resolved in the result.
  for (const Case& c : {Case{"june", "/pictures/2024/june"}, Case{"../2023/a.png", "/pictures/2023/a.png"},
                        Case{"/tmp/x.png", "/tmp/x.png"}, Case{"~", "/home/me"}, Case{"~/b/", "/home/me/b/"},
                        Case{"", "/pictures/2024/"}, Case{"~name", "/pictures/2024/~name"}})
    EXPECT_EQ(typed_path(folder, c.typed, home), fs::path(c.path)) << c.typed;
}

TEST(ChooserNames, RecentFoldersComeFromTheRecentFilesOnceEach) {
  // "/a//z.png" and "/a/" both lead to "/a", which is already listed, and "bare.png" has no folder
  // to offer. The order is that of first appearance.
  const std::vector<fs::path> files{"/a/x.png", "/b/y.png", "/a//z.png", "bare.png", "/a/"};
  EXPECT_EQ(recent_folders(files), (std::vector<fs::path>{"/a", "/b"}));
}

}  // namespace
}  // namespace brelva::platform
