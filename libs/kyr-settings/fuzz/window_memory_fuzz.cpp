// libFuzzer target for the window record: any bytes either fail with an error
// text or give a record whose written text reads back to the same text. The
// same bytes left as the stored record file are read by the path the editor
// reads at start-up: a record that reads is taken as it is, with a notice only
// when a field was set aside; any other bytes give the default window, a
// notice, and the file set aside.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "kyr_settings/window_memory.hpp"

namespace {

// A new settings folder under $TMPDIR (or /tmp).
std::filesystem::path make_settings_folder() {
  const char* base = std::getenv("TMPDIR");
  std::string name = std::string(base && *base ? base : "/tmp") + "/brelva-fuzz-XXXXXX";
  if (!::mkdtemp(name.data())) std::abort();
  return std::filesystem::path(name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kyr_settings;
  // Every unreadable record is logged; a million of them say nothing new.
  static const bool quiet = [] { return ::setenv("SPDLOG_LEVEL", "off", 0) == 0; }();
  (void)quiet;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  ReadLosses losses;
  const auto record = read_window_memory(text, &losses);
  if (record) {
    const auto once = write_window_memory(*record);
    if (!once) __builtin_trap();
    const auto again = read_window_memory(*once);
    if (!again || *again != *record) __builtin_trap();
    const auto twice = write_window_memory(*again);
    if (!twice || *twice != *once) __builtin_trap();
  } else if (record.error().message().empty()) {
    __builtin_trap();
  }

  const std::filesystem::path folder = make_settings_folder();
  {
    std::ofstream file(folder / std::string(kWindowMemoryKey), std::ios::binary | std::ios::trunc);
    file.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!file) std::abort();
  }
  KeyValueStore store(folder);
  Notices notices;
  const WindowMemory loaded = load_window_memory(store, notices);
  if (record ? (loaded != *record || notices.empty() != losses.empty())
             : (loaded != WindowMemory{} || notices.empty()))
    __builtin_trap();
  // The record and what was set aside go with their folder.
  std::filesystem::remove_all(folder);
  return 0;
}
