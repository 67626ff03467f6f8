#include <fmt/format.h>

#include "record_read.hpp"

namespace kyr_settings {

std::size_t field_index(std::span<const std::string_view> names, std::string_view name) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return i;
  }
  return names.size();
}

std::expected<std::vector<bool>, SettingsError> read_record_fields(
    const Value& value, std::string_view record_name, std::span<const std::string_view> names,
    kyr_core::FunctionRef<Status(std::size_t index, const Value& value)> on_field) {
  const Value* record = &value;
  if (value.kind == Value::Kind::Named) {
    if (value.text != record_name) {
      return std::unexpected(error_at(value, fmt::format("Expected struct {} but found `{}`", record_name, value.text)));
    }
    record = value.body();
    if (record == nullptr) return std::unexpected(expected_but_found(fmt::format("struct {}", record_name), value));
  }
  std::vector<bool> seen(names.size(), false);
  if (record->kind == Value::Kind::Unit) return seen;
  if (record->kind != Value::Kind::Record) {
    return std::unexpected(expected_but_found(fmt::format("struct {}", record_name), *record));
  }
  for (std::size_t i = 0; i < record->items.size(); ++i) {
    const std::size_t index = field_index(names, record->names[i]);
    if (index == names.size()) continue;
    if (seen[index]) {
      return std::unexpected(error_at(record->items[i], fmt::format("duplicate field `{}`", names[index])));
    }
    seen[index] = true;
    if (auto read = on_field(index, record->items[i]); !read) return std::unexpected(std::move(read.error()));
  }
  return seen;
}

Status require_fields(const Value& record, std::span<const std::string_view> names, const std::vector<bool>& seen,
                      std::size_t required_count) {
  for (std::size_t i = 0; i < required_count; ++i) {
    if (!seen[i]) return std::unexpected(error_at(record, fmt::format("missing field `{}`", names[i])));
  }
  return {};
}

std::expected<std::string, SettingsError> read_string(const Value& value) {
  if (value.kind != Value::Kind::String) return std::unexpected(expected_but_found("a string", value));
  return value.text;
}

std::expected<bool, SettingsError> read_bool(const Value& value) {
  if (value.kind != Value::Kind::Bool) return std::unexpected(expected_but_found("a boolean", value));
  return value.boolean;
}

std::expected<std::uint64_t, SettingsError> read_unsigned(const Value& value, std::uint64_t max,
                                                          std::string_view expectation) {
  if (value.kind != Value::Kind::Integer || value.negative || value.magnitude > max) {
    return std::unexpected(expected_but_found(expectation, value));
  }
  return value.magnitude;
}

std::expected<float, SettingsError> read_f32(const Value& value) {
  if (value.kind == Value::Kind::Float) return value.number32;
  if (value.kind == Value::Kind::Integer) {
    const auto magnitude = static_cast<float>(value.magnitude);
    return value.negative ? -magnitude : magnitude;
  }
  return std::unexpected(expected_but_found("f32", value));
}

}  // namespace kyr_settings
