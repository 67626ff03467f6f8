// Each test program waits for the background workers its tests started
// before it ends, so that none runs on while the program's globals are
// destroyed under it.
#include <gtest/gtest.h>

#include <chrono>

#include "app/core/jobs.hpp"

namespace {

class WaitForWorkers : public ::testing::Environment {
 public:
  void TearDown() override {
    EXPECT_TRUE(brelva::wait_for_workers(std::chrono::seconds(20))) << "background workers still ran at the end";
  }
};

[[maybe_unused]] ::testing::Environment* const wait_for_workers_at_end =
    ::testing::AddGlobalTestEnvironment(new WaitForWorkers);

}  // namespace
