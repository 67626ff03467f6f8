#include "platform/first_draw.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace brelva::platform {
namespace {

// Sets an environment variable for the test's scope, and puts back what was there.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    set(value);
  }
  ~ScopedEnv() { set(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void set(const std::optional<std::string>& value) {
    if (value)
      setenv(name_, value->c_str(), 1);
    else
      unsetenv(name_);
  }
  const char* name_;
  std::optional<std::string> old_;
};

// A start that compiled the first frame's code lets the next start of the
// same program over the same cache skip the compile beside the window; a
// cache elsewhere, or the driver told to keep its cache elsewhere or none,
// does not.
TEST(FirstDrawCode, KeptOnlyForTheCacheItWasCompiledInto) {
  const std::filesystem::path root = std::filesystem::path(testing::TempDir()) / "first_draw_code_kept";
  std::filesystem::remove_all(root);
  ScopedEnv cache("XDG_CACHE_HOME", (root / "one").string());
  ScopedEnv driver_cache("MESA_SHADER_CACHE_DIR", std::nullopt);
  ScopedEnv disabled("MESA_SHADER_CACHE_DISABLE", std::nullopt);

  // What the driver keeps in its cache beside the program's.
  const std::filesystem::path driver_entry = root / "one" / "mesa_shader_cache" / "00" / "entry";
  std::filesystem::create_directories(driver_entry.parent_path());
  std::ofstream(driver_entry) << "code";

  EXPECT_FALSE(detail::first_draw_code_kept()) << "nothing was compiled yet";
  detail::remember_first_draw_code_kept();
  EXPECT_TRUE(detail::first_draw_code_kept());
  {
    std::filesystem::remove_all(driver_entry.parent_path());
    EXPECT_FALSE(detail::first_draw_code_kept()) << "the driver's cache was emptied";
    std::filesystem::create_directories(driver_entry.parent_path());
    std::ofstream(driver_entry) << "code";
  }
  {
    ScopedEnv elsewhere("XDG_CACHE_HOME", (root / "two").string());
    EXPECT_FALSE(detail::first_draw_code_kept()) << "another cache folder";
  }
  {
    ScopedEnv moved("MESA_SHADER_CACHE_DIR", (root / "shaders").string());
    EXPECT_FALSE(detail::first_draw_code_kept()) << "the driver's cache moved";
    // The move was there when the code was compiled.
    std::filesystem::create_directories(root / "shaders" / "mesa_shader_cache" / "00");
    std::ofstream(root / "shaders" / "mesa_shader_cache" / "00" / "entry") << "code";
    detail::remember_first_draw_code_kept();
    EXPECT_TRUE(detail::first_draw_code_kept()) << "kept in the moved cache";
  }
  EXPECT_FALSE(detail::first_draw_code_kept()) << "noted for the moved cache";
  detail::remember_first_draw_code_kept();
  {
    ScopedEnv off("MESA_SHADER_CACHE_DISABLE", "true");
    EXPECT_FALSE(detail::first_draw_code_kept()) << "the driver keeps no cache";
  }
  EXPECT_TRUE(detail::first_draw_code_kept());
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace brelva::platform
