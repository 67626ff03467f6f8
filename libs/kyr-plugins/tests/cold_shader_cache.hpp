#pragma once
// Mesa's shader cache in an empty folder of the test's own, so that the CPU
// device compiles a shader in full whatever earlier runs left; a death test's
// child keeps its parent's folder.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace kyr_plugins::testing {

class ColdShaderCache {
 public:
  ColdShaderCache() {
    if (!GTEST_FLAG_GET(internal_run_death_test).empty()) return;
    std::string pattern = (std::filesystem::temp_directory_path() / "kyr-plugins-cache-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return;
    dir_ = pattern;
    setenv("MESA_SHADER_CACHE_DIR", dir_.c_str(), 1);
  }
  ~ColdShaderCache() {
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }
  ColdShaderCache(const ColdShaderCache&) = delete;
  ColdShaderCache& operator=(const ColdShaderCache&) = delete;

 private:
  std::string dir_;
};

}  // namespace kyr_plugins::testing
