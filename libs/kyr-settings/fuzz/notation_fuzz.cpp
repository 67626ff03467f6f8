// libFuzzer target for the stored-text reader: any bytes either fail with an
// error text or give a tree whose compact form reads back to the same compact
// form, unless a string of it holds an escape that could not be read, which
// is not written. The record readers built on it never crash, and a record that reads
// is written as a text that reads and writes back to that same text, with no
// field set aside: what a reader keeps is what the editor itself takes.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kyr_settings/brushes.hpp"
#include "kyr_settings/notation.hpp"
#include "kyr_settings/plugins.hpp"
#include "kyr_settings/settings.hpp"

namespace {

// `read` with the losses of a reader that sets fields aside.
template <typename Read, typename Write>
void check_nothing_set_aside_once_written(std::string_view text, Read read, Write write) {
  kyr_settings::ReadLosses losses;
  const auto record = read(text, &losses);
  if (!record) return;
  if (losses.fields.size() != losses.reasons.size()) __builtin_trap();
  kyr_settings::ReadLosses again;
  if (!read(write(*record).value(), &again) || !again.empty()) __builtin_trap();
}

template <typename Read, typename Write>
void check_fixed_point(std::string_view text, Read read, Write write) {
  const auto record = read(text);
  if (!record) {
    if (record.error().message().empty()) __builtin_trap();
    return;
  }
  const auto once = write(*record);
  if (!once) __builtin_trap();  // a record's texts are UTF-8 and its paths bytes: every record that reads can be written
  const auto again = read(*once);
  if (!again) __builtin_trap();
  const auto twice = write(*again);
  if (!twice || *twice != *once) __builtin_trap();
}

bool holds_broken_escape(const kyr_settings::Value& value) {
  if (value.broken_escape) return true;
  for (const kyr_settings::Value& item : value.items)
    if (holds_broken_escape(item)) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kyr_settings;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const auto tree = parse_notation(text);
  if (!tree) {
    if (tree.error().message().empty()) __builtin_trap();
    return 0;
  }
  const auto write_tree = [](const Value& value) {
    NotationWriter writer;
    write_value(writer, value);
    return std::move(writer).finish();
  };
  if (holds_broken_escape(*tree)) {
    if (write_tree(*tree)) __builtin_trap();
  } else {
    check_fixed_point(text, [](std::string_view t) { return parse_notation(t); }, write_tree);
  }
  check_fixed_point(
      text, [](std::string_view t) { return read_stored_plugins(t); }, write_stored_plugins);
  check_fixed_point(
      text, [](std::string_view t) { return read_settings(t); }, write_settings);
  auto write_library = [](const std::vector<kyr_brush::BrushPreset>& presets) { return write_brush_library(presets); };
  check_fixed_point(
      text, [](std::string_view t) { return read_brush_library(t); }, write_library);
  check_nothing_set_aside_once_written(text, read_settings, write_settings);
  check_nothing_set_aside_once_written(text, read_brush_library, write_library);
  check_fixed_point(
      text, [](std::string_view t) { return read_brush_tags(t, BrushTags{}); }, write_brush_tags);
  return 0;
}
