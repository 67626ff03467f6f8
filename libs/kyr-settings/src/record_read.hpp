#pragma once
// Shared pieces of the record readers: walking the named fields of a record
// as the stored text gives it, and reading scalar values in their strict form.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kyr_brush/preset.hpp"
#include "kyr_core/function_ref.hpp"
#include "kyr_settings/notation.hpp"
#include "kyr_settings/store.hpp"

namespace kyr_settings {

using Status = std::expected<void, SettingsError>;

// The bounds of what a stored record holds. A name (a font family, a brush,
// a tag, a window flag) is far shorter than this; a text past it is none the
// editor wrote. Plugin sources, tip data and paths have bounds of their own.
inline constexpr std::size_t kMaxStoredTextBytes = 1024;
// The points of a response or pressure curve, the dynamics of a preset and
// the images of an animated tip as a preset holds them; the shortcuts (there
// are a few hundred commands) and the window flags (a few dozen).
inline constexpr std::size_t kMaxCurvePoints = kyr_brush::max_curve_points;
inline constexpr std::size_t kMaxDynamics = kyr_brush::max_preset_dynamics;
inline constexpr std::size_t kMaxTipImages = kyr_brush::max_tip_images;
inline constexpr std::size_t kMaxShortcuts = 1024;
inline constexpr std::size_t kMaxWindowFlags = 4096;

// A list of more than `max` items fails its field.
Status check_count(const Value& list, std::size_t count, std::size_t max);

template <typename T>
using Result = std::expected<T, SettingsError>;

// Index of a field name in `names`, or names.size() for a field to skip.
std::size_t field_index(std::span<const std::string_view> names, std::string_view name);

// Records are read in one of two forms. Straight from the stored text, a
// record is "(" named fields ")" or "()", either preceded by its own name.
// From an already parsed value (the nested records of the settings), a record
// is also a map whose keys are field names or field indices, or a list of the
// field values in field order.
enum class Form : std::uint8_t { Text, Parsed };

struct RecordShape {
  std::string_view record_name;             // "StoredTip"
  std::span<const std::string_view> names;  // the fields in order
  std::uint64_t max_key = UINT64_MAX;       // Parsed: integer keys above this fail the record
  std::string_view short_list_expectation;  // Parsed: a shorter positional list fails with this, when set
};

// Calls `on_field` once per known field in the order given; a known field
// given twice fails; unknown fields are skipped. Returns which fields were given.
std::expected<std::vector<bool>, SettingsError> read_record_fields(
    const Value& value, Form form, const RecordShape& shape,
    kyr_core::FunctionRef<Status(std::size_t index, const Value& value)> on_field);

// The record-shaped reading of the strict text form.
inline std::expected<std::vector<bool>, SettingsError> read_record_fields(
    const Value& value, std::string_view record_name, std::span<const std::string_view> names,
    kyr_core::FunctionRef<Status(std::size_t index, const Value& value)> on_field) {
  return read_record_fields(value, Form::Text, RecordShape{record_name, names, UINT64_MAX, {}}, on_field);
}

// Where a record's reader names the fields it sets aside: the path of the
// record inside its entry and the entry's list of losses (none when the
// caller does not ask).
class SetAside {
 public:
  explicit SetAside(ReadLosses* losses, std::string prefix = {}) : losses_(losses), prefix_(std::move(prefix)) {}
  // The record held by `field` of this one.
  SetAside within(std::string_view field) const;
  // The field took its default; `why` goes to the debug log and the losses.
  void field(std::string_view name, const SettingsError& why) const;
  // The field's number was brought into its range.
  void clamped(std::string_view name) const;

 private:
  ReadLosses* losses_;
  std::string prefix_;  // "options.brushes.paint." or empty
};

// read_record_fields that sets aside a field whose value `on_field` cannot
// use instead of failing the record: `on_field` leaves its target untouched
// when it fails, so the field keeps its default. Only the shape of the record
// itself (a field twice, not a record) still fails it.
std::expected<std::vector<bool>, SettingsError> read_record_fields(
    const Value& value, Form form, const RecordShape& shape, const SetAside& aside,
    kyr_core::FunctionRef<Status(std::size_t index, const Value& value)> on_field);

// The same in the strict text form.
inline std::expected<std::vector<bool>, SettingsError> read_record_fields(
    const Value& value, std::string_view record_name, std::span<const std::string_view> names, const SetAside& aside,
    kyr_core::FunctionRef<Status(std::size_t index, const Value& value)> on_field) {
  return read_record_fields(value, Form::Text, RecordShape{record_name, names, UINT64_MAX, {}}, aside, on_field);
}

// A list: "[…]" in the text form, a list or tuple in the parsed form.
std::expected<const std::vector<Value>*, SettingsError> read_list(const Value& value, Form form);

// An enumeration value: its variant (by name, or by index in the parsed form) and its data, if any.
struct VariantRef {
  std::size_t index = 0;
  const Value* data = nullptr;  // null for a variant given without data
};
// Text form: a bare name or a name with a body in parentheses. Parsed form:
// also a quoted name, or a map of one entry from the name or index to the data.
// `with_data[i]` tells whether variant i carries data; a mismatch fails.
std::expected<VariantRef, SettingsError> read_variant(const Value& value, Form form, std::string_view enum_name,
                                                      std::span<const std::string_view> variants,
                                                      std::span<const bool> with_data);
// `with_data` for a two-variant enumeration whose variants carry no data.
inline constexpr std::array<bool, 2> kNoData2 = {};

// The first field of `names` in order that `seen` lacks, as the missing-field error.
Status require_fields(const Value& record, std::span<const std::string_view> names, const std::vector<bool>& seen,
                      std::size_t required_count);

// A text: valid UTF-8 without a NUL, of at most `max_bytes` bytes.
std::expected<std::string, SettingsError> read_string(const Value& value,
                                                      std::size_t max_bytes = kMaxStoredTextBytes);
// A file name: any bytes but NUL, as usable_path_text takes them.
std::expected<std::string, SettingsError> read_path(const Value& value);
std::expected<bool, SettingsError> read_bool(const Value& value);
// An integer literal between 0 and `max`; `expectation` names the type ("u32").
std::expected<std::uint64_t, SettingsError> read_unsigned(const Value& value, std::uint64_t max,
                                                          std::string_view expectation);
// An integer or float literal as a 32-bit float.
std::expected<float, SettingsError> read_f32(const Value& value);
// A number the editor keeps between `low` and `high`: a finite number outside
// them, however large, takes the nearer end and `name` is named under `aside`
// as brought into range. NaN, the infinities and values of another type fail.
std::expected<float, SettingsError> read_f32_in(const Value& value, float low, float high, const SetAside& aside,
                                                std::string_view name);
// Any number but NaN and the infinities.
std::expected<float, SettingsError> read_finite_f32(const Value& value);
// A whole number the editor keeps between `low` and `high`, brought into them
// as read_f32_in does: an integer of any sign or size (a decimal literal beyond
// 64 bits reads as a float with a whole value). A fraction fails.
std::expected<std::uint64_t, SettingsError> read_unsigned_in(const Value& value, std::uint64_t low, std::uint64_t high,
                                                             const SetAside& aside, std::string_view name);
// An integer literal between 0 and 255 (read_unsigned as "u8").
std::expected<std::uint8_t, SettingsError> read_u8(const Value& value);

// A preset of the brush slots, its fields set aside under `aside`.
std::expected<kyr_brush::BrushPreset, SettingsError> read_brush_preset(const Value& value, const SetAside& aside);

// The positional-list length error: "Expected {} but found N elements instead".
SettingsError length_error(const Value& at, std::string_view expectation, std::size_t found);

}  // namespace kyr_settings
