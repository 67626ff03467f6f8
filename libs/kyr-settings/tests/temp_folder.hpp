#pragma once
// A folder of its own under the system's temporary folder, removed with everything in it.

#include <unistd.h>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace kyr_settings_test {

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "brelva-settings-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempFolder() { std::filesystem::remove_all(path_); }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

  // The texts set aside for `key` ("<key>.unreadable-…"), in name order.
  std::vector<std::string> set_aside(std::string_view key) const {
    std::vector<std::filesystem::path> paths;
    const std::string prefix = std::string(key) + ".unreadable-";
    for (const auto& entry : std::filesystem::directory_iterator(path_)) {
      if (entry.path().filename().string().starts_with(prefix)) paths.push_back(entry.path());
    }
    std::sort(paths.begin(), paths.end());
    std::vector<std::string> texts;
    for (const auto& file : paths) {
      std::ifstream in(file);
      texts.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return texts;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace kyr_settings_test
