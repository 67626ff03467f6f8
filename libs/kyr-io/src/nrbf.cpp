/*
 * Reads a .NET binary serialization stream into a graph of objects keyed by id. Parser::parse
 * checks the header, then hands top-level records to read_record, which stores the object and
 * returns its id. Member values and array elements can be whole records themselves, so
 * read_value_of calls back into read_record and puts a reference in place of the nested object.
 * The reading helpers share a position that only moves forward, a budget of values and a nesting
 * depth, and the first error ends the parse. The accessors at the end look up members and follow
 * references in the finished graph.
 */
#include "nrbf.hpp"
#include "kyr_core/try.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "utf8.hpp"

namespace kyr_io {

namespace {

// Record types.
constexpr std::uint8_t serialized_stream_header = 0;
constexpr std::uint8_t class_with_id = 1;
constexpr std::uint8_t system_class_with_members = 2;
constexpr std::uint8_t class_with_members = 3;
constexpr std::uint8_t system_class_with_members_and_types = 4;
constexpr std::uint8_t class_with_members_and_types = 5;
constexpr std::uint8_t binary_object_string = 6;
constexpr std::uint8_t binary_array = 7;
constexpr std::uint8_t member_primitive_typed = 8;
constexpr std::uint8_t member_reference = 9;
constexpr std::uint8_t object_null = 10;
constexpr std::uint8_t message_end = 11;
constexpr std::uint8_t binary_library = 12;
constexpr std::uint8_t object_null_multiple_256 = 13;
constexpr std::uint8_t object_null_multiple = 14;
constexpr std::uint8_t array_single_primitive = 15;
constexpr std::uint8_t array_single_object = 16;
constexpr std::uint8_t array_single_string = 17;

// Primitive types that need special handling.
constexpr std::uint8_t primitive_byte = 2;
constexpr std::uint8_t primitive_null = 17;

// Binary types of members and array elements.
constexpr std::uint8_t binary_primitive = 0;
constexpr std::uint8_t binary_system_class = 3;
constexpr std::uint8_t binary_class = 4;
constexpr std::uint8_t binary_primitive_array = 7;

template <typename T>
using Result = std::expected<T, NrbfError>;

// Holds the state of a single parse. Use one Parser per stream: parse moves the graph out at the
// end, and neither the position nor the budget is ever set back.
class Parser {
 public:
  // A stream held in memory may yield no more values than it has bytes, up to nrbf_max_values: 500
  // bytes give a budget of 500.
  explicit Parser(std::span<const std::uint8_t> bytes)
      : bytes_(bytes), budget_(std::min<std::uint64_t>(bytes.size(), nrbf_max_values)) {}
  // The length is not known beforehand, so just the fixed cap applies; bytes_ starts empty and has
  // fills it.
  explicit Parser(NrbfMore more) : more_(more), budget_(nrbf_max_values) {}

  std::expected<NrbfGraph, NrbfError> parse();

 private:
  // The offset is where reading has got to, which can lie past the byte at fault: a wrong header
  // byte is reported at byte 1.
  std::unexpected<NrbfError> positioned(std::string_view message) const {
    return std::unexpected(NrbfError{fmt::format("{} at byte {}", message, pos_), false});
  }
  static std::unexpected<NrbfError> plain(std::string message) {
    return std::unexpected(NrbfError{std::move(message), false});
  }
  static std::unexpected<NrbfError> limit(std::string message) {
    return std::unexpected(NrbfError{std::move(message), true});
  }
  std::unexpected<NrbfError> unexpected_end() const { return positioned("unexpected end"); }

  std::size_t left() const { return bytes_.size() - pos_; }
  // Whether n more bytes are there, asking for them when the stream is made as it is read.
  bool has(std::uint64_t n) {
    if (n <= left()) return true;
    // The request counts from the start of the stream: at pos_ 100, needing 8 more means asking
    // for 108. The answer replaces the whole span, so pos_ still fits it, while pieces cut earlier
    // may no longer be valid.
    if (more_) bytes_ = (*more_)(pos_ + n);
    return n <= left();
  }

  // Takes n values from the budget of the whole stream.
  Result<void> spend(std::uint64_t n) {
    if (n > budget_) return limit("the object graph holds more values than the file can");
    budget_ -= n;
    return {};
  }

  // The span lasts until the next read.
  Result<std::span<const std::uint8_t>> take(std::uint64_t n) {
    if (!has(n)) return unexpected_end();
    const auto piece = bytes_.subspan(pos_, static_cast<std::size_t>(n));
    pos_ += static_cast<std::size_t>(n);
    return piece;
  }
  Result<std::uint8_t> read_u8() {
    if (!has(1)) return unexpected_end();
    return bytes_[pos_++];
  }
  Result<std::uint64_t> read_le(std::size_t size) {
    KYR_TRY_ASSIGN(auto piece, take(size));
    std::uint64_t value = 0;
    // Starts from the last byte, the most significant: 01 02 gives 2, then 2 << 8 | 1 = 513.
    for (std::size_t i = size; i-- > 0;) value = value << 8 | (piece)[i];
    return value;
  }
  Result<std::int32_t> read_nrbf_i32() {
    KYR_TRY_ASSIGN(auto value, read_le(4));
    // Goes through 32 unsigned bits so that the sign bit lands in place: FF FF FF FF becomes -1.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
  }
  Result<std::string> read_nrbf_string();
  Result<NrbfValue> read_primitive(std::uint8_t type);
  Result<void> read_primitives(std::uint8_t type, std::uint64_t count, std::vector<NrbfValue>& out);
  Result<NrbfValue> read_value();
  Result<NrbfValue> read_value_of(std::uint8_t type);
  Result<void> read_values(std::uint64_t count, std::vector<NrbfValue>& out);
  Result<std::vector<NrbfMemberType>> read_member_types(std::size_t count);
  Result<std::int32_t> read_record(std::uint8_t type);
  Result<std::int32_t> read_class_record(std::uint8_t type);
  Result<std::int32_t> read_array_elements(std::int32_t id, std::uint64_t count, std::optional<std::uint8_t> primitive);
  Result<void> read_class_members(std::int32_t id, std::shared_ptr<const NrbfClass> type);
  void store(std::int32_t id, NrbfObject object) { graph_.objects.insert_or_assign(id, std::move(object)); }

  std::optional<NrbfMore> more_;
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
  std::uint64_t budget_;
  int depth_ = 0;
  NrbfGraph graph_;
};

std::expected<NrbfGraph, NrbfError> Parser::parse() {
  auto header = read_u8();
  if (!header) return std::unexpected(header.error());
  if (*header != serialized_stream_header) return positioned("missing serialization header");
  KYR_TRY_ASSIGN(auto root, read_nrbf_i32());
  graph_.root_id = root;
  // HeaderId, MajorVersion and MinorVersion are not checked.
  KYR_TRY(take(12));

  for (;;) {
    KYR_TRY_ASSIGN(auto type, read_u8());
    if (type == message_end) break;
    if (type == binary_library) {
      KYR_TRY(read_nrbf_i32());
      KYR_TRY(read_nrbf_string());
      continue;
    }
    KYR_TRY(read_record(type));
  }
  graph_.end = pos_;
  // Moved explicitly, as a member would otherwise be copied on return.
  return std::move(graph_);
}

Result<std::string> Parser::read_nrbf_string() {
  // Seven bits per byte, low bits first; the fifth byte ends the prefix.
  std::uint64_t length = 0;
  for (int i = 0; i < 5; ++i) {
    KYR_TRY_ASSIGN(auto byte, read_u8());
    // For example, 96 01 gives 0x16 = 22 from the first byte and 1 << 7 = 128 from the second, a
    // length of 150. Five bytes hold 35 bits, hence the 64-bit type.
    length |= std::uint64_t{byte & 0x7Fu} << (7 * i);
    if ((byte & 0x80) == 0) break;
  }
  KYR_TRY_ASSIGN(auto piece, take(length));
  return utf8_lossy(std::string_view(reinterpret_cast<const char*>(piece.data()), piece.size()));
}

Result<NrbfValue> Parser::read_primitive(std::uint8_t type) {
  const auto as_int = [&](std::size_t size, bool sign) -> Result<NrbfValue> {
    KYR_TRY_ASSIGN(auto raw, read_le(size));
    std::uint64_t v = raw;
    // Extends the sign by filling the upper bits: FE FF as Int16 is 0xFFFE, its top bit is set,
    // and the result is -2. Eight-byte values are left out because they have no upper bits to fill
    // and a shift by 64 is undefined.
    if (sign && size < 8 && (v >> (8 * size - 1)) != 0) v |= ~std::uint64_t{0} << (8 * size);
    return static_cast<std::int64_t>(v);
  };
  switch (type) {
    case 1: {  // Boolean
      KYR_TRY_ASSIGN(auto b, read_u8());
      return b != 0;
    }
    case primitive_byte: {
      KYR_TRY_ASSIGN(auto b, read_u8());
      return b;
    }
    case 3: {  // Char: one UTF-8 character, its length told by the lead byte
      if (!has(1)) return unexpected_end();
      // Looked at without moving pos_, as the take below has to include the lead byte: C3 calls
      // for two bytes.
      const std::uint8_t lead = bytes_[pos_];
      const std::size_t length = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
      KYR_TRY_ASSIGN(auto piece, take(length));
      return utf8_lossy(std::string_view(reinterpret_cast<const char*>(piece.data()), piece.size()));
    }
    case 5:     // Decimal, kept as its text
    case 18: {  // String
      KYR_TRY_ASSIGN(auto text, read_nrbf_string());
      return text;
    }
    case 6: {  // Double
      KYR_TRY_ASSIGN(auto raw, read_le(8));
      double d;
      std::memcpy(&d, &raw, sizeof d);
      return d;
    }
    case 7:
      return as_int(2, true);  // Int16
    case 8:
      return as_int(4, true);  // Int32
    // Eight bytes fill the result, so there is no sign to extend. A UInt64 of 2^63 or more keeps
    // its bits and comes out negative.
    case 9:                    // Int64
    case 12:                   // TimeSpan
    case 13:                   // DateTime
    case 16:
      return as_int(8, false);  // UInt64
    case 10:
      return as_int(1, true);  // SByte
    case 11: {                 // Single
      KYR_TRY_ASSIGN(auto raw, read_le(4));
      const auto bits = static_cast<std::uint32_t>(raw);
      float f;
      std::memcpy(&f, &bits, sizeof f);
      return static_cast<double>(f);
    }
    case 14:
      return as_int(2, false);  // UInt16
    case 15:
      return as_int(4, false);  // UInt32
    case primitive_null:
      return NrbfNull{};
    default:
      return positioned("unknown primitive type");
  }
}

Result<void> Parser::read_primitives(std::uint8_t type, std::uint64_t count, std::vector<NrbfValue>& out) {
  // Nulls take no bytes: all of them are paid for at once. Other elements are
  // paid one by one and the array grows as they arrive, so a declared length
  // the data cannot hold runs out of bytes before it takes much memory.
  const bool free_elements = type == primitive_null;
  if (free_elements) {
    if (auto spent = spend(count); !spent) return spent;
  }
  for (std::uint64_t i = 0; i < count; ++i) {
    if (!free_elements) {
      if (auto spent = spend(1); !spent) return spent;
    }
    KYR_TRY_ASSIGN(auto value, read_primitive(type));
    out.push_back(std::move(value));
  }
  return {};
}

Result<NrbfValue> Parser::read_value() {
  KYR_TRY_ASSIGN(auto type, read_u8());
  return read_value_of(type);
}

// Takes a type byte that is already read, since read_values must look at it first to spot runs of
// nulls. A nested record is parsed and stored in full, and a reference to its id becomes the
// value.
Result<NrbfValue> Parser::read_value_of(std::uint8_t type) {
  // A library record before a value only names the library.
  while (type == binary_library) {
    KYR_TRY(read_nrbf_i32());
    KYR_TRY(read_nrbf_string());
    KYR_TRY_ASSIGN(auto next, read_u8());
    type = next;
  }
  switch (type) {
    case member_primitive_typed: {
      KYR_TRY_ASSIGN(auto primitive, read_u8());
      return read_primitive(primitive);
    }
    case member_reference: {
      KYR_TRY_ASSIGN(auto id, read_nrbf_i32());
      return NrbfReference{id};
    }
    case object_null:
      return NrbfNull{};
    // One slot takes one null here; the count is read just to step over it.
    case object_null_multiple_256: {
      KYR_TRY(read_u8());
      return NrbfNull{};
    }
    case object_null_multiple: {
      KYR_TRY(read_nrbf_i32());
      return NrbfNull{};
    }
    default: {
      KYR_TRY_ASSIGN(auto id, read_record(type));
      return NrbfReference{id};
    }
  }
}

Result<void> Parser::read_values(std::uint64_t count, std::vector<NrbfValue>& out) {
  // Bounded by the bytes and the budget left, so an array claiming a billion elements with 50
  // bytes to go reserves room for at most 50.
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>({count, left(), budget_})));
  std::uint64_t produced = 0;
  while (produced < count) {
    KYR_TRY_ASSIGN(auto type, read_u8());
    std::uint64_t nulls = 0;
    if (type == object_null_multiple_256) {
      auto n = read_u8();
      if (!n) return std::unexpected(n.error());
      nulls = *n;
    } else if (type == object_null_multiple) {
      KYR_TRY_ASSIGN(auto n, read_nrbf_i32());
      // A run of zero or fewer nulls adds nothing, but its bytes are used up, so the loop still
      // ends when the data does.
      nulls = n > 0 ? static_cast<std::uint64_t>(n) : 0;
    } else {
      // Pays for the slot alone. A nested record pays for itself, so a string stored in place
      // costs 2.
      if (auto spent = spend(1); !spent) return spent;
      KYR_TRY_ASSIGN(auto value, read_value_of(type));
      out.push_back(std::move(value));
      ++produced;
      continue;
    }
    // A run that passes the declared length is kept whole, but every null of
    // it is paid for before it is stored.
    if (auto spent = spend(nulls); !spent) return spent;
    out.resize(out.size() + static_cast<std::size_t>(nulls), NrbfNull{});
    produced += nulls;
  }
  return {};
}

Result<std::vector<NrbfMemberType>> Parser::read_member_types(std::size_t count) {
  // The kinds of all members come first, one byte each; the details of those that have some follow
  // in the same order.
  KYR_TRY_ASSIGN(auto taken, take(count));
  // Kept aside: the reads below may move the stream's bytes.
  const std::vector<std::uint8_t> binary_types(taken.begin(), taken.end());
  // Sized only after take has shown that count bytes exist, so a false count fails before this
  // allocation.
  std::vector<NrbfMemberType> types(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t binary = binary_types[i];
    types[i].binary_type = binary;
    if (binary == binary_primitive || binary == binary_primitive_array) {
      KYR_TRY_ASSIGN(auto primitive, read_u8());
      types[i].primitive_type = primitive;
    } else if (binary == binary_system_class) {
      // A system class is described by its name, a class by name and library id. Neither is kept,
      // but both must be read to reach the details of the next member.
      KYR_TRY(read_nrbf_string());
    } else if (binary == binary_class) {
      KYR_TRY(read_nrbf_string());
      KYR_TRY(read_nrbf_i32());
    } else if (binary >= 8) {
      return positioned("unknown member type");
    }
  }
  return types;
}

Result<void> Parser::read_class_members(std::int32_t id, std::shared_ptr<const NrbfClass> type) {
  const std::size_t count = type->member_names.size();
  // One for each member and one for the instance, so that a class without members still costs
  // something each time it is repeated.
  if (auto spent = spend(count + 1); !spent) return spent;
  NrbfInstance instance;
  instance.values.reserve(std::min(count, left()));
  // Without types, each member announces itself with a record type byte. With types, a primitive
  // member is the bare value and has no such byte.
  const bool typed = !type->member_types.empty();
  for (std::size_t i = 0; i < count; ++i) {
    Result<NrbfValue> value = typed && type->member_types[i].binary_type == binary_primitive
                                  ? read_primitive(type->member_types[i].primitive_type)
                                  : read_value();
    if (!value) return std::unexpected(value.error());
    instance.values.push_back(std::move(*value));
  }
  // Moved only now because the loop reads it. The shared pointer keeps the definition alive even
  // if a nested record replaces its entry in graph_.classes.
  instance.type = std::move(type);
  // Reached after the members, so nested instances are listed first: if object 1 contains object
  // 2, the order is 2, 1.
  graph_.instance_order.push_back(id);
  store(id, std::move(instance));
  return {};
}

Result<std::int32_t> Parser::read_class_record(std::uint8_t type) {
  KYR_TRY_ASSIGN(auto id, read_nrbf_i32());
  if (type == class_with_id) {
    KYR_TRY_ASSIGN(auto metadata, read_nrbf_i32());
    const auto found = graph_.classes.find(metadata);
    if (found == graph_.classes.end()) return plain(fmt::format("unknown class {}", metadata));
    // Copied out before the insertion, which can rehash the map and invalidate found.
    std::shared_ptr<const NrbfClass> shared = found->second;
    // Registered under its own id too, so that a later record may name this instance instead of
    // the one that defined the class.
    graph_.classes.insert_or_assign(id, shared);
    KYR_TRY(read_class_members(id, std::move(shared)));
    return id;
  }

  auto cls = std::make_shared<NrbfClass>();
  auto name = read_nrbf_string();
  if (!name) return std::unexpected(name.error());
  cls->name = std::move(*name);
  auto count = read_nrbf_i32();
  if (!count) return std::unexpected(count.error());
  if (*count < 0) return plain("negative member count");
  // Every name takes at least its length byte.
  cls->member_names.reserve(std::min<std::size_t>(static_cast<std::size_t>(*count), left()));
  for (std::int32_t i = 0; i < *count; ++i) {
    KYR_TRY_ASSIGN(auto member, read_nrbf_string());
    cls->member_names.push_back(std::move(member));
  }
  if (type == system_class_with_members_and_types || type == class_with_members_and_types) {
    KYR_TRY_ASSIGN(auto types, read_member_types(static_cast<std::size_t>(*count)));
    cls->member_types = std::move(types);
  }
  if (type == class_with_members || type == class_with_members_and_types) {
    KYR_TRY(read_nrbf_i32());
  }
  std::shared_ptr<const NrbfClass> shared = std::move(cls);
  // Must come before the members are read: a list node can hold the next node as a nested
  // class_with_id record that refers back to this id.
  graph_.classes.insert_or_assign(id, shared);
  KYR_TRY(read_class_members(id, std::move(shared)));
  return id;
}

// The elements of an array record: raw bytes for the primitive Byte,
// primitives of another primitive type, value records otherwise.
Result<std::int32_t> Parser::read_array_elements(std::int32_t id, std::uint64_t count,
                                                 std::optional<std::uint8_t> primitive) {
  if (primitive == primitive_byte) {
    // The whole block costs 1, because take already limits it to bytes that are there.
    KYR_TRY(spend(1));
    KYR_TRY_ASSIGN(auto piece, take(count));
    store(id, NrbfBytes{{piece.begin(), piece.end()}});
    return id;
  }
  // Pays for the array itself; the two readers below charge for its elements.
  KYR_TRY(spend(1));
  NrbfArray array;
  KYR_TRY(primitive ? read_primitives(*primitive, count, array.elements) : read_values(count, array.elements));
  store(id, std::move(array));
  return id;
}

Result<std::int32_t> Parser::read_record(std::uint8_t type) {
  // Records nest through recursion, so this bounds the use of the call stack: 64 may be open at
  // once and the next is refused.
  if (depth_ >= nrbf_max_depth) return limit("the object graph is nested too deeply");
  // Its destructor gives the level back on every way out, including the early returns on errors.
  struct Nesting {
    int& depth;
    explicit Nesting(int& d) : depth(++d) {}
    ~Nesting() { --depth; }
  } nesting(depth_);

  switch (type) {
    case class_with_id:
    case system_class_with_members:
    case class_with_members:
    case system_class_with_members_and_types:
    case class_with_members_and_types:
      return read_class_record(type);
    case binary_object_string: {
      KYR_TRY_ASSIGN(auto id, read_nrbf_i32());
      KYR_TRY_ASSIGN(auto text, read_nrbf_string());
      KYR_TRY(spend(1));
      store(id, NrbfText{std::move(text)});
      return id;
    }
    case binary_array: {
      KYR_TRY_ASSIGN(auto id, read_nrbf_i32());
      KYR_TRY_ASSIGN(auto array_type, read_u8());
      auto rank = read_nrbf_i32();
      if (!rank) return std::unexpected(rank.error());
      if (*rank < 0) return plain("negative rank");
      // The product saturates: any count beyond the bytes left fails the same way.
      std::uint64_t count = 1;
      // The dimensions are multiplied into one flat count: lengths 3 and 4 give 12 elements in a
      // single list.
      for (std::int32_t i = 0; i < *rank; ++i) {
        KYR_TRY_ASSIGN(auto length, read_nrbf_i32());
        const std::uint64_t n = length > 0 ? static_cast<std::uint64_t>(length) : 0;
        // Dividing first shows whether the product would pass 2^62, so the multiplication cannot
        // overflow; n is tested for zero before it divides.
        count = n != 0 && count > (std::uint64_t{1} << 62) / n ? std::uint64_t{1} << 62 : count * n;
      }
      // These array types carry a lower bound of 4 bytes for each dimension, which is skipped: 8
      // bytes at rank 2.
      if (array_type >= 3 && array_type <= 5) {
        if (auto bounds = take(std::uint64_t{4} * static_cast<std::uint32_t>(*rank)); !bounds) {
          return std::unexpected(bounds.error());
        }
      }
      KYR_TRY_ASSIGN(auto element, read_member_types(1));
      const NrbfMemberType& t = element.front();
      return read_array_elements(id, count,
                                 t.binary_type == binary_primitive ? std::optional(t.primitive_type) : std::nullopt);
    }
    case array_single_primitive:
    case array_single_object:
    case array_single_string: {
      KYR_TRY_ASSIGN(auto id, read_nrbf_i32());
      auto length = read_nrbf_i32();
      if (!length) return std::unexpected(length.error());
      if (*length < 0) return plain("negative length");
      std::optional<std::uint8_t> primitive;
      if (type == array_single_primitive) {
        KYR_TRY_ASSIGN(auto p, read_u8());
        primitive = p;
      }
      return read_array_elements(id, static_cast<std::uint64_t>(*length), primitive);
    }
    default:
      // A message_end in the place of a value ends up here too, since parse accepts it only
      // between top-level records.
      return positioned(fmt::format("unsupported record type {}", type));
  }
}

// Accepts the plain name or one with a prefix ending in a plus sign: for the wanted _items,
// Base+_items matches and my_items does not. The size test keeps the index of the plus sign in
// range.
bool name_matches(std::string_view member, std::string_view wanted) {
  if (member == wanted) return true;
  return member.size() > wanted.size() && member.ends_with(wanted) && member[member.size() - wanted.size() - 1] == '+';
}

}  // namespace

// Names and values are walked together up to the end of the shorter list. The pointer leads into
// values and lasts while that vector is unchanged.
const NrbfValue* NrbfInstance::member(std::string_view name) const {
  const auto& names = type->member_names;
  for (std::size_t i = 0; i < names.size() && i < values.size(); ++i) {
    if (name_matches(names[i], name)) return &values[i];
  }
  return nullptr;
}

const NrbfValue* NrbfInstance::exact_member(std::string_view name) const {
  const auto& names = type->member_names;
  for (std::size_t i = 0; i < names.size() && i < values.size(); ++i) {
    if (names[i] == name) return &values[i];
  }
  return nullptr;
}

const NrbfObject* NrbfGraph::find(std::int32_t id) const {
  const auto found = objects.find(id);
  return found == objects.end() ? nullptr : &found->second;
}

// Accepts null, so the result of member can be passed straight in. One reference is followed, not
// a chain.
const NrbfObject* NrbfGraph::deref(const NrbfValue* value) const {
  const auto* reference = value ? std::get_if<NrbfReference>(value) : nullptr;
  return reference ? find(reference->id) : nullptr;
}

std::expected<NrbfGraph, NrbfError> parse_nrbf(std::span<const std::uint8_t> bytes) { return Parser(bytes).parse(); }

std::expected<NrbfGraph, NrbfError> parse_nrbf(NrbfMore more) { return Parser(more).parse(); }

}  // namespace kyr_io
