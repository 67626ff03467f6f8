/*
 * Checks how plugins share one GPU device: a PluginGpuSlot opens it on the first get, keeps that
 * device or one final failure, and replaces a lost device on the next get. The slot tests pass in
 * a fake opener, whose call count shows how often a device was really made, and compare the log
 * lines word for word. The other tests read environment variables into GpuEnvironment and hand
 * such settings to open_plugin_device, which needs a real Vulkan driver to succeed. The log
 * observer and the environment outlive a single test, so scoped objects set them and put them
 * back.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kyr_core/log.hpp"
#include "kyr_plugins/gpu.hpp"
#include "vulkan_device.hpp"

namespace kyr_plugins {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Collects what the plugin GPU logs while it lives.
class GpuLog {
 public:
  // The observer holds a bare pointer to this object, so the log must stay where it was built.
  // Tests declare it before the slot, which makes it outlive the slot and catch whatever the slot
  // logs.
  GpuLog() {
    kyr_core::set_log_observer([this](kyr_core::LogLevel level, std::string_view target, std::string_view message) {
      if (target != "kyr_plugins::gpu") return;
      std::lock_guard guard(lock_);
      lines_.push_back({level, std::string(message)});
    });
  }
  // Runs before the members are destroyed, so the observer is replaced while the mutex and the
  // vector it uses still exist.
  ~GpuLog() { kyr_core::set_log_observer({}); }

  // Returns a copy made under the lock, so a caller can walk the lines while another thread still
  // logs.
  std::vector<std::pair<kyr_core::LogLevel, std::string>> lines() {
    std::lock_guard guard(lock_);
    return lines_;
  }

 private:
  std::mutex lock_;
  std::vector<std::pair<kyr_core::LogLevel, std::string>> lines_;
};

// The adapter fields are the ones the slot's log line shows, as in "device 1 (Vulkan, Cpu)". The
// null third argument means no real device stands behind it, so slot tests run without a GPU.
SharedPluginGpu stand_in(std::string name) {
  GpuAdapterInfo info;
  info.name = std::move(name);
  info.backend = "Vulkan";
  info.device_type = "Cpu";
  return std::make_shared<PluginGpu>(std::move(info), GpuLimits{}, nullptr);
}

// An opener that counts its calls and hands out stand-ins, or fails.
struct FakeOpener {
  std::atomic<int> calls{0};
  // Read on each call of the opener, so a test can let the first opening succeed and set this
  // afterwards to make the next one fail.
  std::optional<std::string> failure;

  // The closure points back to this object, which must outlive it. Several closures from one
  // FakeOpener share the same counter.
  PluginGpuSlot::Opener opener() {
    return [this]() -> std::expected<SharedPluginGpu, std::string> {
      // Counted before the failure check, so failed openings show up in calls too.
      const int n = ++calls;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // lets a second caller arrive meanwhile
      if (failure) return std::unexpected(*failure);
      return stand_in("device " + std::to_string(n));
    };
  }
};

TEST(PluginGpuSlot, OpensOnceAndSharesTheDevice) {
  GpuLog log;
  PluginGpuSlot slot;
  FakeOpener open;
  // A slot that was not used yet reports no failure.
  EXPECT_EQ(slot.failure(), std::nullopt);

  // Each thread writes its own result, and both are read only after the joins, so the results need
  // no lock.
  std::expected<SharedPluginGpu, std::string> a, b;
  std::thread first([&] { a = slot.get(open.opener()); });
  std::thread second([&] { b = slot.get(open.opener()); });
  first.join();
  second.join();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  // Without waiting for the opening in progress, the second thread would start another one during
  // the 20 ms sleep and the count would be 2.
  EXPECT_EQ(open.calls, 1);
  // A prewarm-style call whose result is dropped leaves the device in the slot.
  (void)slot.get(open.opener());
  EXPECT_EQ(open.calls, 1);
  EXPECT_EQ(slot.failure(), std::nullopt);
  const auto lines = log.lines();
  // Three gets, one line: the device is announced when it is opened, not when it is handed out.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].first, kyr_core::LogLevel::Info);
  EXPECT_EQ(lines[0].second, "plugin GPU: device 1 (Vulkan, Cpu)");
}

TEST(PluginGpuSlot, FailureIsFinalAndLoggedOnce) {
  GpuLog log;
  PluginGpuSlot slot;
  FakeOpener open;
  open.failure = "no GPU adapter: none here";
  // The second and third rounds must return the stored error without calling the opener again.
  for (int i = 0; i < 3; ++i) {
    auto gpu = slot.get(open.opener());
    ASSERT_FALSE(gpu);
    EXPECT_EQ(gpu.error(), "no GPU adapter: none here");
  }
  EXPECT_EQ(open.calls, 1);
  EXPECT_EQ(slot.failure(), "no GPU adapter: none here");
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].first, kyr_core::LogLevel::Warn);
  // The error text already starts with "no GPU adapter", so the prefix makes "no GPU" appear twice
  // in the line.
  EXPECT_EQ(lines[0].second, "no GPU for plugins: no GPU adapter: none here");
}

TEST(PluginGpuSlot, LostDeviceIsReplacedOnNextUse) {
  GpuLog log;
  PluginGpuSlot slot;
  FakeOpener open;
  // Holding the old devices here keeps their addresses from being reused, so comparing pointers
  // below really tells devices apart.
  const SharedPluginGpu first = *slot.get(open.opener());
  on_gpu_device_lost(*first, "Unknown", "the driver reset");
  // A repeated report for the same device must add no second warning; the message list at the end
  // would show it.
  on_gpu_device_lost(*first, "Unknown", "reported twice");
  const SharedPluginGpu second = *slot.get(open.opener());
  EXPECT_NE(first, second);
  EXPECT_TRUE(first->is_lost());
  EXPECT_FALSE(second->is_lost());

  // Discarding a device that was already replaced leaves the current one alone.
  slot.discard(first);
  EXPECT_EQ(*slot.get(open.opener()), second);
  // Discarding the current one empties the slot: the next use opens again, silently.
  slot.discard(second);
  EXPECT_TRUE(second->is_lost());
  EXPECT_NE(*slot.get(open.opener()), second);
  // One opening for the first device, one after the loss, one after the discard.
  EXPECT_EQ(open.calls, 3);

  std::vector<std::string> messages;
  for (const auto& [level, message] : log.lines())
    if (level == kyr_core::LogLevel::Warn) messages.push_back(message);
  // Two warnings for two replacements: the discarded device brings none. The Info lines for opened
  // devices are filtered out above.
  EXPECT_THAT(messages, ::testing::ElementsAre("plugin GPU device lost (Unknown): the driver reset",
                                               "plugin GPU device was lost; creating a new one"));
}

TEST(PluginGpuSlot, FailedReopeningOfALostDeviceIsFinal) {
  PluginGpuSlot slot;
  FakeOpener open;
  const SharedPluginGpu gpu = *slot.get(open.opener());
  // Marks the loss directly instead of going through on_gpu_device_lost, since this test looks at
  // the reopening and not at the log.
  gpu->mark_lost();
  open.failure = "could not open the GPU: gone";
  EXPECT_EQ(slot.get(open.opener()).error(), "could not open the GPU: gone");
  EXPECT_EQ(slot.failure(), "could not open the GPU: gone");
}

TEST(PluginGpuErrors, UncapturedErrorIsLogged) {
  GpuLog log;
  on_uncaptured_gpu_error("something odd");
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].first, kyr_core::LogLevel::Error);
  EXPECT_EQ(lines[0].second, "plugin GPU error: something odd");
}

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  // Keeps the name as a pointer, so it must outlive the object, as string literals do. The old
  // value is copied because setenv may invalidate what getenv returned. A null value removes the
  // variable.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  // A variable that was not set before is removed again, which differs from leaving it empty:
  // presence alone turns the fallback on.
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(PluginGpuEnvironment, ReadsBothVariables) {
  {
    ScopedEnv backend("BRELVA_GPU_BACKEND", "Metal");
    ScopedEnv fallback("BRELVA_GPU_FALLBACK", "");
    const auto env = GpuEnvironment::from_process();
    EXPECT_EQ(env.backend, "Metal");
    EXPECT_TRUE(env.fallback);  // present, even empty
  }
  // Removes both variables, so values from the shell that started the tests can't change the
  // outcome.
  ScopedEnv backend("BRELVA_GPU_BACKEND", nullptr);
  ScopedEnv fallback("BRELVA_GPU_FALLBACK", nullptr);
  const auto env = GpuEnvironment::from_process();
  EXPECT_EQ(env.backend, std::nullopt);
  EXPECT_FALSE(env.fallback);
}

TEST(PluginGpuOpening, BackendsThisPlatformLacksFindNoAdapter) {
  for (const char* backend : {"metal", "dx12"}) {
    const auto gpu = open_plugin_device(GpuEnvironment{.backend = backend, .fallback = false});
    ASSERT_FALSE(gpu);
    EXPECT_THAT(gpu.error(), StartsWith("no GPU adapter: "));
    EXPECT_THAT(gpu.error(), HasSubstr(backend));
  }
}

TEST(PluginGpuOpening, MissingGpuGivesTheAdapterMessage) {
  // No driver at all: the loader finds nothing to open.
  ScopedEnv drivers("VK_DRIVER_FILES", "/nonexistent/brelva-no-driver.json");
  // Vulkan loaders differ in which of the two variables they read, so both point to a file that
  // does not exist.
  ScopedEnv icds("VK_ICD_FILENAMES", "/nonexistent/brelva-no-driver.json");
  // Asking for the fallback fails as well, because the CPU device also comes from a Vulkan driver.
  for (bool fallback : {false, true}) {
    const auto gpu = open_plugin_device(GpuEnvironment{.backend = std::nullopt, .fallback = fallback});
    ASSERT_FALSE(gpu);
    EXPECT_THAT(gpu.error(), StartsWith("no GPU adapter: "));
  }
}

// On a machine with a GPU the CPU device is only the fallback; on one without,
// both requests end on it.
TEST(PluginGpuOpening, OpensAVulkanDeviceWithItsLimits) {
  // The capital letter matters: "metal" finds no adapter in the test above, while "Metal" and the
  // empty string are expected to open a Vulkan device just as "vulkan" does.
  for (const char* backend : {"vulkan", "Metal", ""}) {
    SCOPED_TRACE(backend);
    auto gpu = open_plugin_device(GpuEnvironment{.backend = backend, .fallback = false});
    // A skip returns from the whole test, so the CPU request below is not tried either.
    if (!gpu) GTEST_SKIP() << "no Vulkan device here: " << gpu.error();
    EXPECT_EQ((*gpu)->adapter_info().backend, "Vulkan");
    EXPECT_FALSE((*gpu)->adapter_info().name.empty());
    // 1u << 20 is 1048576, a low bar that limits left at zero would still miss.
    EXPECT_GE((*gpu)->limits().max_storage_buffer_binding_size, 1u << 20);
    EXPECT_GE((*gpu)->limits().max_buffer_size, 1u << 20);
    EXPECT_NE((*gpu)->vulkan(), nullptr);
  }
  auto cpu = open_plugin_device(GpuEnvironment{.backend = "vulkan", .fallback = true});
  if (!cpu) GTEST_SKIP() << "no CPU Vulkan device here: " << cpu.error();
  EXPECT_EQ((*cpu)->adapter_info().device_type, "Cpu");
}

}  // namespace
}  // namespace kyr_plugins
