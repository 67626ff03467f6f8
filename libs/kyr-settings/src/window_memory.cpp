/*
 * Converts the remembered window placement, inspector width and flags to notation text and back,
 * and moves that text through a key-value store. Loading parses the text to a value tree and
 * passes its fields to one callback, which tells them apart by their index in a name table. The
 * placement is gathered on the side and joins the result once its size proves usable.
 */
#include "kyr_settings/window_memory.hpp"

#include <array>
#include <cmath>
#include <cstdint>

#include "kyr_core/try.hpp"
#include "record_read.hpp"

namespace kyr_settings {

namespace {

// The order matters: the callback in read_window_memory tests indexes 0 to 5 and takes any other
// as flags, and the size check relies on seen[2] and seen[3]. Moving or inserting a name means
// renumbering both.
constexpr std::array<std::string_view, 7> kWindowMemoryFields = {
    "x", "y", "width", "height", "maximized", "inspector_width", "flags"};

// The window systems carry a window's side in 16 bits: a larger stored side
// would reach the display server cut to its low bits (65536 as 0, which the
// server refuses, ending the program before its first frame).
constexpr std::uint64_t kMaxWindowSide = 65535;

// The magnitude is bounded before the cast, so the int conversion and the negation both stay in
// range. With 1 << 20 = 1048576, -1048576 reads and a magnitude of 1048577 is refused with either
// sign.
Result<int> read_window_coordinate(const Value& value) {
  constexpr std::uint64_t limit = 1u << 20;
  if (value.kind != Value::Kind::Integer || value.magnitude > limit)
    return std::unexpected(expected_but_found("a screen coordinate", value));
  const int magnitude = static_cast<int>(value.magnitude);
  return value.negative ? -magnitude : magnitude;
}

}  // namespace

// A missing flag is inserted with the fallback, so from then on it is written out like the others,
// and a later call with another fallback still gets the stored value. The reference points into
// the map and ends with its entry.
bool& flag_or_default(WindowMemory& memory, std::string_view id, bool fallback) {
  auto found = memory.flags.find(id);
  if (found == memory.flags.end()) found = memory.flags.emplace(std::string(id), fallback).first;
  return found->second;
}

Result<WindowMemory> read_window_memory(std::string_view text, ReadLosses* losses) {
  Value tree;
  KYR_TRY_ASSIGN(tree, parse_notation(text));
  WindowMemory memory;
  WindowPlacement placement;
  std::vector<bool> seen;
  KYR_TRY_ASSIGN(seen, read_record_fields(
                           tree, "WindowMemory", kWindowMemoryFields, SetAside(losses),
                           [&](std::size_t i, const Value& field) -> Status {
                             if (i == 0 || i == 1) {
                               KYR_TRY_ASSIGN((i == 0 ? placement.x : placement.y), read_window_coordinate(field));
                               return {};
                             }
                             if (i == 2 || i == 3) {
                               std::uint64_t side = 0;
                               KYR_TRY_ASSIGN(side, read_unsigned(field, kMaxWindowSide, "a window side of at most 65535"));
                               (i == 2 ? placement.width : placement.height) = static_cast<int>(side);
                               return {};
                             }
                             if (i == 4) {
                               KYR_TRY_ASSIGN(placement.maximized, read_bool(field));
                               return {};
                             }
                             if (i == 5) {
                               float width = 0;
                               KYR_TRY_ASSIGN(width, read_f32(field));
                               if (!std::isfinite(width))
                                 return std::unexpected(expected_but_found("a finite width", field));
                               memory.inspector_width = width;
                               return {};
                             }
                             if (field.kind != Value::Kind::Map)
                               return std::unexpected(expected_but_found("a map", field));
                             std::map<std::string, bool, std::less<>> flags;
                             // Keys and values alternate in items, so six items make three flags,
                             // and k / 2 below is the number of pairs already visited.
                             const std::size_t count = field.items.size() / 2;
                             // The interface has a few dozen flags; those past the bound are set aside.
                             if (count > kMaxWindowFlags) SetAside(losses).clamped("flags");
                             for (std::size_t k = 0; k + 1 < field.items.size() && k / 2 < kMaxWindowFlags; k += 2) {
                               std::string name;
                               KYR_TRY_ASSIGN(name, read_string(field.items[k]));
                               bool value = false;
                               KYR_TRY_ASSIGN(value, read_bool(field.items[k + 1]));
                               // A repeated name keeps its last value.
                               flags[std::move(name)] = value;
                             }
                             // The flags are built in a local map and moved in whole: if a key or
                             // value fails to read, memory.flags stays as it was.
                             memory.flags = std::move(flags);
                             return {};
                           }));
  // A window without a size of its own takes the default one.
  if (seen[2] && seen[3] && placement.width > 0 && placement.height > 0) memory.placement = placement;
  return memory;
}

Result<std::string> write_window_memory(const WindowMemory& memory) {
  NotationWriter writer;
  writer.begin_record("WindowMemory");
  // Without a placement these five fields are left out, which reads back as no placement.
  if (memory.placement) {
    const WindowPlacement& p = *memory.placement;
    writer.field("x");
    writer.write_i64(p.x);
    writer.field("y");
    writer.write_i64(p.y);
    writer.field("width");
    // A negative side would turn into a huge unsigned number; written as 0, it reads back as a
    // window without a placement.
    writer.write_u64(static_cast<std::uint64_t>(std::max(p.width, 0)));
    writer.field("height");
    writer.write_u64(static_cast<std::uint64_t>(std::max(p.height, 0)));
    writer.field("maximized");
    writer.write_bool(p.maximized);
  }
  writer.field("inspector_width");
  writer.write_f32(memory.inspector_width);
  writer.field("flags");
  writer.begin_map();
  for (const auto& [name, value] : memory.flags) {
    writer.map_key_str(name);
    writer.write_bool(value);
  }
  writer.end_map();
  writer.end_record();
  return std::move(writer).finish();
}

// When the store yields no usable memory the caller gets a default one, so there is no error to
// handle at the call.
WindowMemory load_window_memory(KeyValueStore& store, Notices& notices) {
  auto memory = load_entry_setting_aside(
      store, kWindowMemoryKey, "window and panel layout", notices,
      [](std::string_view text, ReadLosses& losses) { return read_window_memory(text, &losses); });
  return memory ? std::move(*memory) : WindowMemory{};
}

bool save_window_memory(KeyValueStore& store, const WindowMemory& memory) {
  return save_entry(store, kWindowMemoryKey, write_window_memory(memory));
}

}  // namespace kyr_settings
