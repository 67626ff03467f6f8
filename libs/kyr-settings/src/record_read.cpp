/*
 * Turns the generic Value tree into typed data, with errors tied to the Value at fault. Records
 * are matched against a list of field names; a callback reads each known field by its index, and
 * the returned seen flags let require_fields find what is missing. Form::Parsed accepts more
 * shapes than Form::Text, such as maps and lists for records. SetAside notes fields that were
 * dropped or clamped, so that one bad field need not cost the whole record.
 */
#include <fmt/format.h>
#include <algorithm>
#include <cmath>
#include <limits>

#include "kyr_core/log.hpp"
#include "kyr_core/try.hpp"
#include "kyr_core/utf8.hpp"
#include "kyr_settings/path_text.hpp"

#include "record_read.hpp"

namespace kyr_settings {

// Returns names.size() for an unknown name. Callers compare against that, so it must not be used
// as an index unchecked.
std::size_t field_index(std::span<const std::string_view> names, std::string_view name) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return i;
  }
  return names.size();
}

SettingsError length_error(const Value& at, std::string_view expectation, std::size_t found) {
  const std::string count = found == 0   ? std::string("zero elements")
                            : found == 1 ? std::string("one element")
                                         : fmt::format("{} elements", found);
  return error_at(at, fmt::format("Expected {} but found {} instead", expectation, count));
}

// Calls on_field for each known field in stored order and returns which fields were seen. Missing
// fields are not an error here; that is left to require_fields. The first error from on_field ends
// the reading.
std::expected<std::vector<bool>, SettingsError> read_record_fields(
    const Value& value, Form form, const RecordShape& shape,
    kyr_core::FunctionRef<Status(std::size_t index, const Value& value)> on_field) {
  const auto& names = shape.names;
  const Value* record = &value;
  if (value.kind == Value::Kind::Named) {
    if (value.text != shape.record_name) {
      return std::unexpected(
          error_at(value, fmt::format("Expected struct {} but found `{}`", shape.record_name, value.text)));
    }
    // A leading name is optional but must match when present. Below it the body is read like an
    // unnamed record, and a bare name without a body is refused.
    record = value.body();
    if (record == nullptr) {
      return std::unexpected(expected_but_found(fmt::format("struct {}", shape.record_name), value));
    }
  }
  std::vector<bool> seen(names.size(), false);
  auto take = [&](std::size_t index, const Value& item) -> Status {
    // Unknown fields are passed over, also when they occur twice, because this check comes before
    // the one for duplicates.
    if (index >= names.size()) return {};
    if (seen[index]) return std::unexpected(error_at(item, fmt::format("duplicate field `{}`", names[index])));
    // Set before the field is read, so a field whose reading fails and is set aside still counts
    // as present for require_fields.
    seen[index] = true;
    return on_field(index, item);
  };
  switch (record->kind) {
    // Empty parentheses are a record without fields: every flag stays false.
    case Value::Kind::Unit:
      return seen;
    case Value::Kind::Record:
      for (std::size_t i = 0; i < record->items.size(); ++i) {
        if (auto read = take(field_index(names, record->names[i]), record->items[i]); !read) {
          return std::unexpected(std::move(read.error()));
        }
      }
      return seen;
    case Value::Kind::Map:
      // In the text form a map is no record; the break leads to the error at the end.
      if (form == Form::Text) break;
      for (std::size_t i = 0; i + 1 < record->items.size(); i += 2) {
        const Value& key = record->items[i];
        std::size_t index = names.size();
        // A key may be a quoted string, a bare name or an unsigned number giving the field's
        // position.
        if (key.kind == Value::Kind::String || (key.kind == Value::Kind::Named && key.body() == nullptr)) {
          index = field_index(names, key.text);
        } else if (key.kind == Value::Kind::Integer && !key.negative && key.magnitude <= shape.max_key) {
          // With 4 names, key 2 selects the third field, while key 9, if max_key allows it,
          // becomes 4 and is ignored as unknown. A key past max_key is an error.
          index = static_cast<std::size_t>(std::min<std::uint64_t>(key.magnitude, names.size()));
        } else {
          return std::unexpected(expected_but_found("field identifier", key));
        }
        if (auto read = take(index, record->items[i + 1]); !read) return std::unexpected(std::move(read.error()));
      }
      return seen;
    case Value::Kind::List:
    case Value::Kind::Tuple:
      // A list gives its values by position, so the order of shape.names decides which field each
      // one fills.
      if (form == Form::Text) break;
      if (record->items.size() > names.size()) {
        return std::unexpected(
            length_error(*record, fmt::format("{} elements in sequence", names.size()), record->items.size()));
      }
      // A short list is refused only when the shape has a wording for it; otherwise the trailing
      // fields just stay unseen.
      if (!shape.short_list_expectation.empty() && record->items.size() < names.size()) {
        return std::unexpected(length_error(*record, shape.short_list_expectation, record->items.size()));
      }
      for (std::size_t i = 0; i < record->items.size(); ++i) {
        if (auto read = take(i, record->items[i]); !read) return std::unexpected(std::move(read.error()));
      }
      return seen;
    default:
      break;
  }
  return std::unexpected(expected_but_found(fmt::format("struct {}", shape.record_name), *record));
}

// Prefixes add up: within("a") and then within("b") reports a field c as a.b.c. The losses are
// shared with the parent.
SetAside SetAside::within(std::string_view field) const {
  return SetAside(losses_, fmt::format("{}{}.", prefix_, field));
}

void SetAside::clamped(std::string_view name) const {
  kyr_core::log_debug("brelva::settings", fmt::format("{}{} brought into its range", prefix_, name));
  // losses_ may be null; the debug line above is then the only trace.
  if (losses_) losses_->clamped.push_back(fmt::format("{}{}", prefix_, name));
}

void SetAside::field(std::string_view name, const SettingsError& why) const {
  kyr_core::log_debug("brelva::settings", fmt::format("{}{} set aside: {}", prefix_, name, why.message()));
  if (!losses_) return;
  // fields and reasons grow together, so the same position in both describes one loss.
  losses_->fields.push_back(fmt::format("{}{}", prefix_, name));
  losses_->reasons.push_back(why.message());
}

// The forgiving variant: a field that on_field refuses is noted in aside and reading goes on.
// Errors of the record itself, such as a wrong name or a duplicate field, still fail the whole.
std::expected<std::vector<bool>, SettingsError> read_record_fields(
    const Value& value, Form form, const RecordShape& shape, const SetAside& aside,
    kyr_core::FunctionRef<Status(std::size_t index, const Value& value)> on_field) {
  return read_record_fields(value, form, shape, [&](std::size_t index, const Value& field) -> Status {
    if (auto read = on_field(index, field); !read) aside.field(shape.names[index], read.error());
    return {};
  });
}

// The pointer leads into value, so it is valid only as long as value lives unchanged.
std::expected<const std::vector<Value>*, SettingsError> read_list(const Value& value, Form form) {
  if (value.kind == Value::Kind::List || (form == Form::Parsed && value.kind == Value::Kind::Tuple)) {
    return &value.items;
  }
  return std::unexpected(expected_but_found("a sequence", value));
}

// Finds which variant a value names and where its data is. with_data runs parallel to variants and
// says which of them carry data; the returned data pointer leads into value and is null for the
// others.
std::expected<VariantRef, SettingsError> read_variant(const Value& value, Form form, std::string_view enum_name,
                                                      std::span<const std::string_view> variants,
                                                      std::span<const bool> with_data) {
  auto unknown = [&](const Value& at, std::string_view name) {
    std::string expected;
    for (const std::string_view variant : variants) {
      expected += expected.empty() ? "" : ", ";
      expected += fmt::format("`{}`", variant);
    }
    return error_at(at, fmt::format("unknown variant `{}` of {}, expected one of {}", name, enum_name, expected));
  };
  auto by_name = [&](const Value& at, std::string_view name) -> std::expected<std::size_t, SettingsError> {
    const std::size_t index = field_index(variants, name);
    if (index == variants.size()) return std::unexpected(unknown(at, name));
    return index;
  };
  auto check_data = [&](const Value& at, VariantRef ref) -> std::expected<VariantRef, SettingsError> {
    // Empty parentheses count as no data, so outside the text form a variant without data may
    // still be followed by them.
    const bool unit_data = ref.data == nullptr || ref.data->kind == Value::Kind::Unit;
    if (with_data[ref.index] ? ref.data == nullptr : !unit_data) {
      return std::unexpected(error_at(at, fmt::format("invalid type: variant {}::{} {}", enum_name, variants[ref.index],
                                                      with_data[ref.index] ? "needs its data" : "takes no data")));
    }
    // Callers get null for a variant without data, even when an empty unit was there.
    if (!with_data[ref.index]) ref.data = nullptr;
    return ref;
  };

  if (value.kind == Value::Kind::Named) {
    auto index = by_name(value, value.text);
    if (!index) return std::unexpected(std::move(index.error()));
    const Value* body = value.body();
    // Name(x) holds one value in its parentheses; Name(a:…) names the fields.
    if (body != nullptr && body->kind == Value::Kind::Tuple && body->items.size() == 1) body = &body->items.front();
    // The text form is stricter: Name() is refused for a variant that takes no data, where
    // check_data would let it pass.
    if (form == Form::Text && body != nullptr && body->kind == Value::Kind::Unit && !with_data[*index]) {
      return std::unexpected(
          error_at(value, fmt::format("invalid type: variant {}::{} takes no data", enum_name, variants[*index])));
    }
    return check_data(value, VariantRef{*index, body});
  }
  if (form == Form::Parsed) {
    // A string can name a variant but carries no data, so check_data refuses it for one that needs
    // some.
    if (value.kind == Value::Kind::String) {
      auto index = by_name(value, value.text);
      if (!index) return std::unexpected(std::move(index.error()));
      return check_data(value, VariantRef{*index, nullptr});
    }
    if (value.kind == Value::Kind::Map) {
      // Keys and values share one flat list, so two items are one entry: the variant and its data.
      if (value.items.size() != 2) {
        return std::unexpected(error_at(value, "invalid value: expected map with a single key"));
      }
      const Value& key = value.items[0];
      std::size_t index = 0;
      if (key.kind == Value::Kind::String || (key.kind == Value::Kind::Named && key.body() == nullptr)) {
        auto named = by_name(key, key.text);
        if (!named) return std::unexpected(std::move(named.error()));
        index = *named;
      } else if (key.kind == Value::Kind::Integer && !key.negative) {
        // A number past the last variant is an error, unlike an unknown field number in a record,
        // which is skipped.
        if (key.magnitude >= variants.size()) {
          return std::unexpected(
              error_at(key, fmt::format("invalid value: expected variant index 0 <= i < {}", variants.size())));
        }
        index = static_cast<std::size_t>(key.magnitude);
      } else {
        return std::unexpected(expected_but_found("variant identifier", key));
      }
      return check_data(value, VariantRef{index, &value.items[1]});
    }
    return std::unexpected(expected_but_found("string or map", value));
  }
  return std::unexpected(expected_but_found(fmt::format("enum {}", enum_name), value));
}

// Checks the first required_count names only, so required fields have to lead the list, and seen
// must have at least that many flags.
Status require_fields(const Value& record, std::span<const std::string_view> names, const std::vector<bool>& seen,
                      std::size_t required_count) {
  for (std::size_t i = 0; i < required_count; ++i) {
    if (!seen[i]) return std::unexpected(error_at(record, fmt::format("missing field `{}`", names[i])));
  }
  return {};
}

namespace {

// The part that read_string and read_path share. The limit counts bytes, not characters.
Status check_string(const Value& value, std::size_t max_bytes) {
  if (value.kind != Value::Kind::String) return std::unexpected(expected_but_found("a string", value));
  if (value.broken_escape) return std::unexpected(error_at(value, "the string holds an escape that could not be read"));
  if (value.text.size() > max_bytes)
    return std::unexpected(error_at(value, fmt::format("a text of {} bytes, past the {} it can hold", value.text.size(),
                                                       max_bytes)));
  return {};
}

}  // namespace

// Refuses rather than repairs: a text that is too long, not UTF-8 or holds a NUL gives an error,
// never a shortened text.
std::expected<std::string, SettingsError> read_string(const Value& value, std::size_t max_bytes) {
  KYR_TRY(check_string(value, max_bytes));
  if (!kyr_core::is_valid_utf8(value.text)) return std::unexpected(error_at(value, "the text is not valid UTF-8"));
  if (value.text.find('\0') != std::string::npos) return std::unexpected(error_at(value, "the text holds a NUL"));
  return value.text;
}

Status check_count(const Value& list, std::size_t count, std::size_t max) {
  if (count > max) return std::unexpected(error_at(list, fmt::format("{} entries, past the {} it can hold", count, max)));
  return {};
}

std::expected<std::string, SettingsError> read_path(const Value& value) {
  // No limit is set here because usable_path_text bounds the length. UTF-8 is not required either,
  // as a file name may hold other bytes.
  KYR_TRY(check_string(value, std::numeric_limits<std::size_t>::max()));
  if (!usable_path_text(value.text)) return std::unexpected(error_at(value, "the text names no file"));
  return value.text;
}

std::expected<bool, SettingsError> read_bool(const Value& value) {
  if (value.kind != Value::Kind::Bool) return std::unexpected(expected_but_found("a boolean", value));
  return value.boolean;
}

std::expected<std::uint64_t, SettingsError> read_unsigned(const Value& value, std::uint64_t max,
                                                          std::string_view expectation) {
  // The sign is looked at separately because magnitude alone would make -5 pass as 5.
  if (value.kind != Value::Kind::Integer || value.negative || value.magnitude > max) {
    return std::unexpected(expected_but_found(expectation, value));
  }
  return value.magnitude;
}

std::expected<std::uint8_t, SettingsError> read_u8(const Value& value) {
  auto byte = read_unsigned(value, 255, "u8");
  if (!byte) return std::unexpected(std::move(byte.error()));
  return static_cast<std::uint8_t>(*byte);
}

std::expected<float, SettingsError> read_f32(const Value& value) {
  if (value.kind == Value::Kind::Float) return value.number32;
  // A whole number is accepted for a float, so 1 reads as 1.0. Past 2^24 not every integer fits a
  // float: 16777217 becomes 16777216.
  if (value.kind == Value::Kind::Integer) {
    const auto magnitude = static_cast<float>(value.magnitude);
    return value.negative ? -magnitude : magnitude;
  }
  return std::unexpected(expected_but_found("f32", value));
}

// Brings a number outside low to high to the nearer end and notes it in aside. Infinities and NaN
// are errors instead. low must not exceed high.
std::expected<float, SettingsError> read_f32_in(const Value& value, float low, float high, const SetAside& aside,
                                                std::string_view name) {
  float number = 0;
  KYR_TRY_ASSIGN(number, read_f32(value));
  // The 64-bit reading tells a finite literal beyond the 32-bit floats from an infinity.
  if (value.kind == Value::Kind::Float && !std::isfinite(value.number)) {
    return std::unexpected(expected_but_found("a finite number", value));
  }
  // NaN was refused above, so a number that fails this test is truly below or above the range.
  if (number >= low && number <= high) return number;
  aside.clamped(name);
  return number < low ? low : high;
}

// Unlike read_f32_in this tests the 32-bit value, so a literal too large for a float is refused,
// not clamped.
std::expected<float, SettingsError> read_finite_f32(const Value& value) {
  float number = 0;
  KYR_TRY_ASSIGN(number, read_f32(value));
  if (!std::isfinite(number)) return std::unexpected(expected_but_found("a finite number", value));
  return number;
}

// Clamps like read_f32_in, for whole numbers. With a range of 1 to 10, -3 gives 1, 50 gives 10 and
// 4.0 gives 4, while 4.5 is an error.
std::expected<std::uint64_t, SettingsError> read_unsigned_in(const Value& value, std::uint64_t low, std::uint64_t high,
                                                             const SetAside& aside, std::string_view name) {
  bool below = false;
  bool above = false;
  if (value.kind == Value::Kind::Integer) {
    // A negative integer is below any unsigned range, whatever its magnitude.
    below = value.negative || value.magnitude < low;
    above = !value.negative && value.magnitude > high;
  } else if (value.kind == Value::Kind::Float && std::isfinite(value.number) &&
             std::trunc(value.number) == value.number) {
    below = value.number < static_cast<double>(low);
    above = value.number > static_cast<double>(high);
    // A whole float inside the range is read as the whole number it is.
    if (!below && !above) return static_cast<std::uint64_t>(value.number);
  } else {
    return std::unexpected(expected_but_found("a whole number", value));
  }
  // Only integers can return here: a float inside the range has already returned, and its value is
  // not in magnitude.
  if (!below && !above) return value.magnitude;
  aside.clamped(name);
  return below ? low : high;
}

}  // namespace kyr_settings
