#include "platform/application_bus.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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

// A session bus that takes connections and then never answers: either not a
// word, or it speaks the greeting of the bus protocol (the login) and falls
// silent once the client begins.
class SilentBus {
 public:
  SilentBus(const std::filesystem::path& socket, bool logs_in) : path_(socket), logs_in_(logs_in) {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 8) != 0)
      ADD_FAILURE() << "cannot listen on " << socket;
    thread_ = std::thread([this] { serve(); });
  }
  ~SilentBus() {
    // Ends the blocked accept and reads.
    ::shutdown(listener_, SHUT_RDWR);
    for (int client : clients_) ::shutdown(client, SHUT_RDWR);
    thread_.join();
    for (int client : clients_) ::close(client);
    ::close(listener_);
    std::filesystem::remove(path_);
  }
  std::string address() const { return "unix:path=" + path_.string(); }

 private:
  void serve() {
    for (;;) {
      const int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) return;
      clients_.push_back(client);
      if (logs_in_) log_in(client);
    }
  }
  // Answers the login line by line until the client begins.
  static void log_in(int client) {
    std::string line;
    char c = 0;
    while (::read(client, &c, 1) == 1) {
      if (c == '\0') continue;
      if (c != '\n') {
        line.push_back(c);
        continue;
      }
      if (!line.empty() && line.back() == '\r') line.pop_back();
      std::string answer;
      if (line == "AUTH") answer = "REJECTED EXTERNAL\r\n";
      else if (line.starts_with("AUTH EXTERNAL")) answer = "OK 0123456789abcdef0123456789abcdef\r\n";
      else if (line == "NEGOTIATE_UNIX_FD") answer = "AGREE_UNIX_FD\r\n";
      else if (line == "BEGIN") return;
      else answer = "ERROR\r\n";
      if (::write(client, answer.data(), answer.size()) < 0) return;
      line.clear();
    }
  }

  std::filesystem::path path_;
  bool logs_in_;
  int listener_ = -1;
  std::vector<int> clients_;
  std::thread thread_;
};

// A bus that never answers holds the start no longer than its limit: the
// start is an editor of its own, neither handing over nor answering. Whether
// it falls silent at once or after the login (where the bus's greeting
// cannot be cut short), and whether files were to be handed over or not.
TEST(ApplicationBus, ABusThatNeverAnswersHoldsTheStartOnlyItsLimit) {
  const std::filesystem::path folder = std::filesystem::path(::testing::TempDir()) / "silent-bus";
  std::filesystem::create_directories(folder);
  const std::vector<std::string> files{"file:///pictures/picture.png"};
  for (const bool logs_in : {false, true}) {
    for (const std::size_t count : {0u, 1u}) {
      SCOPED_TRACE(::testing::Message() << (logs_in ? "after the login" : "at once") << ", files " << count);
      SilentBus bus(folder / "bus", logs_in);
      auto start = std::async(std::launch::async, [&] {
        return start_application_bus(bus.address(), "brelva.builtin", std::span(files).first(count), {},
                                     std::chrono::milliseconds(200));
      });
      // Far past the limit: only a start that waits on the bus without end takes this long.
      ASSERT_EQ(start.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the start waits on the bus";
      const ApplicationBusStart started = start.get();
      EXPECT_FALSE(started.handed_over);
      EXPECT_FALSE(started.service);
    }
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace brelva::platform
