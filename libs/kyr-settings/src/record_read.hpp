#pragma once
// Shared pieces of the record readers: walking the named fields of a record
// as the stored text gives it, and reading scalar values in their strict form.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kyr_core/function_ref.hpp"
#include "kyr_settings/notation.hpp"

namespace kyr_settings {

using Status = std::expected<void, SettingsError>;

// Index of a field name in `names`, or names.size() for a field to skip.
std::size_t field_index(std::span<const std::string_view> names, std::string_view name);

// A record of the stored text: "(" fields ")", "()", or either preceded by
// `record_name` (any other name fails). Calls `on_field` once per known field
// in text order; a known field given twice fails; unknown fields are skipped.
// Returns which fields were given.
std::expected<std::vector<bool>, SettingsError> read_record_fields(
    const Value& value, std::string_view record_name, std::span<const std::string_view> names,
    kyr_core::FunctionRef<Status(std::size_t index, const Value& value)> on_field);

// The first field of `names` in order that `seen` lacks, as the missing-field error.
Status require_fields(const Value& record, std::span<const std::string_view> names, const std::vector<bool>& seen,
                      std::size_t required_count);

std::expected<std::string, SettingsError> read_string(const Value& value);
std::expected<bool, SettingsError> read_bool(const Value& value);
// An integer literal between 0 and `max`; `expectation` names the type ("u32").
std::expected<std::uint64_t, SettingsError> read_unsigned(const Value& value, std::uint64_t max,
                                                          std::string_view expectation);
// An integer or float literal as a 32-bit float.
std::expected<float, SettingsError> read_f32(const Value& value);

}  // namespace kyr_settings
