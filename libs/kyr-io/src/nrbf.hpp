#pragma once
// A read-only parser for the .NET remoting binary format, as far as layered
// documents written by the .NET serializer use it: one stream becomes an
// object graph keyed by object id. Nothing of any document format is
// interpreted here.

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "kyr_core/function_ref.hpp"

namespace kyr_io {

// One member value or array element.
struct NrbfNull {
  friend bool operator==(NrbfNull, NrbfNull) = default;
};
struct NrbfReference {
  std::int32_t id = 0;
  friend bool operator==(NrbfReference, NrbfReference) = default;
};
// Bool, Byte, Int (every integer type, widened to 64 bits), Float, Text, Null, Reference.
using NrbfValue = std::variant<bool, std::uint8_t, std::int64_t, double, std::string, NrbfNull, NrbfReference>;

struct NrbfMemberType {
  // 0 Primitive, 1 String, 2 Object, 3 SystemClass, 4 Class, 5 ObjectArray, 6 StringArray, 7 PrimitiveArray.
  std::uint8_t binary_type = 0;
  // For Primitive and PrimitiveArray.
  std::uint8_t primitive_type = 0;
};

struct NrbfClass {
  std::string name;
  std::vector<std::string> member_names;
  // One per member when the defining record carried them; empty otherwise.
  std::vector<NrbfMemberType> member_types;
};

// A class instance. Instances of one class share its definition, so that a
// stream repeating a wide class many times costs one value per member.
struct NrbfInstance {
  std::shared_ptr<const NrbfClass> type;
  // In the class's member order.
  std::vector<NrbfValue> values;

  const std::string& class_name() const { return type->name; }
  // The first member named `name` or ending in "+name"; null when none.
  const NrbfValue* member(std::string_view name) const;
  // The member named exactly `name`; null when none.
  const NrbfValue* exact_member(std::string_view name) const;
};

struct NrbfText {
  std::string text;
};
struct NrbfArray {
  std::vector<NrbfValue> elements;
};
struct NrbfBytes {
  std::vector<std::uint8_t> bytes;
};
using NrbfObject = std::variant<NrbfInstance, NrbfText, NrbfArray, NrbfBytes>;

struct NrbfGraph {
  // A later record with an id already present replaces the earlier object.
  std::unordered_map<std::int32_t, NrbfObject> objects;
  // Keyed by the id of the record that defined the class.
  std::unordered_map<std::int32_t, std::shared_ptr<const NrbfClass>> classes;
  // Object ids of the class instances in the order their records were read.
  std::vector<std::int32_t> instance_order;
  std::int32_t root_id = 0;
  // Offset just after the MessageEnd record.
  std::size_t end = 0;

  // The object with this id; null when there is none.
  const NrbfObject* find(std::int32_t id) const;
  // The object the value refers to; null for any other value or an unknown id.
  const NrbfObject* deref(const NrbfValue* value) const;
};

// The parser's message. `limit` marks a refusal of this reader's own bounds
// (nesting depth, number of values) rather than a fault of the stream.
struct NrbfError {
  std::string message;
  bool limit = false;
};

// Deepest chain of records nested inside one another as member values or
// array elements.
inline constexpr int nrbf_max_depth = 64;
// Most objects and values (member values, array elements, nulls of a null
// run) one stream may produce, beyond which it is refused: no real document
// comes near it, and a stream of a few bytes could otherwise declare billions.
inline constexpr std::uint64_t nrbf_max_values = std::uint64_t{1} << 21;

// Parses one stream starting at the first byte; bytes after the MessageEnd
// record are not looked at.
std::expected<NrbfGraph, NrbfError> parse_nrbf(std::span<const std::uint8_t> bytes);
// The same for a stream that is made as it is read: `more` is asked for the
// stream's first `size` bytes at least, and gives all it has made so far (the
// earlier bytes unchanged), fewer once it can make no more.
using NrbfMore = kyr_core::FunctionRef<std::span<const std::uint8_t>(std::uint64_t size)>;
std::expected<NrbfGraph, NrbfError> parse_nrbf(NrbfMore more);

}  // namespace kyr_io
