#pragma once
// A test fixture for the history's spill file: TMPDIR points at a directory of
// the test's own, the blob store's warnings are collected, and everything is
// put back afterwards.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kyr_core/log.hpp"

namespace kyr_doc {

class SpillFixture : public testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = std::getenv("TMPDIR")) old_tmpdir_ = old;
    std::string pattern = (std::filesystem::temp_directory_path() / "kyr-doc-spill-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    setenv("TMPDIR", dir_.c_str(), 1);
    kyr_core::set_log_observer([this](kyr_core::LogLevel level, std::string_view target, std::string_view message) {
      if (level == kyr_core::LogLevel::Warn && target == "kyr_doc::blob") warnings_.emplace_back(message);
    });
  }

  void TearDown() override {
    kyr_core::set_log_observer({});
    if (old_tmpdir_) {
      setenv("TMPDIR", old_tmpdir_->c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
    std::filesystem::remove_all(dir_);
  }

  bool dir_is_empty() const { return std::filesystem::is_empty(dir_); }

  // The size on disk of the one spill file open in the fixture's directory
  // (it has no name there, so it is found among the process's open files).
  std::uintmax_t spill_file_size() const {
    std::optional<std::uintmax_t> size;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      const std::filesystem::path target = std::filesystem::read_symlink(fd.path(), ec);
      if (ec || !target.string().starts_with(dir_.string() + "/")) continue;
      EXPECT_FALSE(size) << "more than one spill file";
      size = std::filesystem::file_size(fd.path(), ec);
      EXPECT_FALSE(ec) << ec.message();
    }
    EXPECT_TRUE(size) << "no spill file";
    return size.value_or(0);
  }

  std::filesystem::path dir_;
  std::optional<std::string> old_tmpdir_;
  std::vector<std::string> warnings_;
};

}  // namespace kyr_doc
