#include "platform/application_bus.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace brelva::platform {
namespace {

TEST(ApplicationBus, ObjectPathFollowsTheIdentifier) {
  EXPECT_EQ(application_object_path("brelva.builtin"), "/brelva/builtin");
  EXPECT_EQ(application_object_path("org.example.my-app"), "/org/example/my_app");
}

// Tests restore what they change in the environment.
struct ScopedVariable {
  ScopedVariable(const char* name, const char* value) : name(name) {
    if (const char* old = std::getenv(name)) kept = old;
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  ~ScopedVariable() { kept ? ::setenv(name, kept->c_str(), 1) : ::unsetenv(name); }
  const char* name;
  std::optional<std::string> kept;
};

TEST(ApplicationBus, AddressIsTheSessionsOrNone) {
  const std::filesystem::path folder = std::filesystem::path(::testing::TempDir()) / "bus-address";
  std::filesystem::create_directories(folder);
  {
    ScopedVariable address("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nowhere");
    EXPECT_EQ(session_bus_address(), "unix:path=/nowhere");
  }
  ScopedVariable address("DBUS_SESSION_BUS_ADDRESS", nullptr);
  ScopedVariable runtime("XDG_RUNTIME_DIR", folder.c_str());
  // No socket there: no bus is started for the editor.
  EXPECT_EQ(session_bus_address(), "");
  // Without an address the editor starts on its own, at once.
  EXPECT_FALSE(start_application_bus("", "brelva.builtin", {}, {}).handed_over);
  EXPECT_FALSE(start_application_bus("unix:path=/nowhere", "brelva.builtin", {}, {}).service);
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace brelva::platform
