// libFuzzer target for the stored-text reader: any bytes either fail with an
// error text or give a tree whose compact form reads back to the same compact
// form; and the record readers built on it never crash.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kyr_settings/notation.hpp"
#include "kyr_settings/plugins.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kyr_settings;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)read_stored_plugins(text);

  const auto tree = parse_notation(text);
  if (!tree) {
    if (tree.error().message().empty()) __builtin_trap();
    return 0;
  }
  NotationWriter writer;
  write_value(writer, *tree);
  const auto compact = std::move(writer).finish();
  if (!compact) __builtin_trap();
  const auto again = parse_notation(*compact);
  if (!again) __builtin_trap();
  NotationWriter second;
  write_value(second, *again);
  const auto compact_again = std::move(second).finish();
  if (!compact_again || *compact_again != *compact) __builtin_trap();
  return 0;
}
